#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>
#include <QStandardPaths>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "system/KdeProxyBackend.h"
#include "system/ProxyGuardWatcher.h"
#include "system/SystemProxyRedirector.h"
#include "testsupport/qt/IsolatedDesktop.h"
#include "testsupport/qt/KdeTools.h"

namespace clipwarden::system {
namespace {

using namespace testsupport;
using Entries = std::map<std::string, std::string>;

// A private session bus for the whole test run, stopped by its PID.
class SessionBus : public ::testing::Environment {
 public:
  static const std::string& Address() { return address_; }

  void SetUp() override {
    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--fork"),
                  QStringLiteral("--print-address=1"), QStringLiteral("--print-pid=1")});
    ASSERT_TRUE(daemon.waitForFinished(10000)) << "dbus-daemon (Debian dbus) did not start";
    const QStringList lines = QString::fromUtf8(daemon.readAllStandardOutput()).split('\n');
    ASSERT_GE(lines.size(), 2);
    address_ = lines[0].trimmed().toStdString();
    pid_ = lines[1].trimmed().toInt();
    ASSERT_GT(pid_, 0);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  void TearDown() override {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }

 private:
  static inline std::string address_;
  pid_t pid_ = 0;
};
::testing::Environment* const session_bus = ::testing::AddGlobalTestEnvironment(new SessionBus);

// Listens on its own connection for KIO's reparse signal.
class ReparseListener {
 public:
  ReparseListener() {
    connection_ = g_dbus_connection_new_for_address_sync(
        SessionBus::Address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    subscription_ = g_dbus_connection_signal_subscribe(
        connection_, nullptr, "org.kde.KIO.Scheduler", "reparseSlaveConfiguration",
        "/KIO/Scheduler", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &ReparseListener::Received, this,
        nullptr);
    // A round trip: the bus has taken the match rule when it answers.
    GVariant* id = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (id != nullptr) g_variant_unref(id);
  }
  ~ReparseListener() {
    g_dbus_connection_signal_unsubscribe(connection_, subscription_);
    g_object_unref(connection_);
  }

  // The arguments of every signal received within a few seconds.
  std::vector<std::string> Wait(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (arguments_.size() < count && std::chrono::steady_clock::now() < deadline) {
      if (!g_main_context_iteration(nullptr, FALSE)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return arguments_;
  }

 private:
  static void Received(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer self) {
    const gchar* text = nullptr;
    g_variant_get(parameters, "(&s)", &text);
    static_cast<ReparseListener*>(self)->arguments_.emplace_back(text);
  }

  GDBusConnection* connection_ = nullptr;
  guint subscription_ = 0;
  std::vector<std::string> arguments_;
};

// The stand-in tool (which records its arguments), Debian's real
// kwriteconfig6 or kwriteconfig5, or no tool at all.
enum class Writer { kTool, kKdeWriteTool, kFileEdit };

void PrintTo(Writer writer, std::ostream* os) {
  switch (writer) {
    case Writer::kTool:
      *os << "StandInTool";
      return;
    case Writer::kKdeWriteTool:
      *os << "KdeWriteTool";
      return;
    case Writer::kFileEdit:
      *os << "FileEdit";
      return;
  }
  *os << "Unknown";
}

class KdeProxyBackendTest : public ::testing::TestWithParam<Writer> {
 protected:
  void SetUp() override {
    std::filesystem::remove_all(ConfigHome());
    std::filesystem::create_directories(ConfigHome());
    std::filesystem::remove(log_);
    std::string script = ReadFile(std::filesystem::path(CLIPWARDEN_FAKE_KWRITECONFIG));
    script.replace(script.find("@LOG@"), 5, log_.string());
    WriteFile(tool_, script, true);
  }
  void TearDown() override { std::filesystem::remove(tool_); }

  KdeProxyBackend Backend() const {
    QString tool;
    if (GetParam() == Writer::kTool) tool = QString::fromStdString(tool_);
    if (GetParam() == Writer::kKdeWriteTool) {
      tool = testsupport::KdeConfigTool(QStringLiteral("write"));
      EXPECT_FALSE(tool.isEmpty())
          << testsupport::KdeConfigToolMissing(QStringLiteral("write")).toStdString();
    }
    return KdeProxyBackend(tool, KdeProxyBackend::ConfigFilePath());
  }
  static std::filesystem::path File() { return ConfigHome() / "kioslaverc"; }
  static Entries Group() {
    return kde_config::ReadGroup(QString::fromStdString(File()), "Proxy Settings");
  }
  std::vector<std::string> ToolCalls() const {
    std::vector<std::string> calls;
    std::istringstream log(ReadFile(log_));
    for (std::string line; std::getline(log, line);) calls.push_back(line);
    return calls;
  }

  std::filesystem::path tool_ = BinDir() / "kwriteconfig6";
  std::filesystem::path log_ = Root() / "kwriteconfig.log";
};

TEST_P(KdeProxyBackendTest, SwitchOn_WritesTheLocalProxyAndAsksKdeToReread) {
  if (GetParam() == Writer::kFileEdit) WriteFile(File(), "[Proxy Settings]\nProxyType=0\n");
  ReparseListener listener;
  KdeProxyBackend backend = Backend();
  backend.SwitchOn(4464, {});

  EXPECT_EQ(Group(), (Entries{{"ProxyType", "1"},
                              {"httpProxy", "http://127.0.0.1 4464"},
                              {"httpsProxy", ""},
                              {"ftpProxy", ""},
                              {"socksProxy", ""}}));
  EXPECT_TRUE(backend.PointsAt(4464));
  EXPECT_EQ(listener.Wait(1), std::vector<std::string>{""});
  if (GetParam() == Writer::kTool) {
    const auto calls = ToolCalls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls.front(), "[\"--file\", \"" + File().string() +
                                 "\", \"--group\", \"Proxy Settings\", \"--key\", \"httpProxy\", "
                                 "\"http://127.0.0.1 4464\"]");
    EXPECT_NE(calls.back().find("\"ProxyType\", \"1\"]"), std::string::npos) << calls.back();
  }
}

TEST_P(KdeProxyBackendTest, SwitchingOffRestoresTheUsersProxyAndKeepsOtherLines) {
  WriteFile(File(),
            "[Other]\nhttpProxy=untouched\n\n"
            "[Proxy Settings]\nNoProxyFor=localhost\nProxyType=1\n"
            "httpProxy=http://proxy.corp 3128\nhttpsProxy=\\shttp://proxy.corp 3128\n");
  const Entries users = Group();
  SettingsStore store;
  std::vector<std::unique_ptr<DesktopProxyBackend>> backends;
  backends.push_back(std::make_unique<KdeProxyBackend>(Backend()));
  SystemProxyRedirector redirector(store, std::move(backends));

  redirector.SetSystemProxy(true, 16888);
  EXPECT_EQ(Group().at("httpProxy"), "http://127.0.0.1 16888");
  redirector.SetSystemProxy(false, 16888);
  EXPECT_EQ(Group(), users);
  EXPECT_EQ(Group().count("ftpProxy"), 0u);
  EXPECT_NE(ReadFile(File()).find("[Other]\nhttpProxy=untouched\n"), std::string::npos);
}

// Proxies named by hand: capturing points only plain HTTP here; HTTPS, FTP
// and SOCKS keep their routes (an unset one stays unset), and the stop
// brings every key back.
TEST_P(KdeProxyBackendTest, ManualSetting_KeepsTheOtherProtocolsRoutes) {
  WriteFile(File(),
            "[Proxy Settings]\nProxyType=1\nhttpProxy=http://proxy.corp 3128\n"
            "httpsProxy=http://proxy.corp 3128\nsocksProxy=socks://socks.corp 1080\n");
  const Entries users = Group();
  SettingsStore store;
  std::vector<std::unique_ptr<DesktopProxyBackend>> backends;
  backends.push_back(std::make_unique<KdeProxyBackend>(Backend()));
  SystemProxyRedirector redirector(store, std::move(backends));

  redirector.SetSystemProxy(true, 16888);
  EXPECT_EQ(Group(), (Entries{{"ProxyType", "1"},
                              {"httpProxy", "http://127.0.0.1 16888"},
                              {"httpsProxy", "http://proxy.corp 3128"},
                              {"socksProxy", "socks://socks.corp 1080"}}));
  redirector.SetSystemProxy(false, 16888);
  EXPECT_EQ(Group(), users);
}

// On a desktop without kioslaverc the switch creates it (kwriteconfig5
// does); the stop and the guard's restore remove it again, but keep a file
// that something else has written to meanwhile.
TEST_P(KdeProxyBackendTest, FileTheSwitchCreated_IsGoneAfterTheStopAndTheGuardsRestore) {
  for (const bool by_guard : {false, true}) {
    for (const bool other_entry_meanwhile : {false, true}) {
      SCOPED_TRACE(std::string(by_guard ? "guard" : "stop") +
                   (other_entry_meanwhile ? ", other entry written meanwhile" : ""));
      std::filesystem::remove(File());
      std::filesystem::remove(std::filesystem::path(SettingsStore().FilePath().toStdString()));
      ASSERT_FALSE(std::filesystem::exists(File()));
      {
        SettingsStore store;
        std::vector<std::unique_ptr<DesktopProxyBackend>> backends;
        backends.push_back(std::make_unique<KdeProxyBackend>(Backend()));
        SystemProxyRedirector(store, std::move(backends)).SetSystemProxy(true, 16888);
      }
      ASSERT_TRUE(std::filesystem::exists(File()));
      EXPECT_EQ(Group().at("httpProxy"), "http://127.0.0.1 16888");
      if (other_entry_meanwhile) {
        kde_config::EditGroup(QString::fromStdString(File()), "Cache", {{"MaxCacheSize", "5"}});
      }
      // The guard's restore is a fresh process's: a new store and backend
      // that know only what was kept in the settings file.
      SettingsStore store;
      std::vector<std::unique_ptr<DesktopProxyBackend>> backends;
      backends.push_back(std::make_unique<KdeProxyBackend>(Backend()));
      SystemProxyRedirector redirector(store, std::move(backends));
      if (by_guard) {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        ::close(pair[0]);  // the program vanished without a word
        ProxyGuardWatcher watcher(pair[1]);
        watcher.Run(store.FilePath(), 16888, [this] {
          std::vector<std::unique_ptr<DesktopProxyBackend>> kde;
          kde.push_back(std::make_unique<KdeProxyBackend>(Backend()));
          return kde;
        });
      } else {
        redirector.SetSystemProxy(false, 16888);
      }
      EXPECT_EQ(std::filesystem::exists(File()), other_entry_meanwhile);
      if (other_entry_meanwhile) {
        EXPECT_TRUE(Group().empty());
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, KdeProxyBackendTest,
                         ::testing::Values(Writer::kTool, Writer::kKdeWriteTool, Writer::kFileEdit),
                         [](const ::testing::TestParamInfo<Writer>& writer) {
                           return ::testing::PrintToString(writer.param);
                         });

TEST(KdeProxyBackendPresence, PresentWithAConfigurationToolOrAnExistingFile) {
  // Only the private bin/ is searched: this machine's own tools do not count.
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", BinDir().c_str(), 1);
  std::filesystem::remove(ConfigHome() / "kioslaverc");
  EXPECT_FALSE(KdeProxyBackend::IsPresent());
  WriteFile(ConfigHome() / "kioslaverc", "");
  EXPECT_TRUE(KdeProxyBackend::IsPresent());
  std::filesystem::remove(ConfigHome() / "kioslaverc");
  WriteFile(BinDir() / "kwriteconfig6", "#!/bin/sh\n", true);
  EXPECT_EQ(KdeProxyBackend::FindWriteTool().toStdString(), (BinDir() / "kwriteconfig6").string());
  EXPECT_TRUE(KdeProxyBackend::IsPresent());
  std::filesystem::remove(BinDir() / "kwriteconfig6");
  ::setenv("PATH", path.c_str(), 1);
}

TEST(KdeConfigEscapes, ValuesSurviveTheFilesNotation) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1 16888", "http://127.0.0.1 16888"},
      {" edge ", "\\sedge\\s"},
      {"back\\slash", "back\\\\slash"},
      {"line\nbreak\ttab", "line\\nbreak\\ttab"},
      {"", ""},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(kde_config::Escape(value), text);
    EXPECT_EQ(kde_config::Unescape(text), value);
  }
}

}  // namespace
}  // namespace clipwarden::system
