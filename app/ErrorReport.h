#pragma once

#include <QString>
#include <exception>
#include <utility>

class QWidget;

namespace clipwarden::app {

// The text of the default error report: the error's message, with a full
// stop added when its last character sorts after ".".
QString ErrorReportText(const std::exception& error);
// Shows the default error report: the text, the caption "Clipwarden", an
// error icon and one OK button.
void ShowErrorReport(QWidget* owner, const std::exception& error);

// Runs one handler. Exceptions must not cross Qt's event loop, so every
// handler of the main window runs through here: an error ends the handler
// and is shown by the default error report; the program goes on.
template <typename Handler>
void Guarded(QWidget* owner, Handler&& handler) {
  try {
    std::forward<Handler>(handler)();
  } catch (const std::exception& error) {
    ShowErrorReport(owner, error);
  }
}

}  // namespace clipwarden::app
