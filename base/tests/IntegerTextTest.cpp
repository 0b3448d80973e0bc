/*
 * Runs the signed integer reader over three tables: texts that read alike at both widths, then the
 * edges of the 32-bit and the 64-bit range. Each table has its own fixture, which fixes the width
 * its rows are read at. A new row belongs in the first table only if its result does not depend on
 * the width.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string_view>

#include "base/IntegerText.h"

namespace clipwarden::base {
namespace {

// Held in 64 bits even for the 32-bit limits, because ParseInteger returns std::int64_t at both
// widths.
constexpr std::int64_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();

struct IntegerCase {
  std::string_view text;
  std::optional<std::int64_t> expected;  // nullopt: not a number of that width
};

// Quotes make leading and trailing blanks visible when a failing row is printed.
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

// EXPECT_EQ carries on after a failure, so one run shows whether one width or both went wrong.
TEST_P(ParseIntegerAnyWidthTest, ReadsSameAt32And64Bits) {
  EXPECT_EQ(ParseInteger(GetParam().text, 32), GetParam().expected);
  EXPECT_EQ(ParseInteger(GetParam().text, 64), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, ParseIntegerAnyWidthTest, ::testing::ValuesIn(kAnyWidthCases));

// Bounds sit beside neighbours one step outside: 2147483648 is refused, yet -2147483648 is read,
// because a minus sign raises the limit by one. Hexadecimal digits give a magnitude and not a bit
// pattern, so 0xFFFFFFFF is refused rather than read as -1.
constexpr IntegerCase k32BitCases[] = {
    {"2147483647", kMax32},        {"+2147483647", kMax32},
    {"2147483648", std::nullopt},  {"-2147483648", kMin32},
    {"-2147483649", std::nullopt}, {"$7FFFFFFF", kMax32},
    {"$80000000", std::nullopt},   {"0xFFFFFFFF", std::nullopt},
    {"-$80000000", kMin32},        {"-0x80000001", std::nullopt},
    {"4294967296", std::nullopt},  {"9223372036854775807", std::nullopt},
};

// A separate fixture is needed although the row type is the same: rows given to a fixture run
// through every TEST_P of that fixture, and these hold at 32 bits only.
class ParseInteger32Test : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(ParseInteger32Test, KeepsToSigned32BitRange) {
  EXPECT_EQ(ParseInteger(GetParam().text, 32), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Limits, ParseInteger32Test, ::testing::ValuesIn(k32BitCases));

// The first three rows lie outside 32 bits and show that the width argument widens the range. For
// 18446744073709551616 the magnitude before the last digit is 1844674407370955161, already above
// (9223372036854775807 - 6) / 10, which is 922337203685477580, so the text is refused before
// anything wraps.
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

// The most negative rows also exercise the final negation, where the magnitude 9223372036854775808
// does not fit std::int64_t until 1 is taken off.
TEST_P(ParseInteger64Test, KeepsToSigned64BitRange) {
  EXPECT_EQ(ParseInteger(GetParam().text, 64), GetParam().expected);
}

// The prefix can repeat the one used for 32 bits because the fixture name keeps the full suite
// names apart.
INSTANTIATE_TEST_SUITE_P(Limits, ParseInteger64Test, ::testing::ValuesIn(k64BitCases));

}  // namespace
}  // namespace clipwarden::base
