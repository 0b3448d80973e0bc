/*
 * Reacts to modal widgets from a timer that also fires inside their nested event loops. The first
 * poll that sees a widget notes it in handled_ and queues the reaction; later polls of the same
 * widget only count towards the forced close.
 */
#include "testsupport/qt/ModalDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <algorithm>
#include <utility>

namespace clipwarden::testsupport {
namespace {

constexpr int kPollMs = 10;
// At 10 ms a poll, about 10 s on the same widget.
constexpr int kPollsBeforeForcedClose = 1000;

}  // namespace

ModalDriver::ModalDriver(DialogAction on_dialog) : on_dialog_(std::move(on_dialog)) {
  connect(&timer_, &QTimer::timeout, this, &ModalDriver::Poll);
  timer_.start(kPollMs);
}

void ModalDriver::Poll() {
  QWidget* const modal = QApplication::activeModalWidget();
  if (modal == nullptr) return;
  if (modal != last_active_) {
    last_active_ = modal;
    polls_on_current_ = 0;
  } else if (++polls_on_current_ > kPollsBeforeForcedClose) {
    stuck_ = true;
    // Counting starts over, so a dialog that survives the reject gets another one later.
    polls_on_current_ = 0;
    if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
    return;
  }
  if (std::find(handled_.begin(), handled_.end(), modal) != handled_.end()) return;
  // Noted before the action runs, so the next poll does not queue it twice.
  handled_.emplace_back(modal);

  // Actions run from a fresh event, never inside this poll: they may open
  // modal loops of their own, and this timer must keep firing in those.
  if (auto* box = qobject_cast<QMessageBox*>(modal)) {
    messages_.push_back({box->windowTitle(), box->text(), box->icon()});
    // With the box as context, the call is dropped if the box is destroyed first.
    QTimer::singleShot(0, box, [this, box] {
      if (on_message_) on_message_(*box);
      if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
        ok->click();
      } else {
        box->reject();
      }
    });
    return;
  }
  auto* dialog = qobject_cast<QDialog*>(modal);
  if (dialog == nullptr) return;
  ++dialogs_seen_;
  QTimer::singleShot(0, dialog, [this, dialog] {
    if (on_dialog_) {
      on_dialog_(*dialog);
    } else {
      dialog->reject();
    }
  });
}

}  // namespace clipwarden::testsupport
