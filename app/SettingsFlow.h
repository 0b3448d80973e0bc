#pragma once

#include "system/AppSettings.h"
#include "system/SettingsStore.h"

class QWidget;

namespace clipwarden::app {

// The Settings menu action of the main window: fills a fresh TSetForm from
// `settings`, shows it modally over `owner` and, when it was confirmed,
// applies port and auto-start to `settings`, writes both through `store` and
// shows "The changes will be applied after restart.". A failure of the store
// propagates to the caller (after `settings` was updated) and the restart
// message is not shown. Returns without effect when `owner` is destroyed
// while the dialog is open.
void RunSettingsFlow(QWidget* owner, system::AppSettings& settings, system::SettingsStore& store);

}  // namespace clipwarden::app
