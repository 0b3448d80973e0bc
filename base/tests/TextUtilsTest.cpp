#include <gtest/gtest.h>

#include <ostream>
#include <string_view>

#include "base/TextUtils.h"

namespace clipwarden::base {
namespace {

struct TrimCase {
  std::string_view text;
  std::string_view left;
  std::string_view right;
  std::string_view both;
};

void PrintTo(const TrimCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

// Every code up to 32 is trimmed; DEL and bytes above 0x7F are text.
constexpr TrimCase kTrimCases[] = {
    {"", "", "", ""},
    {" \t\r\n", "", "", ""},
    {"a", "a", "a", "a"},
    {"  a b  ", "a b  ", "  a b", "a b"},
    {"\t\x01 42 \r\n\x1F", "42 \r\n\x1F", "\t\x01 42", "42"},
    {std::string_view("\0x\0", 3), std::string_view("x\0", 2), std::string_view("\0x", 2), "x"},
    {"\x7F", "\x7F", "\x7F", "\x7F"},
    {" \xA0x\xFF ", "\xA0x\xFF ", " \xA0x\xFF", "\xA0x\xFF"},
    {"!a!", "!a!", "!a!", "!a!"},
};

class TrimTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimTest, RemovesCodesUpTo32AtEachEnd) {
  EXPECT_EQ(TrimLeft(GetParam().text), GetParam().left);
  EXPECT_EQ(TrimRight(GetParam().text), GetParam().right);
  EXPECT_EQ(Trim(GetParam().text), GetParam().both);
}

INSTANTIATE_TEST_SUITE_P(Texts, TrimTest, ::testing::ValuesIn(kTrimCases));

TEST(AsciiCaseTest, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(AsciiLower("Video/X-FLV; A=Z@[`{"), "video/x-flv; a=z@[`{");
  EXPECT_EQ(AsciiLower("\xC4\xD6\xDC"), "\xC4\xD6\xDC");

  struct {
    std::string_view a;
    std::string_view b;
    bool equal;
  } const cases[] = {
      {"Content-Length", "content-length", true},
      {"CONTENT-TYPE", "Content-Type", true},
      {"", "", true},
      {"Content-Length", "Content-Length ", false},
      {"Content-Length", "Content-Lengt", false},
      {"\xC4", "\xE4", false},
      {"@", "`", false},
      {"[", "{", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(EqualsIgnoringAsciiCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

TEST(QuotedTextTest, KeepsTheMessageOneLineWhateverWasTyped) {
  EXPECT_EQ(QuotedText(""), "\"\"");
  EXPECT_EQ(QuotedText("proxy.corp"), "\"proxy.corp\"");
  EXPECT_EQ(QuotedText("say \"hi\" C:\\x"), "\"say \\\"hi\\\" C:\\\\x\"");
  EXPECT_EQ(QuotedText(std::string_view("a\nb\r\0\x1b\x7f", 7)), "\"a\\x0ab\\x0d\\x00\\x1b\\x7f\"");
  // Bytes above 0x7F (UTF-8 text) are kept as they are.
  EXPECT_EQ(QuotedText("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
}

}  // namespace
}  // namespace clipwarden::base
