#include <gtest/gtest.h>

#include "app/PreviewRoute.h"

namespace clipwarden::app {
namespace {

// The preview and a save go where the browser's request went: through the
// parent where it serves the host and port, else direct (an empty route).
TEST(PreviewRoute, ThroughTheParentUnlessTheHostIsIgnored) {
  const proxy::ParentProxy corp{
      "proxy.corp", 3128, {"localhost", ".intranet", "media.example:8080"}};
  const struct {
    const char* name;
    proxy::ParentProxy parent;
    const char* url;
    const char* route;
  } cases[] = {
      {"no parent", {}, "http://video.example/clip.flv", ""},
      {"served", corp, "http://video.example/clip.flv", "http://proxy.corp:3128"},
      {"served, port named", corp, "http://video.example:8080/clip.flv", "http://proxy.corp:3128"},
      {"ignored name", corp, "http://wiki.intranet/clip.flv", ""},
      {"ignored only on its port", corp, "http://media.example:8080/a.flv", ""},
      {"other port of that host", corp, "http://media.example/a.flv", "http://proxy.corp:3128"},
      {"IPv6 parent", {"::1", 3128, {}}, "http://video.example/clip.flv", "http://[::1]:3128"},
      {"not a web address", corp, "no address at all", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PreviewRoute(c.parent, QString::fromLatin1(c.url)).toStdString(), c.route);
    // A save of the same video goes the same way.
    const save::SaveRoute save = SaveRouteFor(c.parent, QString::fromLatin1(c.url));
    EXPECT_EQ(save.IsDirect(), std::string(c.route).empty());
    if (!save.IsDirect()) {
      EXPECT_EQ(save.Host(), c.parent.host);
      EXPECT_EQ(save.Port(), c.parent.port);
      EXPECT_EQ(save.ProxyOption(), std::string(c.route) + "/");
    }
  }
}

}  // namespace
}  // namespace clipwarden::app
