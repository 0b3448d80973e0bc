#include <gtest/gtest.h>

#include "proxy/TIdCommandHandler.h"

namespace clipwarden::proxy {
namespace {

struct MatchCase {
  const char* line;
  bool matches;
  const char* param_text;
};

TEST(TIdCommandHandlerTest, MatchLine_AcceptsTheWordAloneOrFollowedByItsDelimiter) {
  TIdCommandHandler handler;
  handler.Command = "GET";
  const MatchCase cases[] = {
      {"GET http://host/ HTTP/1.1", true, "http://host/ HTTP/1.1"},
      {"get http://host/ HTTP/1.1", true, "http://host/ HTTP/1.1"},
      {"GET", true, ""},
      {"gEt", true, ""},
      {"GET ", true, ""},
      {"GET  two", true, " two"},
      {"GETX http://host/ HTTP/1.1", false, ""},
      {"GET\thttp://host/", false, ""},
      {"GE", false, ""},
      {" GET x", false, ""},
  };
  for (const MatchCase& c : cases) {
    std::string params = "unchanged";
    EXPECT_EQ(handler.MatchLine(c.line, params), c.matches) << c.line;
    if (c.matches) {
      EXPECT_EQ(params, c.param_text) << c.line;
    }
  }
}

TEST(TIdCommandHandlerTest, SplitParams_DropsEmptyPiecesAndKeepsTabs) {
  const struct {
    const char* text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"http://host/  HTTP/1.1", {"http://host/", "HTTP/1.1"}},
      {" http://host/   HTTP/1.1 ", {"http://host/", "HTTP/1.1"}},
      {"", {}},
      {"   ", {}},
      {"a\tb c", {"a\tb", "c"}},
      {"one", {"one"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitParams(c.text, ' '), c.pieces) << c.text;
}

TEST(TIdCommandHandlerTest, FormattedReply_FollowsTheNumberedReplyForm) {
  EXPECT_EQ((TIdReply{"", {}}).FormattedReply(), "");
  EXPECT_EQ((TIdReply{"", {"a", "b"}}).FormattedReply(), "a\r\nb\r\n");
  EXPECT_EQ((TIdReply{"200", {}}).FormattedReply(), "200\r\n");
  EXPECT_EQ((TIdReply{"400", {"OPTIONS * HTTP/1.1"}}).FormattedReply(),
            "400 OPTIONS * HTTP/1.1\r\n");
  EXPECT_EQ((TIdReply{"100", {"one", "two", "three"}}).FormattedReply(),
            "100-one\r\n100-two\r\n100 three\r\n");
}

TEST(TIdCommandHandlerTest, FormattedDotBlock_StuffsLeadingDotsAndEndsWithADot) {
  EXPECT_EQ(FormattedDotBlock({}), ".\r\n");
  EXPECT_EQ(FormattedDotBlock({"GET", "", ".hidden", "..two"}),
            "GET\r\n\r\n..hidden\r\n...two\r\n.\r\n");
}

}  // namespace
}  // namespace clipwarden::proxy
