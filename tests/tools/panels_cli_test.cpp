// The LCD readers from the command line, as a person runs them: the panel's image on its board
// with its node's image from the same build, the screens printed over time, and a setting
// changed during the run (--at) that the screen then follows.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>
#include "shell.h"

namespace {

std::string run(const std::string& args, int* status) {
  std::string cmd = std::string(LPCSIM_PATH) + " " + args + " 2>&1";
  const Result r = shell(cmd);
  *status = r.status;
  return r.out;
}

std::string image(const std::string& name) { return std::string(LPC_IMAGE_DIR) + "/" + name + "/" + name + ".elf"; }

TEST(PanelsOnTheCommandLine, TheRangefinderPanelFollowsADistanceChangedDuringTheRun) {
  int status = -1;
  const std::string out = run("run " + image("sonarpanel") + " --for 6s --quiet --at 3s distance=500mm", &status);
  ASSERT_EQ(status, 0) << out;
  const size_t wait = out.find("|Wait....|"), first = out.find("|   85"), later = out.find("|   50");
  ASSERT_NE(wait, std::string::npos) << out;
  ASSERT_NE(first, std::string::npos) << out;
  ASSERT_NE(later, std::string::npos) << out;
  EXPECT_LT(wait, first);
  EXPECT_LT(first, later);
  EXPECT_NE(out.find("chip 'node' ran 6s"), std::string::npos) << "the node's image runs beside it";
}

TEST(PanelsOnTheCommandLine, AnUnpluggedNodeLightsTheAlarm) {
  int status = -1;
  const std::string out = run("run " + image("heatpanel") + " --for 6s --quiet --at 3s unplug=node", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("|  24.0"), std::string::npos) << out;
  EXPECT_NE(out.find("alarm: lit"), std::string::npos) << out;
}

}  // namespace
