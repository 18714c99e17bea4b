// `lpcsim run --scenario FILE.toml`: one scenario's steps on the run's steps. The run is quiet
// (the parts' lines and the changes, as --quiet prints them); the steps follow its stream of
// lines, look at pins through their nets, and end the run when the last step is done.
#pragma once
#include <string>

#include "cli/run.h"

namespace lpcsim {

// Runs the scenario in `path`; `options` gives the outputs (--vcd, --lcd-png). The exit status:
// kExitOk when every step passed, kExitExpectation when a check failed, kExitTimeout when a
// wait's line did not come, the run's own status (a fault, an image that did not start), or
// kExitUsage for a scenario file that cannot be used.
int runScenario(const std::string& path, RunOptions options);

}  // namespace lpcsim
