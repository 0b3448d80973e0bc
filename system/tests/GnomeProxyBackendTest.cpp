#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "system/GnomeProxyBackend.h"
#include "testsupport/qt/GnomeSettings.h"

namespace clipwarden::system {
namespace {

using namespace testsupport;

class GnomeProxyBackendTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetGnomeProxy(); }
};

TEST_F(GnomeProxyBackendTest, PresentOnlyWithTheSchemasAndAChosenBackend) {
  EXPECT_FALSE(GnomeProxyBackend::SchemasInstalled(nullptr));
  EXPECT_TRUE(GnomeProxyBackend::SchemasInstalled(g_settings_schema_source_get_default()));
  // The tests choose GSETTINGS_BACKEND=memory explicitly.
  EXPECT_TRUE(GnomeProxyBackend::IsPresent());
}

TEST_F(GnomeProxyBackendTest, SwitchOn_NamesTheLocalProxyForHttpOnly) {
  SetUsersManualProxy();
  GnomeProxyBackend backend;
  EXPECT_FALSE(backend.PointsAt(16888));
  backend.SwitchOn(16888, {});

  EXPECT_EQ(GnomeString("org.gnome.system.proxy", "mode"), "manual");
  EXPECT_FALSE(GnomeBool("org.gnome.system.proxy", "use-same-proxy"));
  EXPECT_EQ(GnomeString("org.gnome.system.proxy.http", "host"), "127.0.0.1");
  EXPECT_EQ(GnomeInt("org.gnome.system.proxy.http", "port"), 16888);
  for (const char* other : {"org.gnome.system.proxy.https", "org.gnome.system.proxy.ftp",
                            "org.gnome.system.proxy.socks"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(GnomeString(other, "host"), "");
    EXPECT_EQ(GnomeInt(other, "port"), 0);
  }
  EXPECT_TRUE(backend.PointsAt(16888));
  EXPECT_FALSE(backend.PointsAt(16889));
}

void SetHostAndPort(const char* schema, const char* host, int port) {
  GSettings* settings = g_settings_new(schema);
  g_settings_set_string(settings, "host", host);
  g_settings_set_int(settings, "port", port);
  g_object_unref(settings);
}

// Where the user named proxies by hand, only plain HTTP is pointed here:
// HTTPS, FTP and SOCKS keep their routes, and the proxy that "use-same-proxy"
// gave every protocol is written out for HTTPS and FTP, since that key turns
// off. Without a manual setting the other protocols go direct as before.
// Restoring brings every key back exactly, unset keys included.
TEST_F(GnomeProxyBackendTest, SwitchOn_KeepsTheOtherRoutesOfAManualSetting) {
  using Route = std::pair<std::string, int>;
  const struct {
    const char* name;
    std::function<void()> users_setting;
    Route https, ftp, socks;
  } cases[] = {
      {"manual, same proxy for all",
       [] { SetUsersManualProxy(); },
       {"proxy.corp", 3128},
       {"proxy.corp", 3128},
       {"", 0}},
      {"manual, one proxy each",
       [] {
         SetUsersManualProxy();
         GSettings* proxy = g_settings_new("org.gnome.system.proxy");
         g_settings_set_boolean(proxy, "use-same-proxy", FALSE);
         g_object_unref(proxy);
         SetHostAndPort("org.gnome.system.proxy.https", "secure.corp", 3129);
         SetHostAndPort("org.gnome.system.proxy.socks", "socks.corp", 1080);
       },
       {"secure.corp", 3129},
       {"", 0},
       {"socks.corp", 1080}},
      {"no proxy, hosts left from earlier",
       [] {
         SetHostAndPort("org.gnome.system.proxy.https", "secure.corp", 3129);
         SetHostAndPort("org.gnome.system.proxy.ftp", "ftp.corp", 2121);
       },
       {"", 0},
       {"", 0},
       {"", 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetGnomeProxy();
    c.users_setting();
    g_settings_sync();
    GnomeProxyBackend backend;
    const ProxyValues before = backend.ReadValues();
    backend.SwitchOn(16888, before);
    EXPECT_EQ(GnomeString("org.gnome.system.proxy", "mode"), "manual");
    EXPECT_FALSE(GnomeBool("org.gnome.system.proxy", "use-same-proxy"));
    EXPECT_EQ(GnomeString("org.gnome.system.proxy.http", "host"), "127.0.0.1");
    EXPECT_EQ(GnomeInt("org.gnome.system.proxy.http", "port"), 16888);
    const auto route = [](const char* schema) {
      return Route{GnomeString(schema, "host"), GnomeInt(schema, "port")};
    };
    EXPECT_EQ(route("org.gnome.system.proxy.https"), c.https);
    EXPECT_EQ(route("org.gnome.system.proxy.ftp"), c.ftp);
    EXPECT_EQ(route("org.gnome.system.proxy.socks"), c.socks);
    EXPECT_TRUE(backend.PointsAt(16888));
    backend.Restore(before);
    EXPECT_EQ(backend.ReadValues(), before);
  }
}

// What GIO's own resolver (the one GIO clients such as browsers built on it
// use) answers for a plain http address.
std::string ResolvedProxyFor(const char* uri) {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  GError* error = nullptr;
  gchar** proxies = g_proxy_resolver_lookup(g_proxy_resolver_get_default(), uri, nullptr, &error);
  if (proxies == nullptr) {
    std::string message = error->message;
    g_error_free(error);
    return "error: " + message;
  }
  std::string first = proxies[0] != nullptr ? proxies[0] : "";
  g_strfreev(proxies);
  return first;
}

TEST_F(GnomeProxyBackendTest, GiosProxyResolverFollowsTheSwitch) {
  // Needs GIO's GNOME proxy resolver (Debian glib-networking); without it
  // every address resolves to direct://.
  EXPECT_EQ(ResolvedProxyFor("http://example.com/"), "direct://");
  GnomeProxyBackend backend;
  backend.SwitchOn(4464, {});
  EXPECT_EQ(ResolvedProxyFor("http://example.com/"), "http://127.0.0.1:4464");
  backend.SwitchOff();
  EXPECT_EQ(ResolvedProxyFor("http://example.com/"), "direct://");
}

TEST_F(GnomeProxyBackendTest, ReadValues_KeepsOnlyTheUsersOwnValuesAndRestoreBringsThemBack) {
  GnomeProxyBackend backend;
  EXPECT_TRUE(backend.ReadValues().empty());
  SetUsersManualProxy();
  const ProxyValues users = backend.ReadValues();
  EXPECT_EQ(users, (ProxyValues{{"mode", "'manual'"},
                                {"use-same-proxy", "true"},
                                {"http.host", "'proxy.corp'"},
                                {"http.port", "3128"}}));

  backend.SwitchOn(16888, {});
  ProxyValues damaged = users;
  damaged["http.port"] = "99999";  // outside the key's range: taken as never set
  backend.Restore(damaged);
  EXPECT_EQ(GnomeString("org.gnome.system.proxy", "mode"), "manual");
  EXPECT_EQ(GnomeString("org.gnome.system.proxy.http", "host"), "proxy.corp");
  EXPECT_EQ(GnomeInt("org.gnome.system.proxy.http", "port"), 8080);

  backend.Restore(users);
  EXPECT_EQ(backend.ReadValues(), users);
}

}  // namespace
}  // namespace clipwarden::system
