/*
 * Runs the strict decimal readers over two tables, one test per row. A row pairs a text with the
 * value it must give, or with nullopt when it must be refused. The general reader's rows also
 * carry their own bound, while the port rows rely on the fixed range.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string_view>

#include "base/DecimalText.h"

namespace clipwarden::base {
namespace {

constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

struct DecimalCase {
  std::string_view text;
  std::uint64_t max;
  std::optional<std::uint64_t> expected;  // nullopt: refused
};

// GoogleTest finds this overload through the argument's namespace and uses it to show the row in
// failure messages.
void PrintTo(const DecimalCase& c, std::ostream* out) {
  *out << '"' << c.text << "\" up to " << c.max;
}

// The row with an embedded null passes its length, since a view made from a plain literal would
// end at the null. Its literal is split so that the octal escape does not swallow the 0 that
// follows.
constexpr DecimalCase kDecimalCases[] = {
    {"0", 10, 0},
    {"7", 10, 7},
    {"10", 10, 10},
    {"0080", 65535, 80},
    {"000000000000000000000000000001", 1, 1},
    // The bound is inclusive, one more is refused.
    {"65535", 65535, 65535},
    {"65536", 65535, std::nullopt},
    {"11", 10, std::nullopt},
    {"1", 0, std::nullopt},
    {"0", 0, 0},
    {"18446744073709551615", kMax64, kMax64},
    // Would wrap a 64-bit accumulator to a small number.
    {"18446744073709551616", kMax64, std::nullopt},
    {"99999999999999999999999999", kMax64, std::nullopt},
    // Digits only: no sign, blank, hexadecimal, point or trailing text.
    {"", 10, std::nullopt},
    {"+1", 10, std::nullopt},
    {"-1", 10, std::nullopt},
    {"-0", 10, std::nullopt},
    {" 1", 10, std::nullopt},
    {"1 ", 10, std::nullopt},
    {"1\t", 10, std::nullopt},
    {"$a", 100, std::nullopt},
    {"0x1", 100, std::nullopt},
    {"1.0", 100, std::nullopt},
    {"1e2", 1000, std::nullopt},
    {"80abc", 65535, std::nullopt},
    {std::string_view("8\0"
                      "0",
                      3),
     65535, std::nullopt},
    {"\xD9\xA1", 65535, std::nullopt},  // ARABIC-INDIC DIGIT ONE
};

class ParseDecimalTest : public ::testing::TestWithParam<DecimalCase> {};

// Optionals are compared whole, so a refusal and a value of 0 cannot be confused.
TEST_P(ParseDecimalTest, ReadsDigitsUpToTheBound) {
  EXPECT_EQ(ParseDecimal(GetParam().text, GetParam().max), GetParam().expected);
}

// Tests are numbered by row, so inserting a row renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Texts, ParseDecimalTest, ::testing::ValuesIn(kDecimalCases));

struct PortCase {
  std::string_view text;
  std::optional<std::uint16_t> expected;
};

void PrintTo(const PortCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

// "00" passes the digit grammar and is refused only by the zero test, while "65536" is stopped by
// the bound before the cast to 16 bits could turn it into 0.
constexpr PortCase kPortCases[] = {
    {"1", 1},
    {"80", 80},
    {"08080", 8080},
    {"65535", 65535},
    {"0", std::nullopt},
    {"00", std::nullopt},
    {"65536", std::nullopt},
    {"4294967376", std::nullopt},  // 80 in the low 32 bits
    {"", std::nullopt},
    {"80abc", std::nullopt},
    {"+80", std::nullopt},
    {" 80", std::nullopt},
    {"$50", std::nullopt},
};

class ParsePortTest : public ::testing::TestWithParam<PortCase> {};

TEST_P(ParsePortTest, ReadsOneToMaxPort) {
  EXPECT_EQ(ParsePort(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, ParsePortTest, ::testing::ValuesIn(kPortCases));

}  // namespace
}  // namespace clipwarden::base
