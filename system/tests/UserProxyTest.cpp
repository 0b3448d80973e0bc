#include <gtest/gtest.h>

#include "system/UserProxy.h"

namespace clipwarden::system {
namespace {

TEST(UserProxyTest, ParseProxyAddress_KeepsHostAndPortAndDropsCredentials) {
  const struct {
    const char* text;
    const char* expected;  // "host port", or "" for nothing
  } cases[] = {
      {"proxy.corp", "proxy.corp 8080"},
      {"proxy.corp:3128", "proxy.corp 3128"},
      {"http://proxy.corp 3128", "proxy.corp 3128"},
      {"http://user:secret@proxy.corp 3128", "proxy.corp 3128"},
      {"http://user:p@ss@proxy.corp:3128/", "proxy.corp 3128"},
      {"user@proxy.corp", "proxy.corp 8080"},
      {" http://proxy.corp:3128/path ", "proxy.corp 3128"},
      {"http://[fd00::1]:3128", "fd00::1 3128"},
      {"[fd00::1]", "fd00::1 8080"},
      {"fd00::1", "fd00::1 8080"},
      {"http://proxy.corp:notaport", "proxy.corp 8080"},
      {"", ""},
      {"http://", ""},
      {"user:secret@", ""},
      {"[fd00::1", ""},
  };
  for (const auto& c : cases) {
    const std::optional<HostPort> address = ParseProxyAddress(c.text, 8080);
    const std::string got = address ? address->host + " " + std::to_string(address->port) : "";
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

TEST(UserProxyTest, ChooseParentProxy_TakesTheFirstManualProxyThatIsNotThisProgram) {
  using Mode = UserProxy::Mode;
  const UserProxy direct;
  const UserProxy script{Mode::kNotFollowed, "", 0, {}};
  const UserProxy corp{Mode::kManual, "proxy.corp", 3128, {"localhost"}};
  const UserProxy ours{Mode::kManual, "127.0.0.1", 16888, {}};
  const UserProxy ours_by_name{Mode::kManual, "LOCALHOST", 16888, {}};
  const UserProxy local_other{Mode::kManual, "127.0.0.1", 3128, {}};  // cntlm, say
  const UserProxy no_port{Mode::kManual, "proxy.corp", 0, {}};
  const struct {
    const char* name;
    std::vector<UserProxy> settings;
    std::string parent;
    bool not_followed;
  } cases[] = {
      {"nothing", {}, "", false},
      {"direct", {direct}, "", false},
      {"script", {script}, "", true},
      {"manual", {corp}, "proxy.corp:3128", false},
      {"script on one desktop, manual on the other", {script, corp}, "proxy.corp:3128", false},
      {"this program itself", {ours, ours_by_name}, "", false},
      {"another proxy on this machine", {local_other}, "127.0.0.1:3128", false},
      {"manual without a port", {no_port}, "", false},
  };
  for (const auto& c : cases) {
    const ParentProxyChoice choice = ChooseParentProxy(c.settings, 16888);
    EXPECT_EQ(choice.parent.IsSet() ? choice.parent.Address() : "", c.parent) << c.name;
    EXPECT_EQ(choice.not_followed, c.not_followed) << c.name;
  }
  EXPECT_EQ(ChooseParentProxy({corp}, 16888).parent.ignore_hosts,
            std::vector<std::string>{"localhost"});
}

}  // namespace
}  // namespace clipwarden::system
