#include "app/SettingsFlow.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QString>

#include "ui/DialogSupport.h"
#include "ui/SetFormUnit.h"

namespace clipwarden::app {
namespace {

constexpr char kRestartText[] = "The changes will be applied after restart.";

}  // namespace

void RunSettingsFlow(QWidget* owner, system::AppSettings& settings, system::SettingsStore& store) {
  // Heap and guarded: the owner may be destroyed while the dialog is open
  // (the session ending), taking the dialog, the settings and the store
  // with it.
  const QPointer<ui::TSetForm> form = new ui::TSetForm(owner);
  struct Release {
    const QPointer<ui::TSetForm>& form;
    ~Release() { delete form.data(); }
  } release{form};

  form->PortEdit()->setText(QString::number(settings.proxy_port));
  form->SetPortValue(settings.proxy_port);
  form->AutoStartCheckBox()->setChecked(settings.auto_start);
  form->exec();
  if (!form || !form->Confirmed()) return;

  settings.proxy_port = form->PortValue();
  settings.auto_start = form->AutoStartCheckBox()->isChecked();
  store.SaveCaptureSettings(settings.proxy_port, settings.auto_start);
  ui::ShowMessage(owner, QMessageBox::Information, QString::fromLatin1(ui::kAppTitle),
                  QString::fromLatin1(kRestartText));
}

}  // namespace clipwarden::app
