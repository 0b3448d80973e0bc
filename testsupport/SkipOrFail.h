#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace clipwarden::testsupport {

// Continuous integration (CI=true in the environment, as .ci/run sets it)
// provides everything the suite needs: namespaces, privileges, descriptor
// limits. There a test that cannot set itself up points at a broken set-up,
// so it must fail with its reason rather than pass as skipped.
inline bool InContinuousIntegration() {
  const char* value = std::getenv("CI");
  return value != nullptr && std::string_view(value) == "true";
}

}  // namespace clipwarden::testsupport

// Skips the current test with `message`, or fails it under continuous
// integration. Like GTEST_SKIP, it returns from the test body or SetUp.
#define CLIPWARDEN_SKIP_OR_FAIL_IN_CI(message)                               \
  do {                                                                       \
    if (::clipwarden::testsupport::InContinuousIntegration()) {              \
      GTEST_FAIL() << message << " (CI=true: the set-up must provide this)"; \
    }                                                                        \
    GTEST_SKIP() << message;                                                 \
  } while (false)
