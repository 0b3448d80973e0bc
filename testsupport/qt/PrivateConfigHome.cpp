// A step of the test main for the tests of the dialogs and the settings
// flow: their settings go to a temporary config folder, made before the
// QApplication and removed after it.
#include <QTemporaryDir>
#include <optional>

#include "testsupport/MainSteps.h"

namespace clipwarden::testsupport {
namespace {

std::optional<QTemporaryDir> config;

const MainSteps kPrivateConfig{{
    .before_start =
        [] {
          config.emplace();
          qputenv("XDG_CONFIG_HOME", config->path().toLocal8Bit());
        },
    .at_end = [] { config.reset(); },
}};

}  // namespace
}  // namespace clipwarden::testsupport
