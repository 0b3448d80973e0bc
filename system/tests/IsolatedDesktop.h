#pragma once

#include "testsupport/IsolatedDesktop.h"

namespace clipwarden::system::testing {

// The system tests run on the shared private desktop (see the tests' main in
// IsolatedDesktop.cpp), without a display.
using testsupport::BinDir;
using testsupport::ConfigHome;
using testsupport::ReadFile;
using testsupport::Root;
using testsupport::WriteFile;

}  // namespace clipwarden::system::testing
