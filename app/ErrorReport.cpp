#include "app/ErrorReport.h"

#include <QMessageBox>

#include "ui/DialogSupport.h"

namespace clipwarden::app {

QString ErrorReportText(const std::exception& error) {
  QString text = QString::fromLocal8Bit(error.what());
  if (!text.isEmpty() && text.back() > QLatin1Char('.')) text += QLatin1Char('.');
  return text;
}

void ShowErrorReport(QWidget* owner, const std::exception& error) {
  ui::ShowMessage(owner, QMessageBox::Critical, QString::fromLatin1(ui::kAppTitle),
                  ErrorReportText(error));
}

}  // namespace clipwarden::app
