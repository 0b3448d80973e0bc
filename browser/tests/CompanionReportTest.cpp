// The frame body reader: what a browser may send and what is refused, from
// tables of bodies.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "browser/CompanionReport.h"

namespace clipwarden::browser {
namespace {

// A report with every field, its secrets included; each case swaps one in.
std::string Report(const std::string& fields = "") {
  // `fields` goes in just before the closing brace, so it must start with a comma. It adds and
  // does not replace: a key that is already in the base is then there twice, which the RepeatedKey
  // case relies on. The base itself holds no cookie, origin or authorization; a test that needs
  // them passes them in.
  return R"({"type":"report","url":"https://cdn.test/v.mp4?t=1","method":"GET","status":206,)"
         R"("content_type":"video/mp4","size":1234,"page_url":"https://site.test/watch",)"
         R"("referer":"https://site.test/","user_agent":"Browser/1","time":1700000000123)" +
         fields + "}";
}

// One row of the table: a body and the refusal it must lead to. `name` becomes part of the test's
// name, so it must be unique and made of letters, digits and underscores.
struct RefusedCase {
  const char* name;
  std::string body;
  std::string reason;  // the line's text, exactly
};

// GoogleTest finds this by argument lookup and prints the name alone, not the struct's contents.
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class RefusedFrameTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedFrameTest, NamesTheFieldAndNoValue) {
  const CompanionMessage message = ParseCompanionMessage(GetParam().body);
  // The parser's result is a variant, so a body that was wrongly accepted shows as a null pointer
  // here, and the ASSERT stops before it is used.
  const auto* refusal = std::get_if<FrameRefusal>(&message);
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->reason, GetParam().reason);
  // CookieWithCrLf carries this marker in its cookie. A reason may name the field at fault but
  // must not quote what was in it.
  EXPECT_EQ(refusal->reason.find("s3cret"), std::string::npos);
}

// Left without its closing brace on purpose: each use appends optional fields, or nothing, and
// then the brace. An empty content_type and a time of 0 are valid values, so a refusal in a case
// built on this comes from what the case added.
const std::string kMinimal =
    R"({"type":"report","url":"http://a.test/v","method":"GET","status":200,"content_type":"","time":0)";

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedFrameTest,
    testing::Values(
        RefusedCase{"Empty", "", "not JSON"}, RefusedCase{"NotJson", "report please", "not JSON"},
        RefusedCase{"Truncated", Report().substr(0, 40), "not JSON"},
        RefusedCase{"TrailingBytes", Report() + "x", "not JSON"},
        RefusedCase{"NotUtf8", "{\"type\":\"report\xff\"}", "not UTF-8"},
        RefusedCase{"OverlongUtf8", "{\"type\":\"\xc0\xaf\"}", "not UTF-8"},
        RefusedCase{"Surrogate", "{\"type\":\"\xed\xa0\x80\"}", "not UTF-8"},
        RefusedCase{"Array", "[1,2]", "not a JSON object"},
        RefusedCase{"String", "\"report\"", "not a JSON object"},
        RefusedCase{"NoType", R"({"url":"http://a.test/"})", "type is missing or not a string"},
        RefusedCase{"UnknownType", R"({"type":"status","running":true})",
                    "type is neither \"report\" nor \"hello\""},
        RefusedCase{"RepeatedKey", Report(R"(,"url":"http://other.test/")"),
                    "field \"url\" is given twice"},
        RefusedCase{"NestedObject", Report(R"(,"extra":{"a":1})"),
                    "field \"extra\" is not a scalar"},
        RefusedCase{"NestedArray", Report(R"(,"cookie2":[1])"),
                    "field \"cookie2\" is not a scalar"},
        RefusedCase{"MissingUrl",
                    R"({"type":"report","method":"GET","status":200,"content_type":"","time":0})",
                    "url is missing"},
        RefusedCase{
            "MissingTime",
            R"({"type":"report","url":"http://a.test/","method":"GET","status":200,"content_type":""})",
            "time is missing"},
        RefusedCase{
            "StatusAsText",
            R"({"type":"report","url":"http://a.test/","method":"GET","status":"200","content_type":"","time":0})",
            "status is not an integer"},
        RefusedCase{
            "StatusOutOfRange",
            R"({"type":"report","url":"http://a.test/","method":"GET","status":600,"content_type":"","time":0})",
            "status is out of range"},
        RefusedCase{"SizeNegative", kMinimal + R"(,"size":-1})", "size is out of range"},
        RefusedCase{"SizeFloat", kMinimal + R"(,"size":1.5})", "size is not an integer"},
        RefusedCase{"SizePast64Bits", kMinimal + R"(,"size":18446744073709551615})",
                    "size is out of range"},
        RefusedCase{"SizeNull", kMinimal + R"(,"size":null})", "size is not an integer"},
        RefusedCase{
            "TimeNegative",
            R"({"type":"report","url":"http://a.test/","method":"GET","status":200,"content_type":"","time":-5})",
            "time is out of range"},
        RefusedCase{
            "FileUrl",
            R"({"type":"report","url":"file:///etc/passwd","method":"GET","status":200,"content_type":"","time":0})",
            "url is not an http or https URL"},
        RefusedCase{
            "JavascriptUrl",
            R"({"type":"report","url":"javascript:alert(1)//http://a","method":"GET","status":200,"content_type":"","time":0})",
            "url is not an http or https URL"},
        RefusedCase{"DataPage", kMinimal + R"(,"page_url":"data:text/html,hi"})",
                    "page_url is not an http or https URL"},
        RefusedCase{
            "SchemeLookalike",
            R"({"type":"report","url":"httpx://a.test/","method":"GET","status":200,"content_type":"","time":0})",
            "url is not an http or https URL"},
        RefusedCase{
            "NoHost",
            R"({"type":"report","url":"https:///path","method":"GET","status":200,"content_type":"","time":0})",
            "url is not an http or https URL"},
        RefusedCase{
            "UrlWithCrLf",
            R"({"type":"report","url":"http://a.test/\r\nX: 1","method":"GET","status":200,"content_type":"","time":0})",
            "url holds a control byte"},
        RefusedCase{
            "UrlWithBlank",
            R"({"type":"report","url":"http://a.test/a b","method":"GET","status":200,"content_type":"","time":0})",
            "url is not an http or https URL"},
        RefusedCase{"RefererWithLf", kMinimal + R"(,"referer":"http://a.test/\n"})",
                    "referer holds a control byte"},
        RefusedCase{"UserAgentWithNul", kMinimal + R"(,"user_agent":"A\u0000B"})",
                    "user_agent holds a control byte"},
        RefusedCase{"CookieWithCrLf", kMinimal + R"(,"cookie":"id=s3cret\r\nX-Evil: 1"})",
                    "cookie holds a control byte"},
        RefusedCase{"AuthorizationNotText", kMinimal + R"(,"authorization":42})",
                    "authorization is not a string"},
        RefusedCase{
            "MethodWithBlank",
            R"({"type":"report","url":"http://a.test/","method":"GET /","status":200,"content_type":"","time":0})",
            "method is not an HTTP method"},
        RefusedCase{
            "ContentTypeWithDel",
            R"({"type":"report","url":"http://a.test/","method":"GET","status":200,"content_type":"video/mp4\u007f","time":0})",
            "content_type holds a control byte"}),
    [](const testing::TestParamInfo<RefusedCase>& param_info) {
      // Names the test after its row instead of its index, so a failure can be found in the table.
      return std::string(param_info.param.name);
    });

TEST(CompanionReportTest, ReadsEveryFieldAndWritesTheSameReport) {
  // "future" is a key the reader does not know. As a scalar it does not get the report refused, so
  // a newer extension may add such fields; the table above shows that an unknown object or array
  // is refused.
  const CompanionMessage message = ParseCompanionMessage(Report(
      R"(,"cookie":"id=s3cret","origin":"https://site.test","authorization":"Bearer t","future":true)"));
  const auto* report = std::get_if<CompanionReport>(&message);
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->url, "https://cdn.test/v.mp4?t=1");
  EXPECT_EQ(report->method, "GET");
  EXPECT_EQ(report->status, 206);
  EXPECT_EQ(report->content_type, "video/mp4");
  EXPECT_EQ(report->size, 1234);
  EXPECT_EQ(report->page_url, "https://site.test/watch");
  EXPECT_EQ(report->referer, "https://site.test/");
  EXPECT_EQ(report->user_agent, "Browser/1");
  // This value is far past 32 bits, so a narrower type anywhere on the way would show here.
  EXPECT_EQ(report->time_ms, 1700000000123);
  EXPECT_EQ(report->secrets.cookie, "id=s3cret");
  EXPECT_EQ(report->secrets.origin, "https://site.test");
  EXPECT_EQ(report->secrets.authorization, "Bearer t");

  // What the host sends on is read back as the same report.
  const CompanionMessage again = ParseCompanionMessage(EncodeCompanionReport(*report));
  // The whole report is compared after encoding and reading it again, so a field that the encoder
  // forgot would fail here, the secrets included.
  ASSERT_TRUE(std::holds_alternative<CompanionReport>(again));
  EXPECT_EQ(std::get<CompanionReport>(again), *report);
}

TEST(CompanionReportTest, LeavesOutWhatTheBrowserDidNotGive) {
  const CompanionMessage message = ParseCompanionMessage(kMinimal + "}");
  const auto* report = std::get_if<CompanionReport>(&message);
  ASSERT_NE(report, nullptr);
  // An absent size is kept apart from a size of 0, whereas an absent page_url simply reads as an
  // empty string.
  EXPECT_FALSE(report->size);
  EXPECT_TRUE(report->page_url.empty());
  EXPECT_EQ(report->secrets, CompanionSecrets{});
  // The text is compared exactly: the keys come out in alphabetical order, whatever order they
  // arrived in, and optional fields that were not given are left out. The required content_type is
  // written even when empty, since without it the set of fields would not be the same.
  EXPECT_EQ(
      EncodeCompanionReport(*report),
      R"({"content_type":"","method":"GET","status":200,"time":0,"type":"report","url":"http://a.test/v"})");
}

TEST(CompanionReportTest, ReadsTheHostsHelloAndNonAsciiText) {
  EXPECT_TRUE(
      std::holds_alternative<CompanionHello>(ParseCompanionMessage(EncodeCompanionHello())));
  const CompanionMessage message =
      ParseCompanionMessage(kMinimal + R"(,"user_agent":"Br\u00f6wser \u2603 \ud83d\ude00"})");
  ASSERT_TRUE(std::holds_alternative<CompanionReport>(message));
  EXPECT_EQ(std::get<CompanionReport>(message).user_agent,
            "Br\xc3\xb6wser \xe2\x98\x83 \xf0\x9f\x98\x80");
}

// A text and whether it counts as a web address with a host.
struct UrlCase {
  const char* text;
  bool http;
};

// The quotes make a leading blank and the empty text visible in a failure message.
void PrintTo(const UrlCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class IsHttpUrlTest : public testing::TestWithParam<UrlCase> {};

TEST_P(IsHttpUrlTest, AcceptsOnlyHttpAndHttpsWithAHost) {
  EXPECT_EQ(IsHttpUrl(GetParam().text), GetParam().http);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IsHttpUrlTest,
    testing::Values(UrlCase{"http://a.test", true}, UrlCase{"https://a.test/x?y#z", true},
                    UrlCase{"HTTPS://A.TEST/", true}, UrlCase{"http://[::1]:8080/", true},
                    UrlCase{"https://user@a.test/", true}, UrlCase{"http:/a.test/", false},
                    UrlCase{"http:a.test", false}, UrlCase{"http://", false},
                    UrlCase{"http:///x", false}, UrlCase{"http://?x", false},
                    UrlCase{" http://a.test/", false}, UrlCase{"ws://a.test/", false},
                    UrlCase{"file:///etc/passwd", false}, UrlCase{"javascript:http://a", false},
                    UrlCase{"data:,http://a", false}, UrlCase{"blob:https://a.test/1", false},
                    UrlCase{"https://a.test/\xc3\xa9", false}, UrlCase{"", false}));

}  // namespace
}  // namespace clipwarden::browser
