#include "app/ProxyLoginDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/DialogSupport.h"

namespace clipwarden::app {

ProxyLoginDialog::ProxyLoginDialog(QWidget* parent, const QString& proxy_address, bool again)
    : QDialog(parent) {
  setObjectName(QStringLiteral("ProxyLoginDialog"));
  setWindowTitle(QString::fromLatin1(ui::kAppTitle));
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  prompt_ = new QLabel(this);
  prompt_->setObjectName(QStringLiteral("ProxyLoginPrompt"));
  prompt_->setWordWrap(true);
  prompt_->setText(
      (again ? QStringLiteral("The proxy server did not accept that user name and password. ")
             : QString()) +
      QStringLiteral("The proxy server %1 asks for a user name and password to save the video.")
          .arg(proxy_address));
  layout->addWidget(prompt_);
  auto* form = new QFormLayout();
  user_edit_ = new QLineEdit(this);
  user_edit_->setObjectName(QStringLiteral("ProxyUserEdit"));
  form->addRow(QStringLiteral("User name:"), user_edit_);
  password_edit_ = new QLineEdit(this);
  password_edit_->setObjectName(QStringLiteral("ProxyPasswordEdit"));
  password_edit_->setEchoMode(QLineEdit::Password);
  form->addRow(QStringLiteral("Password:"), password_edit_);
  layout->addLayout(form);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->setObjectName(QStringLiteral("ProxyLoginButtons"));
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  user_edit_->setFocus();
}

ProxyLoginDialog::~ProxyLoginDialog() { password_edit_->clear(); }

void ProxyLoginDialog::TakeLogin(std::string& user, std::string& password) {
  user = user_edit_->text().toStdString();
  password = password_edit_->text().toStdString();
  user_edit_->clear();
  password_edit_->clear();
}

}  // namespace clipwarden::app
