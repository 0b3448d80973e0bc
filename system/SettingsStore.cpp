#include "system/SettingsStore.h"

#include <QSettings>
#include <QStandardPaths>
#include <QUrl>
#include <QVariant>

#include "system/SettingsError.h"

namespace clipwarden::system {
namespace {

const QString kProxyPort = QStringLiteral("ProxyPort");
const QString kAutoStart = QStringLiteral("AutoStart");
const QString kWindowWidth = QStringLiteral("WindowWidth");
const QString kWindowHeight = QStringLiteral("WindowHeight");
const QString kMaxMode = QStringLiteral("MaxMode");
const QString kSavedProxy = QStringLiteral("SavedProxy");
const QString kWebsiteAddress = QStringLiteral("WebsiteAddress");
const QString kListAllMedia = QStringLiteral("ListAllMedia");
const QString kSaveConnections = QStringLiteral("SaveConnections");
constexpr int kDefaultSaveConnections = 6;
constexpr int kMaxSaveConnections = 16;

// Opens the file for one sequence of reads and writes.
class SettingsFile {
 public:
  explicit SettingsFile(const QString& path) : settings_(path, QSettings::IniFormat) {
    settings_.setFallbacksEnabled(false);
  }

  // The stored number, or nothing when the value is absent. INI values come
  // back as text; only a decimal 32-bit integer is a valid number.
  std::optional<int> ReadInt(const QString& name) const {
    if (!settings_.contains(name)) return std::nullopt;
    const QVariant value = settings_.value(name);
    if (value.typeId() == QMetaType::Int) return value.toInt();
    if (value.typeId() == QMetaType::QString) {
      bool ok = false;
      const int number = value.toString().toInt(&ok, 10);
      if (ok) return number;
    }
    throw SettingsError::InvalidDataType(name.toStdString());
  }

  // Writes one value through to the file, so that a failure names the value
  // that was lost and the writes after it do not run.
  void Write(const QString& name, const QVariant& value) {
    settings_.setValue(name, value);
    Sync(name);
  }

  void Sync(const QString& name) {
    settings_.sync();
    if (settings_.status() != QSettings::NoError) {
      throw SettingsError::FailedToSet(name.toStdString());
    }
  }

  QSettings& Settings() { return settings_; }
  const QSettings& Settings() const { return settings_; }

 private:
  QSettings settings_;
};

QString SavedProxyGroup(const std::string& backend) {
  return kSavedProxy + QLatin1Char('/') + QString::fromStdString(backend);
}

}  // namespace

SettingsStore::SettingsStore()
    : SettingsStore(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                    QStringLiteral("/Clipwarden/Clipwarden.conf")) {}

SettingsStore::SettingsStore(QString file_path) : file_path_(std::move(file_path)) {}

void SettingsStore::LoadWindowGeometry(WindowGeometry& window) const {
  const SettingsFile file(file_path_);
  if (const auto width = file.ReadInt(kWindowWidth)) window.SetOuterWidth(*width);
  if (const auto height = file.ReadInt(kWindowHeight)) window.SetOuterHeight(*height);
  // A stored zero leaves the window as it is.
  if (const auto max_mode = file.ReadInt(kMaxMode); max_mode && *max_mode != 0) {
    window.SetMaximised(true);
  }
}

void SettingsStore::LoadCaptureSettings(AppSettings& settings) {
  settings = AppSettings{};
  SettingsFile file(file_path_);
  if (const auto port = file.ReadInt(kProxyPort)) {
    settings.proxy_port = *port;
  } else {
    file.Write(kProxyPort, kDefaultProxyPort);
  }
  if (const auto auto_start = file.ReadInt(kAutoStart)) {
    settings.auto_start = *auto_start != 0;
  } else {
    file.Write(kAutoStart, 1);
  }
}

void SettingsStore::SaveCaptureSettings(int port, bool auto_start) {
  SettingsFile file(file_path_);
  file.Write(kProxyPort, port);
  file.Write(kAutoStart, auto_start ? 1 : 0);
}

void SettingsStore::SaveWindowGeometry(const WindowGeometry& window) {
  SettingsFile file(file_path_);
  file.Write(kWindowWidth, window.OuterWidth());
  file.Write(kWindowHeight, window.OuterHeight());
  file.Write(kMaxMode, window.Maximised() ? 1 : 0);
}

QString SettingsStore::LoadWebsiteAddress() const {
  const SettingsFile file(file_path_);
  const QUrl address(file.Settings().value(kWebsiteAddress).toString());
  // Only a plain web address is ever handed to the desktop's opener.
  const bool web =
      address.scheme() == QLatin1String("https") || address.scheme() == QLatin1String("http");
  if (!address.isValid() || !web || address.host().isEmpty()) {
    return QString::fromLatin1(kDefaultWebsiteAddress);
  }
  QUrl root = address.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
  QString path = root.path();
  while (path.endsWith(u'/')) path.chop(1);
  root.setPath(path);
  return root.toString();
}

bool SettingsStore::LoadListAllMedia() const {
  const SettingsFile file(file_path_);
  try {
    const std::optional<int> value = file.ReadInt(kListAllMedia);
    return value && *value != 0;
  } catch (const SettingsError&) {
    return false;
  }
}

int SettingsStore::LoadSaveConnections() const {
  const SettingsFile file(file_path_);
  try {
    const std::optional<int> value = file.ReadInt(kSaveConnections);
    if (value && *value >= 1 && *value <= kMaxSaveConnections) return *value;
  } catch (const SettingsError&) {
  }
  return kDefaultSaveConnections;
}

std::optional<SavedProxy> SettingsStore::LoadSavedProxy(const std::string& backend) const {
  SettingsFile file(file_path_);
  QSettings& settings = file.Settings();
  settings.beginGroup(SavedProxyGroup(backend));
  const auto port = file.ReadInt(QStringLiteral("Port"));
  if (!port) return std::nullopt;
  SavedProxy saved;
  saved.port = static_cast<std::uint16_t>(static_cast<unsigned>(*port));
  settings.beginGroup(QStringLiteral("Values"));
  for (const QString& key : settings.childKeys()) {
    saved.values[key.toStdString()] = settings.value(key).toString().toStdString();
  }
  return saved;
}

void SettingsStore::StoreSavedProxy(const std::string& backend, const SavedProxy& saved) {
  SettingsFile file(file_path_);
  QSettings& settings = file.Settings();
  const QString group = SavedProxyGroup(backend);
  settings.remove(group);
  settings.beginGroup(group);
  settings.setValue(QStringLiteral("Port"), static_cast<int>(saved.port));
  settings.beginGroup(QStringLiteral("Values"));
  for (const auto& [key, value] : saved.values) {
    settings.setValue(QString::fromStdString(key), QString::fromStdString(value));
  }
  settings.endGroup();
  settings.endGroup();
  file.Sync(kSavedProxy);
}

void SettingsStore::ClearSavedProxy(const std::string& backend) {
  SettingsFile file(file_path_);
  const QString group = SavedProxyGroup(backend);
  // Nothing to clear leaves the file untouched.
  if (file.Settings().contains(group + QStringLiteral("/Port"))) {
    file.Settings().remove(group);
    file.Sync(kSavedProxy);
  }
}

}  // namespace clipwarden::system
