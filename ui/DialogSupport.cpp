#include "ui/DialogSupport.h"

#include <QDialog>
#include <QFont>
#include <QLabel>
#include <QWidget>

namespace clipwarden::ui {

void ApplyDialogLook(QDialog& dialog, QSize client) {
  dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint |
                        Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                        Qt::MSWindowsFixedSizeDialogHint);
  dialog.setFixedSize(client);
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(11);
  dialog.setFont(font);
}

void PlaceLabel(QLabel& label, const QRect& designed) {
  label.setGeometry(designed);
  const int needed = label.sizeHint().width();
  if (needed > designed.width()) label.resize(needed, designed.height());
}

void ShowMessage(QWidget* owner, QMessageBox::Icon icon, const QString& caption,
                 const QString& text) {
  auto* box = new QMessageBox(icon, caption, text, QMessageBox::Ok, owner);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->exec();
}

}  // namespace clipwarden::ui
