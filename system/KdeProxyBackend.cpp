#include "system/KdeProxyBackend.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <array>

#include "system/GioPtr.h"
#include "system/SettingsError.h"

namespace clipwarden::system {
namespace {

const std::string kGroup = "Proxy Settings";
constexpr const char* kProxyType = "ProxyType";
// Every key SwitchOn writes, ProxyType last.
constexpr std::array<const char*, 5> kSwitchedKeys = {"httpProxy", "httpsProxy", "ftpProxy",
                                                      "socksProxy", kProxyType};
// Kept with the values when kioslaverc did not exist: restoring then removes
// the file that the switch created, where it holds nothing else.
constexpr const char* kFileAbsent = "FileAbsent";
constexpr int kToolTimeoutMs = 30000;
// The port of a proxy address that names none.
constexpr std::uint16_t kDefaultProxyPort = 8080;

std::string ProxyAddress(std::uint16_t port) {
  // KDE's own notation: a blank between host and port.
  return "http://127.0.0.1 " + std::to_string(port);
}

void SendReparseSignal() {
  GError* error = nullptr;
  const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) {
    g_clear_error(&error);
    return;
  }
  g_dbus_connection_emit_signal(bus.get(), nullptr, "/KIO/Scheduler", "org.kde.KIO.Scheduler",
                                "reparseSlaveConfiguration", g_variant_new("(s)", ""), &error);
  g_clear_error(&error);
  g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
}

}  // namespace

QString KdeProxyBackend::FindWriteTool() {
  for (const char* name : {"kwriteconfig6", "kwriteconfig5"}) {
    const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
    if (!path.isEmpty()) return path;
  }
  return {};
}

QString KdeProxyBackend::ConfigFilePath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/kioslaverc");
}

bool KdeProxyBackend::IsPresent() {
  return !FindWriteTool().isEmpty() || QFileInfo::exists(ConfigFilePath());
}

KdeProxyBackend::KdeProxyBackend() : KdeProxyBackend(FindWriteTool(), ConfigFilePath()) {}

KdeProxyBackend::KdeProxyBackend(QString write_tool, QString config_path)
    : write_tool_(std::move(write_tool)), config_path_(std::move(config_path)) {}

ProxyValues KdeProxyBackend::ReadValues() const {
  const auto entries = kde_config::ReadGroup(config_path_, kGroup);
  ProxyValues values;
  if (!QFileInfo::exists(config_path_)) values[kFileAbsent] = "true";
  for (const char* key : kSwitchedKeys) {
    if (const auto found = entries.find(key); found != entries.end()) {
      values[key] = found->second;
    }
  }
  return values;
}

bool KdeProxyBackend::PointsAt(std::uint16_t port) const {
  const auto entries = kde_config::ReadGroup(config_path_, kGroup);
  const auto type = entries.find(kProxyType);
  const auto http = entries.find("httpProxy");
  if (type == entries.end() || type->second != "1" || http == entries.end()) return false;
  return http->second == ProxyAddress(port) ||
         http->second == "http://127.0.0.1:" + std::to_string(port);
}

void KdeProxyBackend::SwitchOn(std::uint16_t port, const ProxyValues& before) {
  const auto type = before.find(kProxyType);
  if (type == before.end() || type->second != "1") {
    Write({{"httpProxy", ProxyAddress(port)},
           {"httpsProxy", ""},
           {"ftpProxy", ""},
           {"socksProxy", ""},
           {kProxyType, "1"}});
    return;
  }
  // Proxies named by hand: the other protocols keep theirs.
  std::vector<kde_config::Edit> edits;
  for (const char* key : {"httpsProxy", "ftpProxy", "socksProxy"}) {
    const auto kept = before.find(key);
    edits.emplace_back(
        key, kept == before.end() ? std::nullopt : std::optional<std::string>(kept->second));
  }
  edits.emplace_back("httpProxy", ProxyAddress(port));
  edits.emplace_back(kProxyType, "1");
  Write(edits);
}

void KdeProxyBackend::SwitchOff() { Write({{kProxyType, "0"}}); }

void KdeProxyBackend::Restore(const ProxyValues& values) {
  std::vector<kde_config::Edit> edits;
  for (const char* key : kSwitchedKeys) {
    const auto kept = values.find(key);
    edits.emplace_back(
        key, kept == values.end() ? std::nullopt : std::optional<std::string>(kept->second));
  }
  Write(edits);
  // A file that the switch created goes again, unless something else has
  // since been written to it.
  if (values.count(kFileAbsent) != 0 && kde_config::HoldsNoEntries(config_path_)) {
    QFile::remove(config_path_);
  }
}

UserProxy KdeProxyBackend::Describe(const ProxyValues& values) const {
  const auto value_of = [&](const char* key) {
    const auto found = values.find(key);
    return found == values.end() ? std::string() : found->second;
  };
  UserProxy proxy;
  const std::string type = value_of(kProxyType);
  // 2: a script's address, 3: found on the network, 4: the environment.
  if (type == "2" || type == "3" || type == "4") proxy.mode = UserProxy::Mode::kNotFollowed;
  if (type != "1") return proxy;
  const auto address = ParseProxyAddress(value_of("httpProxy"), kDefaultProxyPort);
  if (!address) return proxy;
  proxy.mode = UserProxy::Mode::kManual;
  proxy.host = address->host;
  proxy.port = address->port;
  const auto entries = kde_config::ReadGroup(config_path_, kGroup);
  if (const auto no_proxy = entries.find("NoProxyFor"); no_proxy != entries.end()) {
    const QString list = QString::fromStdString(no_proxy->second);
    for (const QString& entry :
         list.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts)) {
      proxy.ignore_hosts.push_back(entry.toStdString());
    }
  }
  return proxy;
}

void KdeProxyBackend::Write(const std::vector<kde_config::Edit>& edits) {
  if (write_tool_.isEmpty()) {
    if (!kde_config::EditGroup(config_path_, kGroup, edits)) {
      throw SettingsError::FailedToSet(edits.front().first);
    }
  } else {
    for (const kde_config::Edit& edit : edits) RunWriteTool(edit);
  }
  SendReparseSignal();
}

void KdeProxyBackend::RunWriteTool(const kde_config::Edit& edit) {
  QStringList arguments{QStringLiteral("--file"),  config_path_,
                        QStringLiteral("--group"), QString::fromStdString(kGroup),
                        QStringLiteral("--key"),   QString::fromStdString(edit.first)};
  if (edit.second) {
    arguments << QString::fromStdString(*edit.second);
  } else {
    arguments << QStringLiteral("--delete");
  }
  QProcess tool;
  tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  tool.start(write_tool_, arguments);
  const bool finished = tool.waitForFinished(kToolTimeoutMs);
  if (!finished) {
    tool.kill();
    tool.waitForFinished();
  }
  if (!finished || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
    throw SettingsError::FailedToSet(edit.first);
  }
}

}  // namespace clipwarden::system
