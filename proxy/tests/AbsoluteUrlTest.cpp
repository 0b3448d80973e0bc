#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "proxy/AbsoluteUrl.h"

namespace clipwarden::proxy {
namespace {

// One URL and its split; `scheme` null when the URL is refused.
struct UrlCase {
  const char* name;
  std::string text;
  const char* scheme = nullptr;
  const char* host = "";
  std::uint16_t port = 0;
  const char* target = "";
};

void PrintTo(const UrlCase& c, std::ostream* out) { *out << c.name << ": \"" << c.text << '"'; }

class SplitAbsoluteUrlTest : public testing::TestWithParam<UrlCase> {};

TEST_P(SplitAbsoluteUrlTest, SplitsOrRefuses) {
  const UrlCase& c = GetParam();
  const std::optional<AbsoluteUrl> url = SplitAbsoluteUrl(c.text);
  if (c.scheme == nullptr) {
    EXPECT_FALSE(url.has_value()) << "host " << url->host << ", port " << url->port;
    return;
  }
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme, c.scheme);
  EXPECT_EQ(url->host, c.host);
  EXPECT_EQ(url->port, c.port);
  EXPECT_EQ(url->target, c.target);
}

INSTANTIATE_TEST_SUITE_P(
    Accepted, SplitAbsoluteUrlTest,
    testing::Values(
        UrlCase{"http", "http://video.example/clip.flv?id=7", "http", "video.example", 80,
                "/clip.flv?id=7"},
        UrlCase{"https default port", "https://video.example/a/b.mp4", "https", "video.example",
                443, "/a/b.mp4"},
        UrlCase{"port named", "http://video.example:8080/a", "http", "video.example", 8080, "/a"},
        UrlCase{"https on port 80", "https://video.example:80/", "https", "video.example", 80, "/"},
        UrlCase{"leading zeros", "http://h:0080/", "http", "h", 80, "/"},
        UrlCase{"empty port is the default", "http://h:/x", "http", "h", 80, "/x"},
        UrlCase{"scheme in capitals", "HTTPS://Video.Example/", "https", "Video.Example", 443, "/"},
        UrlCase{"no path", "http://h", "http", "h", 80, "/"},
        UrlCase{"query without path", "http://h?x=1/2", "http", "h", 80, "/?x=1/2"},
        UrlCase{"lone question mark", "http://h/a?", "http", "h", 80, "/a"},
        UrlCase{"fragment cut", "http://h/a?b#c/d", "http", "h", 80, "/a?b"},
        UrlCase{"fragment after host", "http://h#top", "http", "h", 80, "/"},
        UrlCase{"backslash as slash", "http://h\\a\\b", "http", "h", 80, "/a/b"},
        UrlCase{"IPv4", "http://127.0.0.1:3128/x", "http", "127.0.0.1", 3128, "/x"},
        UrlCase{"IPv6", "http://[::1]:8080/x", "http", "::1", 8080, "/x"},
        UrlCase{"IPv6 default port", "https://[2001:db8::7]/", "https", "2001:db8::7", 443, "/"},
        UrlCase{"userinfo dropped", "http://user:secret@h:81/p", "http", "h", 81, "/p"},
        UrlCase{"empty userinfo dropped", "http://@h/p", "http", "h", 80, "/p"},
        UrlCase{"userinfo before IPv6", "http://u@[::1]/", "http", "::1", 80, "/"},
        UrlCase{"another URL in the query", "http://h/p?u=ftp://x:1@y", "http", "h", 80,
                "/p?u=ftp://x:1@y"},
        UrlCase{"percent escapes kept", "http://h/a%20b", "http", "h", 80, "/a%20b"}));

INSTANTIATE_TEST_SUITE_P(
    Refused, SplitAbsoluteUrlTest,
    testing::Values(
        UrlCase{"port with letters", "http://h:80abc/"}, UrlCase{"port 0", "http://h:0/"},
        UrlCase{"port too large", "http://h:65536/"}, UrlCase{"port signed", "http://h:+80/"},
        UrlCase{"port in hexadecimal", "http://h:$50/"}, UrlCase{"second colon", "http://h:80:81/"},
        UrlCase{"missing host", "http:///path"}, UrlCase{"port without host", "http://:80/"},
        UrlCase{"host only userinfo", "http://u@/"}, UrlCase{"two at signs", "http://a@b@c/"},
        UrlCase{"IPv6 without brackets", "http://::1/"}, UrlCase{"IPv6 unclosed", "http://[::1/"},
        UrlCase{"IPv6 not an address", "http://[h]/"},
        UrlCase{"text before bracket", "http://x[::1]/"},
        UrlCase{"text after bracket", "http://[::1]x:80/"},
        UrlCase{"IPv6 zone", "http://[fe80::1%25eth0]/"},
        UrlCase{"IPv6 bad port", "http://[::1]:99999/"},
        UrlCase{"bracket in a name", "http://a]b/"}, UrlCase{"ftp", "ftp://h/file"},
        UrlCase{"no scheme", "//h/path"}, UrlCase{"relative", "/path?u=http://h/"},
        UrlCase{"scheme missing slashes", "http:h/x"}, UrlCase{"empty", ""},
        UrlCase{"blank in path", "http://h/a b"}, UrlCase{"blank in host", "http://h x/"},
        UrlCase{"tab", "http://h/\t"}, UrlCase{"line end", "http://h/\r\n"},
        UrlCase{"NUL", std::string("http://h/\0x", 11)}, UrlCase{"DEL", "http://h/\x7F"}));

}  // namespace
}  // namespace clipwarden::proxy
