#include <gtest/gtest.h>
#include <signal.h>

#include <QString>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "system/CaptureSession.h"
#include "system/GnomeProxyBackend.h"
#include "system/KdeConfigFile.h"
#include "system/KdeProxyBackend.h"
#include "system/NullProxyBackend.h"
#include "system/SettingsError.h"
#include "system/tests/GnomeDesktop.h"
#include "testsupport/LoopbackOrigin.h"
#include "testsupport/SocketClient.h"
#include "testsupport/qt/GnomeSettings.h"
#include "testsupport/qt/IsolatedDesktop.h"

namespace clipwarden::system {
namespace {

using namespace testsupport;

class CaptureSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetDesktopAndSettings(); }

  void UseBackend(std::unique_ptr<DesktopProxyBackend> backend, std::string guard_program = {}) {
    std::vector<std::unique_ptr<DesktopProxyBackend>> backends;
    backends.push_back(std::move(backend));
    redirector_ = std::make_unique<SystemProxyRedirector>(store_, std::move(backends));
    session_ = std::make_unique<CaptureSession>(server_, *redirector_, settings_,
                                                std::move(guard_program));
  }
  static std::string DesktopProxy() {
    return GnomeString("org.gnome.system.proxy", "mode") + " " +
           GnomeString("org.gnome.system.proxy.http", "host") + ":" +
           std::to_string(GnomeInt("org.gnome.system.proxy.http", "port"));
  }

  SettingsStore store_;
  AppSettings settings_;
  proxy::TIdHTTPProxyServer server_;
  std::unique_ptr<SystemProxyRedirector> redirector_;
  std::unique_ptr<CaptureSession> session_;
};

TEST_F(CaptureSessionTest, ListensOnTheLow16BitsAndPointsTheDesktopThere) {
  const std::uint16_t free_port = testsupport::UnusedPort();
  UseBackend(std::make_unique<GnomeProxyBackend>());
  settings_.proxy_port = 0x10000 + free_port;  // as 70000 gives 4464
  const CaptureStartResult result = session_->StartCapture();
  ASSERT_TRUE(result.ok) << result.error_text;
  EXPECT_TRUE(result.desktop_switched);
  EXPECT_TRUE(session_->Active());
  EXPECT_EQ(server_.DefaultPort(), free_port);
  EXPECT_EQ(DesktopProxy(), "manual 127.0.0.1:" + std::to_string(free_port));
  EXPECT_TRUE(testsupport::SocketClient(free_port).Connected());

  session_->StopCapture();
  EXPECT_FALSE(session_->Active());
  EXPECT_FALSE(testsupport::SocketClient(free_port).Connected());
  EXPECT_EQ(DesktopProxy(), "none :8080");
}

TEST_F(CaptureSessionTest, RefusedStart_LeavesTheDesktopAsItWas) {
  SetUsersManualProxy();
  const std::string users = DesktopProxy();
  const std::uint16_t busy_port = testsupport::UnusedPort();
  proxy::TIdHTTPProxyServer other;
  other.SetDefaultPort(busy_port);
  other.SetActive(true);

  struct Case {
    int port;
    std::string error;
  };
  const Case cases[] = {
      {0, "The proxy port 0 cannot be used."},
      {65536, "The proxy port 65536 cannot be used."},
      {busy_port, "Could not bind socket. Address and port are already in use."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    UseBackend(std::make_unique<GnomeProxyBackend>());
    settings_.proxy_port = c.port;
    const CaptureStartResult result = session_->StartCapture();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error_text.substr(0, c.error.size()), c.error);
    EXPECT_FALSE(session_->Active());
    EXPECT_EQ(DesktopProxy(), users);
    session_->StopCapture();  // inactive: changes nothing
    EXPECT_EQ(DesktopProxy(), users);
  }
  other.SetActive(false);
}

TEST_F(CaptureSessionTest, NoDesktopBackend_CapturesAndSaysTheDesktopWasNotSwitched) {
  UseBackend(std::make_unique<NullProxyBackend>());
  settings_.proxy_port = testsupport::UnusedPort();
  const CaptureStartResult result = session_->StartCapture();
  EXPECT_TRUE(result.ok) << result.error_text;
  EXPECT_FALSE(result.desktop_switched);
  EXPECT_TRUE(session_->Active());
  session_->StopCapture();
  EXPECT_FALSE(session_->Active());
}

// Sets an environment variable for the life of the object; nullptr unsets it.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  ~ScopedVariable() { Set(old_ ? old_->c_str() : nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  void Set(const char* value) {
    if (value != nullptr) {
      ::setenv(name_, value, 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

// Which desktop settings are switched on each desktop, with the backends the
// machine has, and whether the window is to say that browsers built on
// Chromium will not follow. GSettings in memory stands for dconf; a stand-in
// kwriteconfig6 writes kioslaverc in the temporary configuration folder.
// One test entry per desktop: each case starts processes (the guard, the
// stand-in tool), and a busy machine must not push the whole table past one
// entry's time limit.
enum class Notice { kNone, kForChromium, kForEveryBrowser };
enum class Present { kBoth, kGSettingsOnly, kKdeOnly, kNeither };
struct DesktopCase {
  const char* name;
  const char* current_desktop;  // nullptr: not set
  Present present;
  Notice notice;
  const char* kde_version = "5";  // KDE_SESSION_VERSION, as Plasma 5 sets it
};
void PrintTo(const DesktopCase& c, std::ostream* os) { *os << c.name; }
const DesktopCase kDesktopCases[] = {
    {"Gnome", "GNOME", Present::kBoth, Notice::kNone},
    {"UbuntuGnome", "ubuntu:GNOME", Present::kBoth, Notice::kNone},
    {"BudgieGnome", "Budgie:GNOME", Present::kBoth, Notice::kNone},
    {"Cinnamon", "X-Cinnamon", Present::kBoth, Notice::kNone},
    {"Pantheon", "Pantheon", Present::kBoth, Notice::kNone},
    {"Unity", "Unity", Present::kBoth, Notice::kNone},
    {"Deepin", "Deepin", Present::kBoth, Notice::kNone},
    {"Ukui", "UKUI", Present::kBoth, Notice::kNone},
    {"Kde", "KDE", Present::kBoth, Notice::kNone},
    {"Kde4", "KDE", Present::kBoth, Notice::kForChromium, nullptr},  // KDE 4 to Chromium
    {"Xfce", "XFCE", Present::kBoth, Notice::kForChromium},
    {"Mate", "MATE", Present::kBoth, Notice::kForChromium},
    {"Lxqt", "LXQt", Present::kBoth, Notice::kForChromium},
    {"XfceGnome", "XFCE:GNOME", Present::kBoth, Notice::kForChromium},
    {"EmptyName", "", Present::kBoth, Notice::kForChromium},
    {"NotSet", nullptr, Present::kBoth, Notice::kForChromium},
    {"I3", "i3", Present::kBoth, Notice::kForChromium},
    {"GnomeWithGSettingsOnly", "GNOME", Present::kGSettingsOnly, Notice::kNone},
    {"XfceWithGSettingsOnly", "XFCE", Present::kGSettingsOnly, Notice::kForChromium},
    // Chromium reads kioslaverc there.
    {"KdeWithGSettingsOnly", "KDE", Present::kGSettingsOnly, Notice::kForChromium},
    {"KdeWithKdeOnly", "KDE", Present::kKdeOnly, Notice::kNone},
    // Chromium reads GSettings there.
    {"GnomeWithKdeOnly", "GNOME", Present::kKdeOnly, Notice::kForChromium},
    {"XfceWithKdeOnly", "XFCE", Present::kKdeOnly, Notice::kForChromium},
    {"GnomeWithNeither", "GNOME", Present::kNeither, Notice::kForEveryBrowser},
    {"XfceWithNeither", "XFCE", Present::kNeither, Notice::kForEveryBrowser},
};

class CaptureSessionDesktopTest : public CaptureSessionTest,
                                  public ::testing::WithParamInterface<DesktopCase> {};

TEST_P(CaptureSessionDesktopTest, SwitchesEveryPresentSetting_AndTellsWhetherChromiumFollows) {
  const DesktopCase& c = GetParam();
  // GIO has settled on the in-memory backend for this process; without
  // GSETTINGS_BACKEND it no longer counts as present.
  ResetGnomeProxy();
  const std::filesystem::path kioslaverc = ConfigHome() / "kioslaverc";
  const std::filesystem::path tool = BinDir() / "kwriteconfig6";
  std::string script = ReadFile(std::filesystem::path(CLIPWARDEN_FAKE_KWRITECONFIG));
  script.replace(script.find("@LOG@"), 5, (Root() / "kwriteconfig.log").string());
  std::filesystem::remove(kioslaverc);
  std::filesystem::remove(tool);

  const bool gsettings = c.present == Present::kBoth || c.present == Present::kGSettingsOnly;
  const bool kde = c.present == Present::kBoth || c.present == Present::kKdeOnly;
  if (kde) WriteFile(tool, script, true);
  {
    // Only the private bin folder: Debian's own kwriteconfig5 stays out of sight.
    const ScopedVariable path("PATH", BinDir().c_str());
    const ScopedVariable backend("GSETTINGS_BACKEND", gsettings ? "memory" : nullptr);
    const ScopedVariable desktop("XDG_CURRENT_DESKTOP", c.current_desktop);
    const ScopedVariable desktop_session("DESKTOP_SESSION", nullptr);
    const ScopedVariable kde_version("KDE_SESSION_VERSION", c.kde_version);

    SystemProxyRedirector redirector(store_, PresentDesktopProxyBackends());
    CaptureSession session(server_, redirector, settings_);
    settings_.proxy_port = testsupport::UnusedPort();
    const std::string address = "127.0.0.1:" + std::to_string(settings_.proxy_port);
    const CaptureStartResult result = session.StartCapture();
    ASSERT_TRUE(result.ok) << result.error_text;
    EXPECT_EQ(DesktopProxy(), gsettings ? "manual " + address : "none :8080");
    const auto kde_group =
        kde_config::ReadGroup(QString::fromStdString(kioslaverc.string()), "Proxy Settings");
    EXPECT_EQ(kde_group.count("ProxyType") ? kde_group.at("ProxyType") : "", kde ? "1" : "");
    const Notice notice = !result.desktop_switched   ? Notice::kForEveryBrowser
                          : !result.chromium_follows ? Notice::kForChromium
                                                     : Notice::kNone;
    EXPECT_EQ(notice, c.notice);

    session.StopCapture();
    EXPECT_EQ(DesktopProxy(), "none :8080");
  }
  std::filesystem::remove(tool);
  std::filesystem::remove(kioslaverc);
}

INSTANTIATE_TEST_SUITE_P(OnEachDesktop, CaptureSessionDesktopTest,
                         ::testing::ValuesIn(kDesktopCases),
                         [](const ::testing::TestParamInfo<DesktopCase>& param) {
                           return std::string(param.param.name);
                         });

TEST_F(CaptureSessionTest, FailedDesktopSwitch_ReportsItAndKeepsTheProxyActiveForStop) {
  // Keeping the previous values fails: the settings folder is a plain file.
  WriteFile(ConfigHome() / "Clipwarden", "not a folder");
  UseBackend(std::make_unique<GnomeProxyBackend>());
  settings_.proxy_port = testsupport::UnusedPort();
  const CaptureStartResult result = session_->StartCapture();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error_text, "Failed to set data for 'SavedProxy'");
  EXPECT_TRUE(session_->Active());
  EXPECT_EQ(DesktopProxy(), "none :8080");
  std::filesystem::remove(ConfigHome() / "Clipwarden");
  session_->StopCapture();
  EXPECT_FALSE(session_->Active());
  EXPECT_EQ(DesktopProxy(), "none :8080");
}

TEST_F(CaptureSessionTest, GuardWatchesWhileADesktopSettingIsSwitched_AndIsNotNeededToCapture) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<DesktopProxyBackend>()> backend;
    std::string guard_program;
    bool guarded;
  };
  const Case cases[] = {
      {"desktop switched", [] { return std::make_unique<GnomeProxyBackend>(); },
       CLIPWARDEN_GUARD_PROGRAM, true},
      {"no desktop to switch", [] { return std::make_unique<NullProxyBackend>(); },
       CLIPWARDEN_GUARD_PROGRAM, false},
      {"guard missing", [] { return std::make_unique<GnomeProxyBackend>(); },
       (Root() / "no-such-guard").string(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetGnomeProxy();
    UseBackend(c.backend(), c.guard_program);
    settings_.proxy_port = testsupport::UnusedPort();
    const CaptureStartResult result = session_->StartCapture();
    ASSERT_TRUE(result.ok) << result.error_text;
    const pid_t guard = session_->GuardPid();
    EXPECT_EQ(guard != 0, c.guarded);
    if (guard != 0) {
      EXPECT_EQ(::kill(guard, 0), 0);
    }
    session_->StopCapture();
    EXPECT_EQ(session_->GuardPid(), 0);
    if (guard != 0) {
      EXPECT_NE(::kill(guard, 0), 0) << "the guard outlived the clean stop";
    }
  }
}

// Every key of the GNOME proxy schemas, as the desktop reads them.
std::string GnomeProxySnapshot() {
  std::string text;
  testsupport::ForEachGnomeProxyKey([&](GSettings* settings, const char* id, const char* key) {
    GVariant* value = g_settings_get_value(settings, key);
    gchar* printed = g_variant_print(value, FALSE);
    text += std::string(id) + "." + key + "=" + printed + "\n";
    g_free(printed);
    g_variant_unref(value);
  });
  return text;
}

void SetGnome(const char* schema, const char* key, GVariant* value) {
  GSettings* settings = g_settings_new(schema);
  g_settings_set_value(settings, key, value);
  g_object_unref(settings);
  g_settings_sync();
}

std::string KdeProxySnapshot() {
  std::string text;
  for (const auto& [key, value] : kde_config::ReadGroup(
           QString::fromStdString(ConfigHome() / "kioslaverc"), "Proxy Settings")) {
    text += key + "=" + value + "\n";
  }
  return text;
}

// A user's proxy from before the start, as each desktop keeps it (with a
// password where the desktop can hold one): capturing relays through it and
// shows its address without credentials, and a stop gives the desktop back
// exactly what it held.
TEST_F(CaptureSessionTest, PreviousProxy_BecomesTheParentAndComesBackAfterStop) {
  std::string parent_request;
  std::mutex mutex;
  testsupport::LoopbackOrigin parent([&](int fd) {
    std::string request = testsupport::ReadHttpMessage(fd);
    {
      std::lock_guard lock(mutex);
      parent_request = std::move(request);
    }
    WriteAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  const std::string parent_port = std::to_string(parent.Port());
  settings_.proxy_port = testsupport::UnusedPort();
  const std::string own_port = std::to_string(settings_.proxy_port);
  const auto gnome_manual = [&](const char* host, const std::string& port) {
    SetGnome("org.gnome.system.proxy.http", "host", g_variant_new_string(host));
    SetGnome("org.gnome.system.proxy.http", "port", g_variant_new_int32(std::stoi(port)));
    SetGnome("org.gnome.system.proxy.http", "use-authentication", g_variant_new_boolean(TRUE));
    SetGnome("org.gnome.system.proxy.http", "authentication-user", g_variant_new_string("user"));
    SetGnome("org.gnome.system.proxy.http", "authentication-password",
             g_variant_new_string("secret"));
    const char* ignore[] = {"localhost", "127.0.0.0/8", ".intranet"};
    SetGnome("org.gnome.system.proxy", "ignore-hosts", g_variant_new_strv(ignore, 3));
    SetGnome("org.gnome.system.proxy", "mode", g_variant_new_string("manual"));
  };
  const auto kde = [&](const std::string& type, const std::string& http) {
    WriteFile(ConfigHome() / "kioslaverc",
              "[Proxy Settings]\nProxyType=" + type + "\nhttpProxy=" + http +
                  "\nNoProxyFor=localhost, .intranet\nProxy Config Script=http://wpad/wpad.dat\n");
  };
  const auto gnome = [] { return std::make_unique<GnomeProxyBackend>(); };
  const auto kde_backend = [] { return std::make_unique<KdeProxyBackend>(); };
  const struct {
    const char* name;
    std::function<void()> set_up;
    std::function<std::unique_ptr<DesktopProxyBackend>()> backend;
    std::function<std::string()> snapshot;
    std::string parent;  // empty: none
    std::vector<std::string> ignore;
    bool not_followed;
    // A setting that pointed here already is not the user's: a stop turns
    // the proxy off instead.
    bool comes_back = true;
  } cases[] = {
      {"GNOME manual",
       [&] { gnome_manual("127.0.0.1", parent_port); },
       gnome,
       GnomeProxySnapshot,
       "127.0.0.1:" + parent_port,
       {"localhost", "127.0.0.0/8", ".intranet"},
       false},
      {"GNOME host with credentials",
       [&] { gnome_manual("user:secret@127.0.0.1", parent_port); },
       gnome,
       GnomeProxySnapshot,
       "127.0.0.1:" + parent_port,
       {"localhost", "127.0.0.0/8", ".intranet"},
       false},
      {"GNOME automatic",
       [] {
         SetGnome("org.gnome.system.proxy", "autoconfig-url",
                  g_variant_new_string("http://wpad/wpad.dat"));
         SetGnome("org.gnome.system.proxy", "mode", g_variant_new_string("auto"));
       },
       gnome,
       GnomeProxySnapshot,
       "",
       {},
       true},
      {"GNOME pointing here, left by a run that never stopped",
       [&] { gnome_manual("127.0.0.1", own_port); },
       gnome,
       GnomeProxySnapshot,
       "",
       {},
       false,
       false},
      {"GNOME none", [] {}, gnome, GnomeProxySnapshot, "", {}, false},
      {"KDE manual with credentials",
       [&] { kde("1", "http://user:secret@127.0.0.1 " + parent_port); },
       kde_backend,
       KdeProxySnapshot,
       "127.0.0.1:" + parent_port,
       {"localhost", ".intranet"},
       false},
      {"KDE script", [&] { kde("2", ""); }, kde_backend, KdeProxySnapshot, "", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetGnomeProxy();
    std::filesystem::remove(ConfigHome() / "kioslaverc");
    c.set_up();
    const std::string before = c.snapshot();
    UseBackend(c.backend());
    const CaptureStartResult result = session_->StartCapture();
    ASSERT_TRUE(result.ok) << result.error_text;
    EXPECT_NE(c.snapshot(), before) << "the desktop was not pointed here";
    EXPECT_EQ(result.parent_proxy, c.parent);
    EXPECT_EQ(server_.Parent.IsSet() ? server_.Parent.Address() : "", c.parent);
    EXPECT_EQ(server_.Parent.ignore_hosts, c.ignore);
    EXPECT_EQ(result.previous_proxy_not_followed, c.not_followed);
    EXPECT_EQ(result.parent_proxy.find("secret"), std::string::npos);
    if (!c.parent.empty()) {
      // The engine really relays through it.
      testsupport::SocketClient browser(server_.DefaultPort());
      browser.Send("GET http://origin.example/a.flv HTTP/1.1\r\nHost: origin.example\r\n\r\n");
      EXPECT_EQ(browser.ReadUntilClose(), "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
      std::lock_guard lock(mutex);
      EXPECT_EQ(parent_request,
                "GET http://origin.example:80/a.flv HTTP/1.0\r\nHost: origin.example\r\n\r\n");
    }
    session_->StopCapture();
    if (c.comes_back) {
      EXPECT_EQ(c.snapshot(), before);
    } else {
      EXPECT_EQ(GnomeString("org.gnome.system.proxy", "mode"), "none");
    }
  }
  if (std::getenv("CLIPWARDEN_TEST_GSETTINGS_BACKEND") != nullptr) {
    // The keyfile run really kept GSettings in the temporary folder.
    EXPECT_NE(ReadFile(ConfigHome() / "glib-2.0/settings/keyfile").find("[system/proxy/http]"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace clipwarden::system
