#pragma once

#include <QDialog>
#include <QString>
#include <string>

class QLabel;
class QLineEdit;

namespace clipwarden::app {

// Asks for the user name and password that the network's proxy wants, as a
// browser does: the proxy's address, a user name field and a masked
// password field, OK and Cancel. `again` says that the last login was not
// accepted. What was typed is read once with TakeLogin, which empties the
// fields; the dialog never stores or shows a password. GUI thread only.
class ProxyLoginDialog : public QDialog {
 public:
  ProxyLoginDialog(QWidget* parent, const QString& proxy_address, bool again);
  ~ProxyLoginDialog() override;

  // The typed user name and password; the fields are emptied.
  void TakeLogin(std::string& user, std::string& password);

  QLineEdit* UserEdit() const { return user_edit_; }
  QLineEdit* PasswordEdit() const { return password_edit_; }
  QLabel* Prompt() const { return prompt_; }

 private:
  QLabel* prompt_ = nullptr;
  QLineEdit* user_edit_ = nullptr;
  QLineEdit* password_edit_ = nullptr;
};

}  // namespace clipwarden::app
