// Semihosting: an image prints through BKPT 0xAB and ends the run with its own status, with no
// debugger attached; --no-semihosting leaves BKPT 0xAB the fault it is on a chip without a host.
#include <gtest/gtest.h>

#include <string>

#include "shell.h"

namespace {

std::string testImage(const std::string& name) {
  return std::string(LPC_TEST_IMAGE_DIR) + "/" + name + "/" + name + ".elf";
}

TEST(Semihosting, TheImagesTextIsPrintedWithItsTimeAndItsExitStatusIsTheRuns) {
  struct Case {
    const char* image;
    const char* options;
    int status;
    const char* last;  // the line the run ends with before the summary
  } cases[] = {
      {"semihostprobe", "", 7, "semihost: exit 7"},
      {"semihostprobe0", "", 0, "semihost: exit 0"},
  };
  for (const Case& c : cases) {
    const Result r = shell(std::string(LPCSIM_PATH) + " run " + testImage(c.image) + " --quiet" + c.options + " 2>&1");
    EXPECT_EQ(r.status, c.status) << c.image << "\n" << r.out;
    // Each kind of output, as whole lines, in order; SYS_WRITE's block has no line end of its own.
    size_t at = 0;
    for (const char* line : {"semihost: hello from the LPC810\n", "semihost: #\n", "semihost: a block of 19 bytes\n",
                             "semihost: waited 25 cs\n", "semihost: bye\n", c.last}) {
      const size_t found = r.out.find(line, at);
      EXPECT_NE(found, std::string::npos) << c.image << ": " << line << " after the lines before it\n" << r.out;
      if (found != std::string::npos) at = found;
    }
    // The run ends at the exit, not at its --for.
    EXPECT_NE(r.out.find("exited with status " + std::to_string(c.status) + " (semihosting) at 250."), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("lpcsim: ran 250."), std::string::npos) << r.out;
  }
}

TEST(Semihosting, OffItIsTheBreakpointInstructionThatFaultsWithoutADebugger) {
  const Result r = shell(std::string(LPCSIM_PATH) + " run " + testImage("semihostprobe") + " --quiet --no-semihosting 2>&1");
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_NE(r.out.find("HardFault at "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("BKPT #171 with no debugger attached"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("semihost:"), std::string::npos) << r.out;
}

}  // namespace
