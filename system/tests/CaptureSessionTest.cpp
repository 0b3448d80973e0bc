#include <gtest/gtest.h>
#include <signal.h>

#include <functional>

#include "system/CaptureSession.h"
#include "system/GnomeProxyBackend.h"
#include "system/NullProxyBackend.h"
#include "system/SettingsError.h"
#include "testsupport/LoopbackOrigin.h"
#include "testsupport/SocketClient.h"
#include "testsupport/qt/GnomeSettings.h"
#include "testsupport/qt/IsolatedDesktop.h"

namespace clipwarden::system {
namespace {

using namespace testsupport;

class CaptureSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetGnomeProxy();
    std::filesystem::remove_all(ConfigHome() / "Clipwarden");
  }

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

}  // namespace
}  // namespace clipwarden::system
