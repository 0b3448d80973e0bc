/*
 * Collects the steps that MainSteps instances register and runs one kind of them whenever main()
 * asks.
 */
#include "testsupport/MainSteps.h"

#include <vector>

namespace clipwarden::testsupport {
namespace {

// Filled during static initialisation, read by main(): one thread.
std::vector<MainSteps::Steps>& Registered() {
  // Created by the first registration, so the order in which files initialise their statics does
  // not matter.
  static std::vector<MainSteps::Steps> steps;
  return steps;
}

template <typename Member>
void RunEach(Member member) {
  for (const MainSteps::Steps& steps : Registered()) {
    // A step left out is an empty function, which would throw if called.
    if (steps.*member) (steps.*member)();
  }
}

}  // namespace

MainSteps::MainSteps(Steps steps) { Registered().push_back(std::move(steps)); }

void MainSteps::RunBeforeStart() { RunEach(&Steps::before_start); }
void MainSteps::RunAfterApplication() { RunEach(&Steps::after_application); }
void MainSteps::RunAtEnd() { RunEach(&Steps::at_end); }

}  // namespace clipwarden::testsupport
