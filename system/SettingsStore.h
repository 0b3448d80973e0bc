#pragma once

#include <QString>
#include <optional>
#include <string>

#include "system/AppSettings.h"
#include "system/SavedProxy.h"
#include "system/WindowGeometry.h"

namespace clipwarden::system {

// The product web site's address when the settings name none (or name
// something that is not a web address).
inline constexpr char kDefaultWebsiteAddress[] = "https://clipwarden.example.org";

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

  // The product web site from the value WebsiteAddress: an http or https
  // address with a host, given back without query, fragment or trailing
  // slash, so that callers append their own path and query. Absent or
  // unusable, kDefaultWebsiteAddress. Reads only; never throws.
  QString LoadWebsiteAddress() const;

  // Whether the value ListAllMedia asks the window to list every kind of
  // media, not Flash video alone: a number other than 0. Absent or not a
  // number, false; nothing is written, so the file stays as the user left
  // it. Reads only; never throws.
  bool LoadListAllMedia() const;

  // How many segments of a stream a save fetches at once: SaveConnections,
  // from 1 to 16. Absent, not a number or out of range, 6 (the default);
  // nothing is written. Reads only; never throws.
  int LoadSaveConnections() const;

  // The desktop proxy values kept while capturing, by backend name; they
  // outlive a crash so that the next clean stop can bring them back.
  std::optional<SavedProxy> LoadSavedProxy(const std::string& backend) const;
  void StoreSavedProxy(const std::string& backend, const SavedProxy& saved);
  void ClearSavedProxy(const std::string& backend);

 private:
  QString file_path_;
};

}  // namespace clipwarden::system
