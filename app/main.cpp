#include <QApplication>
#include <clocale>
#include <string>
#include <utility>

#include "app/MainFormUnit.h"
#include "app/ProgramSetup.h"
#include "app/SingleInstance.h"
#include "app/StopSignals.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  clipwarden::app::SetUpApplication();
  // The size texts use the user's decimal separator; the player needs the C
  // numeric locale, so the separator is read first.
  std::string decimal_separator = clipwarden::app::UserDecimalSeparator();
  std::setlocale(LC_NUMERIC, "C");

  clipwarden::app::SingleInstance instance;
  if (!instance.TryAcquire()) {
    clipwarden::app::SingleInstance::ShowAlreadyRunning();
    return 0;
  }

  clipwarden::app::TMainForm form(std::move(decimal_separator));
  // Every way the program is asked to end gives the desktop its proxy
  // setting back before it goes.
  clipwarden::app::StopSignals stop_signals;
  QObject::connect(&stop_signals, &clipwarden::app::StopSignals::StopRequested, &form,
                   [&form](int) { form.close(); });
  form.show();
  return QApplication::exec();
}
