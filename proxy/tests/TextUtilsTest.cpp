#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string_view>

#include "proxy/TextUtils.h"

namespace clipwarden::proxy {
namespace {

constexpr std::int64_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();

struct IntegerCase {
  std::string_view text;
  std::optional<std::int64_t> expected;  // nullopt: not a number of that width
};

void PrintTo(const IntegerCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

// Texts read the same at both widths: everything here fits in 32 bits or
// fails for reasons other than range.
constexpr IntegerCase kAnyWidthCases[] = {
    {"0", 0},
    {"-0", 0},
    {"42", 42},
    {"+42", 42},
    {"-42", -42},
    {"0081", 81},
    {"00000000000000000000000042", 42},
    {"   7", 7},
    {" -7", -7},
    {" +$a", 10},
    // Hexadecimal prefixes, digits in either case.
    {"$ff", 255},
    {"$FF", 255},
    {"xA", 10},
    {"X1f", 31},
    {"0x10", 16},
    {"0X10", 16},
    {"-$10", -16},
    {"+0xFf", 255},
    {"$0", 0},
    // Nothing to read.
    {"", std::nullopt},
    {"   ", std::nullopt},
    {"-", std::nullopt},
    {"+", std::nullopt},
    {"$", std::nullopt},
    {"x", std::nullopt},
    {"X", std::nullopt},
    {"0x", std::nullopt},
    {"0X", std::nullopt},
    {"-$", std::nullopt},
    // Anything besides the number fails, trailing blanks included.
    {"7 ", std::nullopt},
    {" 7 ", std::nullopt},
    {"7\t", std::nullopt},
    {"1 2", std::nullopt},
    {"- 1", std::nullopt},
    {"--1", std::nullopt},
    {"+-1", std::nullopt},
    {"1.5", std::nullopt},
    {"1e3", std::nullopt},
    {"12a", std::nullopt},
    {"0x1g", std::nullopt},
    {"$-1", std::nullopt},
    {"0x-1", std::nullopt},
    {"$$1", std::nullopt},
    {"$0x1", std::nullopt},
    {"0xx1", std::nullopt},
    {"0$1", std::nullopt},
    {"1-", std::nullopt},
    {"\xB9", std::nullopt},
    {"99999999999999999999999999999999", std::nullopt},
    {"$FFFFFFFFFFFFFFFFFFFFFFFF", std::nullopt},
};

class ParseIntegerAnyWidthTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(ParseIntegerAnyWidthTest, ReadsSameAt32And64Bits) {
  EXPECT_EQ(ParseInteger(GetParam().text, 32), GetParam().expected);
  EXPECT_EQ(ParseInteger(GetParam().text, 64), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, ParseIntegerAnyWidthTest, ::testing::ValuesIn(kAnyWidthCases));

constexpr IntegerCase k32BitCases[] = {
    {"2147483647", kMax32},        {"+2147483647", kMax32},
    {"2147483648", std::nullopt},  {"-2147483648", kMin32},
    {"-2147483649", std::nullopt}, {"$7FFFFFFF", kMax32},
    {"$80000000", std::nullopt},   {"0xFFFFFFFF", std::nullopt},
    {"-$80000000", kMin32},        {"-0x80000001", std::nullopt},
    {"4294967296", std::nullopt},  {"9223372036854775807", std::nullopt},
};

class ParseInteger32Test : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(ParseInteger32Test, KeepsToSigned32BitRange) {
  EXPECT_EQ(ParseInteger(GetParam().text, 32), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Limits, ParseInteger32Test, ::testing::ValuesIn(k32BitCases));

constexpr IntegerCase k64BitCases[] = {
    {"2147483648", 2147483648},
    {"-2147483649", -2147483649},
    {"$FFFFFFFF", 4294967295},
    {"9223372036854775807", kMax64},
    {"9223372036854775808", std::nullopt},
    {"-9223372036854775808", kMin64},
    {"-9223372036854775809", std::nullopt},
    {"$7FFFFFFFFFFFFFFF", kMax64},
    {"$8000000000000000", std::nullopt},
    {"0xFFFFFFFFFFFFFFFF", std::nullopt},
    {"-0x8000000000000000", kMin64},
    {"-X8000000000000001", std::nullopt},
    // Would wrap an unsigned 64-bit accumulator to a small number.
    {"18446744073709551616", std::nullopt},
    {"18446744073709551617", std::nullopt},
    {"$10000000000000001", std::nullopt},
};

class ParseInteger64Test : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(ParseInteger64Test, KeepsToSigned64BitRange) {
  EXPECT_EQ(ParseInteger(GetParam().text, 64), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Limits, ParseInteger64Test, ::testing::ValuesIn(k64BitCases));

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

}  // namespace
}  // namespace clipwarden::proxy
