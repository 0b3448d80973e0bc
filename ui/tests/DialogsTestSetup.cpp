// The dialog tests keep their settings in a temporary config folder, made
// before the QApplication and removed after it.
#include <QTemporaryDir>
#include <optional>

#include "testsupport/MainSteps.h"

namespace clipwarden::ui {
namespace {

std::optional<QTemporaryDir> config;

const testsupport::MainSteps kPrivateConfig{{
    .before_start =
        [] {
          config.emplace();
          qputenv("XDG_CONFIG_HOME", config->path().toLocal8Bit());
        },
    .at_end = [] { config.reset(); },
}};

}  // namespace
}  // namespace clipwarden::ui
