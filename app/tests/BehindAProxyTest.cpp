// A network where the web is reachable only through the user's proxy: in
// this process's own network namespace, a firewall rule refuses every
// connection to the origin and to the tunnel's far end that does not come
// from Debian's tinyproxy (bound to 127.0.0.3), which asks for a login. The
// desktop named that proxy by hand for every protocol: GNOME's setting with
// "use-same-proxy" (GSettings in a key file), or KDE's kioslaverc written
// through the real kwriteconfig5. While a capture session runs:
//   - HTTPS keeps its route to the proxy, and a CONNECT over it succeeds;
//   - the proxy's 407 reaches the client but lists nothing, and the FLV that
//     the login brings is listed once, with its real size;
//   - the preview's player asks the proxy, and says that it wants a login;
// and the stop brings every key back.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "app/PreviewRoute.h"
#include "capture/VideoCatalogue.h"
#include "capture/VideoSniffer.h"
#include "proxy/TIdHTTPProxyServer.h"
#include "system/CaptureSession.h"
#include "system/GnomeProxyBackend.h"
#include "system/KdeConfigFile.h"
#include "system/KdeProxyBackend.h"
#include "system/SettingsStore.h"
#include "system/SystemProxyRedirector.h"
#include "testsupport/LoopbackOrigin.h"
#include "testsupport/MainSteps.h"
#include "testsupport/PrivateNetwork.h"
#include "testsupport/SkipOrFail.h"
#include "testsupport/SocketClient.h"
#include "testsupport/TempDir.h"
#include "testsupport/TinyProxy.h"
#include "testsupport/qt/GnomeSettings.h"
#include "testsupport/qt/IsolatedDesktop.h"
#include "testsupport/qt/KdeTools.h"
#include "ui/FlashPreview.h"
#include "ui/ShockwaveEx.h"

namespace clipwarden::app {
namespace {

using namespace std::chrono_literals;
using testsupport::LoopbackOrigin;
using testsupport::SocketClient;

std::string private_network_unavailable;

// "user:secret"
constexpr std::string_view kLogin = "Proxy-Authorization: Basic dXNlcjpzZWNyZXQ=\r\n";
constexpr const char* kParentSource = "127.0.0.3";
constexpr std::size_t kVideoBytes = 220727;

// Debian's tinyproxy with a login, its own connections coming from
// kParentSource.
class LoginProxy : public testsupport::TinyProxy {
 public:
  LoginProxy()
      : testsupport::TinyProxy(std::string("Bind ") + kParentSource + "\nBasicAuth user secret\n") {
  }
};

// Connections to these ports are refused unless they come from the parent.
bool OnlyTheParentReaches(std::uint16_t origin, std::uint16_t far_end) {
  QProcess nft;
  nft.start(QStringLiteral(CLIPWARDEN_NFT), {QStringLiteral("-f"), QStringLiteral("-")});
  if (!nft.waitForStarted(10000)) return false;
  nft.write(QStringLiteral("flush ruleset\n"
                           "table inet only_through_parent {\n"
                           "  chain input {\n"
                           "    type filter hook input priority 0; policy accept;\n"
                           "    tcp dport { %1, %2 } ip saddr != %3 reject with tcp reset\n"
                           "  }\n"
                           "}\n")
                .arg(origin)
                .arg(far_end)
                .arg(QString::fromLatin1(kParentSource))
                .toUtf8());
  nft.closeWriteChannel();
  return nft.waitForFinished(10000) && nft.exitCode() == 0;
}

enum class Desktop { kGnome, kKde };

void PrintTo(Desktop desktop, std::ostream* os) {
  *os << (desktop == Desktop::kGnome ? "GnomeKeyfile" : "KdeKwriteconfig5");
}

class BehindAProxy : public ::testing::TestWithParam<Desktop> {
 protected:
  void SetUp() override {
    if (!private_network_unavailable.empty()) {
      CLIPWARDEN_SKIP_OR_FAIL_IN_CI("needs a private network: " + private_network_unavailable);
    }
    testsupport::ResetGnomeProxy();
    std::filesystem::remove(Kioslaverc());
    std::filesystem::remove(store_path_.toStdString());
  }

  static std::filesystem::path Kioslaverc() {
    return system::KdeProxyBackend::ConfigFilePath().toStdString();
  }

  // The user's setting: this proxy by hand, for every protocol.
  void NameTheProxyByHand(std::uint16_t port) {
    if (GetParam() == Desktop::kGnome) {
      testsupport::SetLoopbackManualProxy(port);
      return;
    }
    const std::string address = "http://127.0.0.1 " + std::to_string(port);
    testsupport::WriteFile(Kioslaverc(),
                           "[Proxy Settings]\nNoProxyFor=localhost\nProxyType=1\n"
                           "httpProxy=" +
                               address + "\nhttpsProxy=" + address + "\nftpProxy=" + address +
                               "\n");
  }

  std::unique_ptr<system::DesktopProxyBackend> Backend() const {
    if (GetParam() == Desktop::kGnome) return std::make_unique<system::GnomeProxyBackend>();
    const QString tool = testsupport::KdeConfigTool(QStringLiteral("write"));
    EXPECT_FALSE(tool.isEmpty())
        << testsupport::KdeConfigToolMissing(QStringLiteral("write")).toStdString();
    return std::make_unique<system::KdeProxyBackend>(tool,
                                                     system::KdeProxyBackend::ConfigFilePath());
  }

  // Where a browser that reads the desktop sends HTTPS now, "host:port".
  std::string HttpsRoute() const {
    if (GetParam() == Desktop::kGnome) {
      if (testsupport::GnomeBool("org.gnome.system.proxy", "use-same-proxy")) {
        return "(same as HTTP)";
      }
      return testsupport::GnomeString("org.gnome.system.proxy.https", "host") + ":" +
             std::to_string(testsupport::GnomeInt("org.gnome.system.proxy.https", "port"));
    }
    std::string value =
        system::kde_config::ReadGroup(QString::fromStdString(Kioslaverc()), "Proxy Settings")
            .at("httpsProxy");
    value.erase(0, std::string("http://").size());
    value[value.find(' ')] = ':';
    return value;
  }

  QString store_path_ =
      QString::fromStdString((testsupport::Root() / "store/Clipwarden.conf").string());
};

TEST_P(BehindAProxy, HttpsKeepsItsRoute_TheLoginIsNoVideo_AndThePreviewAsksTheProxy) {
  LoginProxy parent;
  const std::string video(kVideoBytes, 'v');
  LoopbackOrigin origin(
      LoopbackOrigin::Replying("HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nContent-Length: " +
                               std::to_string(kVideoBytes) + "\r\n\r\n" + video));
  LoopbackOrigin far_end([](int fd) {
    const std::string got = testsupport::ReadAtLeast(fd, 4, 5s);
    testsupport::WriteAll(fd, "re:" + got);
  });
  ASSERT_TRUE(OnlyTheParentReaches(origin.Port(), far_end.Port())) << "needs nft (Debian nftables)";
  EXPECT_FALSE(SocketClient(origin.Port()).Connected()) << "the origin is reachable directly";
  EXPECT_FALSE(SocketClient(far_end.Port()).Connected()) << "the far end is reachable directly";
  NameTheProxyByHand(parent.Port());

  system::SettingsStore store(store_path_);
  std::vector<std::unique_ptr<system::DesktopProxyBackend>> backends;
  backends.push_back(Backend());
  const system::ProxyValues before = backends.front()->ReadValues();
  system::SystemProxyRedirector redirector(store, std::move(backends));
  proxy::TIdHTTPProxyServer server;
  capture::VideoCatalogue catalogue;
  server.OnHTTPResponse = capture::VideoSniffer(catalogue);
  system::AppSettings settings;
  settings.proxy_port = testsupport::UnusedPort();
  system::CaptureSession session(server, redirector, settings, "");
  const system::CaptureStartResult started = session.StartCapture();
  ASSERT_TRUE(started.ok) << started.error_text;
  const std::string parent_address = "127.0.0.1:" + std::to_string(parent.Port());
  EXPECT_EQ(started.parent_proxy, parent_address);

  // HTTPS still goes to the user's proxy, and a tunnel opens through it.
  ASSERT_EQ(HttpsRoute(), parent_address);
  const std::string target = "127.0.0.1:" + std::to_string(far_end.Port());
  {
    SocketClient browser(parent.Port());
    browser.Send("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n" +
                 std::string(kLogin) + "\r\n");
    const std::string answer = testsupport::ReadAtLeast(browser.Fd(), 12, 10s);
    // tinyproxy answers in HTTP/1.0 (Debian 12) or HTTP/1.1 (Debian 13).
    EXPECT_TRUE(answer.starts_with("HTTP/1.") && answer.compare(8, 5, " 200 ") == 0) << answer;
    browser.Send("ping");
    EXPECT_NE((answer + testsupport::ReadAtLeast(browser.Fd(), 7, 10s)).find("\r\n\r\nre:ping"),
              std::string::npos);
  }

  // Plain HTTP comes here: first the proxy's 407, then the login.
  const std::string url = "http://127.0.0.1:" + std::to_string(origin.Port()) + "/media/clip.flv";
  const std::string request = "GET " + url + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  {
    SocketClient browser(server.DefaultPort());
    browser.Send(request + "\r\n");
    EXPECT_TRUE(browser.ReadUntilClose().starts_with("HTTP/1.0 407 "));
  }
  EXPECT_EQ(catalogue.Count(), 0u) << "the proxy's own answer is no video";
  for (int i = 0; i < 2; ++i) {
    SocketClient browser(server.DefaultPort());
    browser.Send(request + std::string(kLogin) + "\r\n");
    const std::string answer = browser.ReadUntilClose();
    EXPECT_TRUE(answer.ends_with("\r\n\r\n" + video)) << answer.substr(0, 200);
  }
  ASSERT_EQ(catalogue.Count(), 1u);
  EXPECT_EQ(catalogue.EntryAt(0).url_text, url + "\r\n");
  EXPECT_EQ(catalogue.EntryAt(0).size_text, "215.55KB");

  // The preview goes the browser's way, to the proxy, which wants a login.
  EXPECT_EQ(PreviewRoute(server.Parent, QString::fromStdString(url)),
            QString::fromStdString("http://" + parent_address));
  {
    ui::TShockwaveFlashEx player;
    ui::FlashPreview preview(player);
    player.SetRoute(
        [&](const QString& video_url) { return PreviewRoute(server.Parent, video_url); });
    player.resize(160, 120);
    player.show();
    const std::size_t logged_before = parent.Log().size();
    preview.SelectItem(catalogue.EntryAt(0).url_text);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player.StatusText().isEmpty(); }, 20000));
    EXPECT_TRUE(player.StatusText().contains(QStringLiteral("proxy asks for a login")))
        << player.StatusText().toStdString();
    EXPECT_NE(parent.Log().find("/media/clip.flv", logged_before), std::string::npos)
        << "the player's request did not reach the proxy";
  }

  session.StopCapture();
  EXPECT_EQ(Backend()->ReadValues(), before);
}

INSTANTIATE_TEST_SUITE_P(Desktops, BehindAProxy, ::testing::Values(Desktop::kGnome, Desktop::kKde),
                         [](const ::testing::TestParamInfo<Desktop>& desktop) {
                           return ::testing::PrintToString(desktop.param);
                         });

// The whole program runs in the private network, on a desktop of its own
// with GSettings in a key file.
const testsupport::MainSteps kPrivateNetwork{{.before_start = [] {
  testsupport::EnterPrivateNetworkBeforeTests({}, private_network_unavailable);
  testsupport::IsolateDesktop("clipwarden-behind-a-proxy");
  ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
}}};

}  // namespace
}  // namespace clipwarden::app
