#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <utility>
#include <vector>

class QDialog;

namespace clipwarden::testsupport {

// Plays the user's part while a test sits in a modal loop. It polls for the
// active modal widget; every new message box is recorded and closed with OK,
// every other new dialog is handed to the test's action (or rejected when
// there is none). A modal widget left open for long is rejected and marked,
// so a test fails instead of hanging.
class ModalDriver : public QObject {
  Q_OBJECT

 public:
  struct Message {
    QString caption;
    QString text;
    QMessageBox::Icon icon;
  };
  using DialogAction = std::function<void(QDialog&)>;
  using MessageAction = std::function<void(QMessageBox&)>;

  explicit ModalDriver(DialogAction on_dialog = {});

  // Called with each new message box, while it is open, before it is
  // closed with OK.
  void OnMessage(MessageAction on_message) { on_message_ = std::move(on_message); }

  const std::vector<Message>& Messages() const { return messages_; }
  int DialogsSeen() const { return dialogs_seen_; }
  // A modal widget had to be closed by force.
  bool Stuck() const { return stuck_; }

 private:
  void Poll();

  DialogAction on_dialog_;
  MessageAction on_message_;
  QTimer timer_;
  std::vector<QPointer<QWidget>> handled_;
  QPointer<QWidget> last_active_;
  int polls_on_current_ = 0;
  std::vector<Message> messages_;
  int dialogs_seen_ = 0;
  bool stuck_ = false;
};

}  // namespace clipwarden::testsupport
