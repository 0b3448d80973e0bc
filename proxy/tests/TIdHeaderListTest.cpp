#include <gtest/gtest.h>

#include <climits>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "proxy/ProxyErrors.h"
#include "proxy/TIdHeaderList.h"

namespace clipwarden::proxy {
namespace {

TIdHeaderList MakeList(const std::vector<std::string>& lines) {
  TIdHeaderList list;
  for (const std::string& line : lines) list.Add(line);
  return list;
}

struct LookupCase {
  std::vector<std::string> lines;
  std::string name;
  long index;         // FindName
  std::string value;  // ValueByName
};

void PrintTo(const LookupCase& c, std::ostream* out) {
  *out << '"' << c.name << "\" in {";
  for (const std::string& line : c.lines) *out << " \"" << line << '"';
  *out << " }";
}

class TIdHeaderListLookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(TIdHeaderListLookupTest, FindsFirstLineOfNameAndItsUnfoldedValue) {
  const LookupCase& c = GetParam();
  const TIdHeaderList list = MakeList(c.lines);
  EXPECT_EQ(list.FindName(c.name), c.index);
  EXPECT_EQ(list.ValueByName(c.name), c.value);
  EXPECT_EQ(list.LineValue(c.index), c.value);
  // Lookups never change what is stored.
  EXPECT_EQ(list.Lines(), c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Names, TIdHeaderListLookupTest,
    ::testing::Values(
        LookupCase{{"content-length: 42"}, "Content-Length", 0, "42"},
        LookupCase{{"CONTENT-TYPE: video/x-flv"}, "content-type", 0, "video/x-flv"},
        // Blanks around the name belong to it.
        LookupCase{{"Content-Length : 42"}, "Content-Length", -1, ""},
        LookupCase{{"Content-Length : 42"}, "Content-Length ", 0, "42"},
        LookupCase{{" Content-Length: 42"}, "Content-Length", -1, ""},
        // The first line of a name wins, even when its value is empty.
        LookupCase{{"Content-Length: 10", "Content-Length: 20"}, "Content-Length", 0, "10"},
        LookupCase{{"A: 1", "Dup:", "Dup: 20"}, "dup", 1, ""},
        // A status line has the empty name: header names never match it.
        LookupCase{{"HTTP/1.1 200 OK", "Content-Type: video/flv"}, "Content-Type", 1, "video/flv"},
        LookupCase{{"HTTP/1.1 200 OK"}, "HTTP/1.1 200 OK", -1, ""},
        LookupCase{{"HTTP/1.1 200 OK"}, "HTTP/1.1 200 OK:", -1, ""},
        LookupCase{{}, "Content-Length", -1, ""},
        LookupCase{{"Content-Type: a"}, "Content-Length", -1, ""},
        // Letter case folds for ASCII only.
        LookupCase{{"N\xC4me: v"}, "n\xC4ME", 0, "v"},
        LookupCase{{"N\xC4me: v"}, "N\xE4me", -1, ""}));

INSTANTIATE_TEST_SUITE_P(
    Values, TIdHeaderListLookupTest,
    ::testing::Values(LookupCase{{"Content-Length:   42   "}, "Content-Length", 0, "42"},
                      LookupCase{{"Content-Length:\t 42 \t"}, "Content-Length", 0, "42"},
                      LookupCase{{"Content-Length:"}, "Content-Length", 0, ""},
                      LookupCase{{"Content-Length: \t "}, "Content-Length", 0, ""},
                      LookupCase{{"Host: h:80"}, "Host", 0, "h:80"},
                      LookupCase{{"X::y"}, "X", 0, ":y"}, LookupCase{{"X: a\r"}, "X", 0, "a"},
                      LookupCase{{"X:\x01\x1F v \x7F"}, "X", 0, "v \x7F"},
                      LookupCase{{"X: \xA0\xFF"}, "X", 0, "\xA0\xFF"},
                      LookupCase{{"X: inner  \t blanks"}, "X", 0, "inner  \t blanks"}));

INSTANTIATE_TEST_SUITE_P(
    ContinuationLines, TIdHeaderListLookupTest,
    ::testing::Values(LookupCase{{"X: one", " two", "\tthree"}, "X", 0, "one two three"},
                      LookupCase{
                          {"X:  one  ", "   two   ", "\t\tthree\t"}, "X", 0, "one two three"},
                      // A line of blanks only is a continuation with nothing in it.
                      LookupCase{{"X: one", " ", "\tthree"}, "X", 0, "one three"},
                      LookupCase{{"X:", " two"}, "X", 0, "two"},
                      // Unfolding stops at the first line that does not start with a blank or tab.
                      LookupCase{{"X: one", " two", "Y: y", " four"}, "X", 0, "one two"},
                      LookupCase{{"X: one", " two", "Y: y", " four"}, "Y", 2, "y four"},
                      LookupCase{{"X: one", "", " two"}, "X", 0, "one"},
                      // Only a blank or a tab continues; other control characters do not.
                      LookupCase{{"X: one", "\rtwo"}, "X", 0, "one"},
                      LookupCase{{"HTTP/1.0 200 OK", " X: 1", "X: 2"}, "X", 2, "2"}));

struct NameCase {
  std::string line;
  std::string name;
};

TEST(TIdHeaderListTest, LineNameIsTextBeforeFirstColonTakenExactly) {
  const NameCase cases[] = {
      {"Content-Type: x", "Content-Type"},
      {" Content-Type :x", " Content-Type "},
      {"a:b:c", "a"},
      {"HTTP/1.1 200 OK", ""},
      {":x", ""},
      {"", ""},
      {"\tcontinued", ""},
      {"\xC4:\xFF", "\xC4"},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(MakeList({"first", c.line}).LineName(1), c.name) << c.line;
  }
}

TEST(TIdHeaderListTest, LineValueStartsAtAnyIndex) {
  const TIdHeaderList list = MakeList({"HTTP/1.1 200 OK", "X: one", " two", "\tthree"});
  const std::string expected[] = {"HTTP/1.1 200 OK", "one two three", "two three", "three"};
  for (long i = 0; i < 4; ++i) EXPECT_EQ(list.LineValue(i), expected[i]) << i;
}

TEST(TIdHeaderListTest, IndexOutsideListGivesEmptyValueAndFailsName) {
  const TIdHeaderList list = MakeList({"A: 1", "B: 2"});
  for (const long index : {-1L, 2L, 3L, LONG_MIN, LONG_MAX}) {
    EXPECT_EQ(list.LineValue(index), "") << index;
  }
  EXPECT_THROW(list.LineName(2), EIdListIndexOutOfBounds);
  try {
    (void)list.LineName(5);
    FAIL() << "no error for index 5";
  } catch (const EIdListIndexOutOfBounds& error) {
    EXPECT_STREQ(error.what(), "List index out of bounds (5)");
  }
  EXPECT_THROW((void)TIdHeaderList().LineName(0), EIdListIndexOutOfBounds);
}

TEST(TIdHeaderListTest, ClearEmptiesAndAddAppendsInOrder) {
  TIdHeaderList list = MakeList({"A: 1", "A: 1", "B: 2"});
  ASSERT_EQ(list.Count(), 3u);
  EXPECT_EQ(list[1], "A: 1");
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.FindName("A"), -1);
  list.Add("A: 3");
  EXPECT_EQ(list.ValueByName("a"), "3");
}

}  // namespace
}  // namespace clipwarden::proxy
