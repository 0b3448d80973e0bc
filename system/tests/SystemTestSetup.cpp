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
          // A run that keeps GSettings in a file under the temporary
          // configuration folder, as a desktop without dconf does.
          if (const char* backend = std::getenv("CLIPWARDEN_TEST_GSETTINGS_BACKEND")) {
            ::setenv("GSETTINGS_BACKEND", backend, 1);
          }
        },
}};

}  // namespace
}  // namespace clipwarden::system
