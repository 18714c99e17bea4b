// `lpcsim run` with expectations (--expect, --expect-re, --fail-on, --until): the run's steps,
// watched. The run ends as soon as the outcome is known: at the --until line, at a --fail-on
// line, once every --expect has held (when nothing else watches to the end), or at --for.
#pragma once
#include <vector>

#include "board/expectation.h"
#include "cli/run.h"

namespace lpcsim {

// The run's exit status: kExitOk when every expectation held, kExitExpectation when an
// --expect or --fail-on failed, kExitTimeout when the --until line did not come by the end;
// the run's own status (a fault, an image that did not start) before those.
int runWithExpectations(RunOptions options, std::vector<Expectation> expectations);

// What a failed check tells after its one line: the last lines of the part concerned (of the
// whole run when none is, or when it told nothing), indented, on standard error.
void tellLastLines(const RecentLines& recent, const std::string& part);

}  // namespace lpcsim
