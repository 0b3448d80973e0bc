#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "proxy/TIdURI.h"

namespace clipwarden::proxy {
namespace {

using enum TIdIPVersion;

// One target and every part it must split into. `uri` is null when URI must
// equal the text as given.
struct SplitCase {
  const char* text;
  const char* path_with_params;
  const char* protocol = "";
  const char* user_name = "";
  const char* password = "";
  const char* host = "";
  const char* port = "";
  const char* path = "";
  const char* document = "";
  const char* params = "";
  const char* bookmark = "";
  TIdIPVersion ip_version = Id_IPv4;
  const char* uri = nullptr;
};

void PrintTo(const SplitCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

void ExpectSplit(const TIdURI& uri, const SplitCase& c) {
  EXPECT_EQ(uri.URI, c.uri ? c.uri : c.text);
  EXPECT_EQ(uri.Protocol, c.protocol);
  EXPECT_EQ(uri.UserName, c.user_name);
  EXPECT_EQ(uri.Password, c.password);
  EXPECT_EQ(uri.Host, c.host);
  EXPECT_EQ(uri.Port, c.port);
  EXPECT_EQ(uri.Path, c.path);
  EXPECT_EQ(uri.Document, c.document);
  EXPECT_EQ(uri.Params, c.params);
  EXPECT_EQ(uri.Bookmark, c.bookmark);
  EXPECT_EQ(uri.IPVersion, c.ip_version);
  EXPECT_EQ(uri.PathWithParams(), c.path_with_params);
}

class TIdURISplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(TIdURISplitTest, ConstructorSplitsTextIntoParts) {
  ExpectSplit(TIdURI(GetParam().text), GetParam());
}

// A second parse on a used object must give the same split as a fresh one.
TEST_P(TIdURISplitTest, ParseAfterEarlierParseKeepsNothingOfIt) {
  TIdURI uri("ftp://old:secret@[fe80::1]:21/old/dir/f.txt?a=1#b\\c");
  uri.Parse(GetParam().text);
  ExpectSplit(uri, GetParam());
}

// Absolute targets as browsers send them to a proxy.
INSTANTIATE_TEST_SUITE_P(
    AbsoluteTargets, TIdURISplitTest,
    ::testing::Values(SplitCase{.text = "http://host:8080/dir/clip.flv?id=7&t=0#top",
                                .path_with_params = "/dir/clip.flv?id=7&t=0#top",
                                .protocol = "http",
                                .host = "host",
                                .port = "8080",
                                .path = "/dir/",
                                .document = "clip.flv",
                                .params = "id=7&t=0#top"},
                      SplitCase{.text = "http://host/dir/clip.flv#top",
                                .path_with_params = "/dir/clip.flv",
                                .protocol = "http",
                                .host = "host",
                                .path = "/dir/",
                                .document = "clip.flv",
                                .bookmark = "top"},
                      SplitCase{.text = "http://host",
                                .path_with_params = "/",
                                .protocol = "http",
                                .host = "host",
                                .path = "/"},
                      SplitCase{.text = "http://host:8080",
                                .path_with_params = "/",
                                .protocol = "http",
                                .host = "host",
                                .port = "8080",
                                .path = "/"},
                      SplitCase{.text = "http://host?id=7",
                                .path_with_params = "/?id=7",
                                .protocol = "http",
                                .host = "host",
                                .path = "/",
                                .params = "id=7"},
                      SplitCase{.text = "HTTP://Host:0081/Dir/Clip.FLV",
                                .path_with_params = "/Dir/Clip.FLV",
                                .protocol = "HTTP",
                                .host = "Host",
                                .port = "0081",
                                .path = "/Dir/",
                                .document = "Clip.FLV"},
                      SplitCase{.text = "http://host:80:90/p",
                                .path_with_params = "/p",
                                .protocol = "http",
                                .host = "host",
                                .port = "80:90",
                                .path = "/",
                                .document = "p"},
                      SplitCase{.text = "http:///p",
                                .path_with_params = "/p",
                                .protocol = "http",
                                .path = "/",
                                .document = "p"},
                      SplitCase{.text = "http://h/a/#frag",
                                .path_with_params = "/a/",
                                .protocol = "http",
                                .host = "h",
                                .path = "/a/",
                                .bookmark = "frag"},
                      // "?" with nothing after it adds no "?" to the target sent on.
                      SplitCase{.text = "http://h/a?",
                                .path_with_params = "/a",
                                .protocol = "http",
                                .host = "h",
                                .path = "/",
                                .document = "a"},
                      // A "#" before the "?" is a fragment; one after it stays in the query.
                      SplitCase{.text = "http://h/a#b?c",
                                .path_with_params = "/a?c",
                                .protocol = "http",
                                .host = "h",
                                .path = "/",
                                .document = "a",
                                .params = "c",
                                .bookmark = "b"},
                      // A "/" inside the query never moves the path split.
                      SplitCase{.text = "http://h/p?u=a/b",
                                .path_with_params = "/p?u=a/b",
                                .protocol = "http",
                                .host = "h",
                                .path = "/",
                                .document = "p",
                                .params = "u=a/b"}));

INSTANTIATE_TEST_SUITE_P(UserInformation, TIdURISplitTest,
                         ::testing::Values(SplitCase{.text = "http://user@host/clip.flv",
                                                     .path_with_params = "/clip.flv",
                                                     .protocol = "http",
                                                     .user_name = "user",
                                                     .host = "host",
                                                     .path = "/",
                                                     .document = "clip.flv"},
                                           SplitCase{.text = "http://user:pw:x@host:81/",
                                                     .path_with_params = "/",
                                                     .protocol = "http",
                                                     .user_name = "user",
                                                     .password = "pw:x",
                                                     .host = "host",
                                                     .port = "81",
                                                     .path = "/"},
                                           // No password is kept without a user name.
                                           SplitCase{.text = "http://:pw@host/",
                                                     .path_with_params = "/",
                                                     .protocol = "http",
                                                     .host = "host",
                                                     .path = "/"},
                                           // The first "@" ends the user information.
                                           SplitCase{.text = "http://a@b@host/p",
                                                     .path_with_params = "/p",
                                                     .protocol = "http",
                                                     .user_name = "a",
                                                     .host = "b@host",
                                                     .path = "/",
                                                     .document = "p"}));

INSTANTIATE_TEST_SUITE_P(
    BracketedHosts, TIdURISplitTest,
    ::testing::Values(
        SplitCase{.text = "http://[::1]:8080/v/c.flv",
                  .path_with_params = "/v/c.flv",
                  .protocol = "http",
                  .host = "::1",
                  .port = "8080",
                  .path = "/v/",
                  .document = "c.flv",
                  .ip_version = Id_IPv6},
        SplitCase{.text = "http://[::1]/v",
                  .path_with_params = "/v",
                  .protocol = "http",
                  .host = "::1",
                  .path = "/",
                  .document = "v",
                  .ip_version = Id_IPv6},
        SplitCase{.text = "http://u:p@[::1]",
                  .path_with_params = "/",
                  .protocol = "http",
                  .user_name = "u",
                  .password = "p",
                  .host = "::1",
                  .path = "/",
                  .ip_version = Id_IPv6},
        // Text around the brackets: before "[" is dropped, the port starts after the first ":".
        SplitCase{.text = "http://x[::1]y:80/",
                  .path_with_params = "/",
                  .protocol = "http",
                  .host = "::1",
                  .port = "80",
                  .path = "/",
                  .ip_version = Id_IPv6},
        // Brackets in the wrong order, or unclosed, are no address in brackets.
        SplitCase{.text = "http://]h[:81/",
                  .path_with_params = "/",
                  .protocol = "http",
                  .host = "]h[",
                  .port = "81",
                  .path = "/"},
        SplitCase{.text = "http://[::1:80/",
                  .path_with_params = "/",
                  .protocol = "http",
                  .host = "[",
                  .port = ":1:80",
                  .path = "/"}));

INSTANTIATE_TEST_SUITE_P(
    RelativeTargets, TIdURISplitTest,
    ::testing::Values(
        SplitCase{.text = "", .path_with_params = ""},
        SplitCase{.text = "/dir/clip.flv?id=7",
                  .path_with_params = "/dir/clip.flv?id=7",
                  .path = "/dir/",
                  .document = "clip.flv",
                  .params = "id=7"},
        SplitCase{.text = "clip.flv", .path_with_params = "clip.flv", .document = "clip.flv"},
        SplitCase{.text = "host:443", .path_with_params = "host:443", .document = "host:443"},
        SplitCase{.text = "host:8080/a",
                  .path_with_params = "host:8080/a",
                  .path = "host:8080/",
                  .document = "a"},
        SplitCase{.text = "?q#f", .path_with_params = "?q#f", .params = "q#f"},
        SplitCase{.text = "a#f/g", .path_with_params = "a#f/g", .path = "a#f/", .document = "g"},
        // A "://" in the query makes the whole text split as absolute.
        SplitCase{.text = "/r?u=http://x/y",
                  .path_with_params = "/y",
                  .protocol = "/r?u=http",
                  .host = "x",
                  .path = "/",
                  .document = "y"}));

INSTANTIATE_TEST_SUITE_P(Backslashes, TIdURISplitTest,
                         ::testing::Values(SplitCase{.text = "http://host\\dir\\c.flv",
                                                     .path_with_params = "/dir/c.flv",
                                                     .protocol = "http",
                                                     .host = "host",
                                                     .path = "/dir/",
                                                     .document = "c.flv",
                                                     .uri = "http://host/dir/c.flv"},
                                           SplitCase{.text = "http://h/a?x=\\y",
                                                     .path_with_params = "/a?x=/y",
                                                     .protocol = "http",
                                                     .host = "h",
                                                     .path = "/",
                                                     .document = "a",
                                                     .params = "x=/y",
                                                     .uri = "http://h/a?x=/y"},
                                           SplitCase{.text = "http:\\\\h\\p",
                                                     .path_with_params = "/p",
                                                     .protocol = "http",
                                                     .host = "h",
                                                     .path = "/",
                                                     .document = "p",
                                                     .uri = "http://h/p"}));

// Bytes above 0x7F are characters of their own: one never hides the
// separator that follows it, and none is changed.
INSTANTIATE_TEST_SUITE_P(
    EightBitBytes, TIdURISplitTest,
    ::testing::Values(SplitCase{.text = "http://h\x81:8\xFF/\x81\\\x81/d\xE9.flv?\x81=\xFF#\x81",
                                .path_with_params = "/\x81/\x81/d\xE9.flv?\x81=\xFF#\x81",
                                .protocol = "http",
                                .host = "h\x81",
                                .port = "8\xFF",
                                .path = "/\x81/\x81/",
                                .document = "d\xE9.flv",
                                .params = "\x81=\xFF#\x81",
                                .uri = "http://h\x81:8\xFF/\x81/\x81/d\xE9.flv?\x81=\xFF#\x81"},
                      SplitCase{.text = "\x82@\x82:\x82/\x82#\x82",
                                .path_with_params = "\x82@\x82:\x82/\x82",
                                .path = "\x82@\x82:\x82/",
                                .document = "\x82",
                                .bookmark = "\x82"}));

TEST(TIdURITest, DefaultObjectIsEmptyIPv4) {
  const TIdURI uri;
  ExpectSplit(uri, SplitCase{.text = "", .path_with_params = ""});
}

}  // namespace
}  // namespace clipwarden::proxy
