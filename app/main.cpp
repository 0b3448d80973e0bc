#include <QApplication>
#include <QSessionManager>
#include <clocale>
#include <memory>
#include <string>
#include <utility>

#include "app/CaptureApp.h"
#include "app/CommandLine.h"
#include "app/MainFormUnit.h"
#include "app/PlatformStart.h"
#include "app/ProgramSetup.h"
#include "app/SingleInstance.h"
#include "app/StopSignals.h"

int main(int argc, char* argv[]) {
  // Help, the version, a wrong option and a missing display are answered
  // before any window system is opened.
  if (const auto status = clipwarden::app::AnswerBeforeWindowSystem(argc, argv)) return *status;
  const std::unique_ptr<QApplication> application = [&argc, argv] {
    const clipwarden::app::PlatformStart platform_start;
    return std::make_unique<QApplication>(argc, argv);
  }();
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

  // The capture outlives the window that shows it and sends it commands:
  // the window's first show starts it, after a short delay.
  clipwarden::app::CaptureApp capture(std::move(decimal_separator),
                                      clipwarden::app::ReadCommandLine(argc, argv).media);
  clipwarden::app::TMainForm form(capture);
  // Every way the program is asked to end gives the desktop its proxy
  // setting back before it goes: a stop signal closes the window, which
  // stops; the desktop session's end stops and leaves the window to the
  // session.
  clipwarden::app::StopSignals stop_signals;
  QObject::connect(&stop_signals, &clipwarden::app::StopSignals::StopRequested, &form,
                   [&form](int) { form.CloseForStop(); });
  QObject::connect(qApp, &QGuiApplication::commitDataRequest, &form,
                   [&form](QSessionManager&) { form.SessionEnd(); });
  form.show();
  return QApplication::exec();
}
