#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "proxy/StatusLine.h"

namespace clipwarden::proxy {
namespace {

struct StatusCase {
  std::string line;
  std::optional<int> code;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << "'" << c.line << "'"; }

class StatusCodeOfTest : public testing::TestWithParam<StatusCase> {};

TEST_P(StatusCodeOfTest, ReadsTheCodeOfAStatusLineOnly) {
  const StatusCase& c = GetParam();
  EXPECT_EQ(StatusCodeOf(c.line), c.code);
}

INSTANTIATE_TEST_SUITE_P(
    Readable, StatusCodeOfTest,
    testing::Values(StatusCase{"HTTP/1.1 200 OK", 200},
                    StatusCase{"HTTP/1.0 206 Partial Content", 206},
                    StatusCase{"HTTP/1.1 404", 404}, StatusCase{"HTTP/1.1 304 ", 304},
                    StatusCase{"HTTP/2 100 Continue", 100}, StatusCase{"HTTP/1.1 599 x", 599},
                    StatusCase{"HTTP/1.0 407 Proxy Authentication Required", 407},
                    // The reason phrase is anything, status-like text included.
                    StatusCase{"HTTP/1.1 302 200 OK", 302}));

INSTANTIATE_TEST_SUITE_P(
    Unreadable, StatusCodeOfTest,
    testing::Values(
        StatusCase{"", std::nullopt}, StatusCase{"ICY 200 OK", std::nullopt},
        StatusCase{"http/1.1 200 OK", std::nullopt}, StatusCase{"HTTP/1.1 2OO OK", std::nullopt},
        StatusCase{"HTTP/1.1 20 OK", std::nullopt}, StatusCase{"HTTP/1.1 2000 OK", std::nullopt},
        StatusCase{"HTTP/1.1  200 OK", std::nullopt}, StatusCase{"HTTP/1.1\t200 OK", std::nullopt},
        StatusCase{"HTTP/ 200 OK", std::nullopt}, StatusCase{"HTTP/x 200 OK", std::nullopt},
        StatusCase{"HTTP/1.1 099 Low", std::nullopt}, StatusCase{"HTTP/1.1 600 High", std::nullopt},
        StatusCase{"HTTP/1.1 -20 OK", std::nullopt}, StatusCase{" HTTP/1.1 200 OK", std::nullopt},
        StatusCase{"HTTP/1.1 4070", std::nullopt}, StatusCase{"HTTP/1.1 407\r", std::nullopt},
        StatusCase{"HTTP/1.1", std::nullopt}, StatusCase{"<html>200</html>", std::nullopt}));

}  // namespace
}  // namespace clipwarden::proxy
