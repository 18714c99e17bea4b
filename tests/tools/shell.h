// Running a command line from a test: its exit status and what it printed on the pipe.
#pragma once
#include <cstdio>
#include <string>
#include <sys/wait.h>

struct Result {
  int status;       // the exit status, or 128 + the signal that ended it; -1 if it never ran
  std::string out;  // what the command line sends to the pipe
};

// Runs `command` (a shell command line) to its end.
inline Result shell(const std::string& command) {
  Result r{-1, {}};
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}
