// Every system test runs against a private temporary desktop, never the
// user's, and without a display.
#include <cstdlib>

#include "testsupport/MainSteps.h"
#include "testsupport/qt/IsolatedDesktop.h"

namespace clipwarden::system {
namespace {

const testsupport::MainSteps kPrivateDesktop{{
    .before_start =
        [] {
          testsupport::IsolateDesktop("clipwarden-desktop");
          ::unsetenv("DISPLAY");
        },
}};

}  // namespace
}  // namespace clipwarden::system
