// `lpcsim test SCENARIO.toml... | DIR...`: every scenario in a process of its own
// (`lpcsim run --scenario FILE`), several at once; one line a scenario, a closing count, and a
// JUnit XML report for CI systems. Sharding splits the sorted list of scenarios so that N
// machines (a CI matrix, a scheduler's array job) together run each scenario exactly once.
#pragma once
#include <string>
#include <vector>

namespace lpcsim {

struct TestOptions {
  std::vector<std::string> paths;  // scenario files, or directories of them (*.toml)
  unsigned jobs = 0;               // 0: as many as the machine has processors
  std::string junit;               // write the JUnit XML report here
  std::string shard;               // "K/N": the K-th (from 1) of N shards
  std::string self;                // the lpcsim to run each scenario with
};

// The scenarios of one shard, sorted: scenario i (counting from 0) of all belongs to shard
// i mod N. `shard` is "K/N" (K from 1), or empty to take GTEST_TOTAL_SHARDS and
// GTEST_SHARD_INDEX (from 0) from the environment when set. False with the reason in `err`.
bool shardOf(std::vector<std::string>& scenarios, const std::string& shard, std::string& err);

int testCommand(const TestOptions& options);

}  // namespace lpcsim
