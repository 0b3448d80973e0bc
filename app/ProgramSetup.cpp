#include "app/ProgramSetup.h"

#include <QApplication>
#include <QLocale>

namespace clipwarden::app {

void SetUpApplication() {
  QApplication::setApplicationName(QStringLiteral("Clipwarden"));
  QApplication::setDesktopFileName(QStringLiteral("clipwarden"));
  QApplication::setWindowIcon(ProgramIcon());
}

QIcon ProgramIcon() {
  return QIcon::fromTheme(QStringLiteral("clipwarden"),
                          QIcon(QStringLiteral(":/clipwarden/clipwarden.svg")));
}

std::string UserDecimalSeparator() { return QLocale().decimalPoint().toStdString(); }

}  // namespace clipwarden::app
