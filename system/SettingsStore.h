#pragma once

#include <optional>
#include <string>

#include <QString>

#include "system/AppSettings.h"
#include "system/SavedProxy.h"
#include "system/WindowGeometry.h"

namespace clipwarden::system {

// The program's settings in an INI file, by default
// $XDG_CONFIG_HOME/Clipwarden/Clipwarden.conf (no fallback to system-wide
// files). Numbers and flags are stored as 32-bit integers; a flag reads as true
// for any non-zero number. A value present but not a 32-bit integer throws
// SettingsError "Invalid data type for '<name>'"; a write that does not reach
// the file throws "Failed to set data for '<name>'" and skips the writes after
// it. Every operation opens the file afresh, so the store keeps no state of its
// own. Called on the GUI thread.
class SettingsStore {
 public:
  SettingsStore();
  explicit SettingsStore(QString file_path);

  const QString& FilePath() const { return file_path_; }

  // Applies the stored width, height and maximised state, each when present.
  void LoadWindowGeometry(WindowGeometry& window) const;
  // Fills port and auto-start, writing the defaults of missing values.
  void LoadCaptureSettings(AppSettings& settings);
  void SaveCaptureSettings(int port, bool auto_start);
  void SaveWindowGeometry(const WindowGeometry& window);

  // The desktop proxy values kept while capturing, by backend name; they
  // outlive a crash so that the next clean stop can bring them back.
  std::optional<SavedProxy> LoadSavedProxy(const std::string& backend) const;
  void StoreSavedProxy(const std::string& backend, const SavedProxy& saved);
  void ClearSavedProxy(const std::string& backend);

 private:
  QString file_path_;
};

}  // namespace clipwarden::system
