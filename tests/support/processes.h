// The machine's processes as /proc lists them, for tests that check what a
// run left running.
#pragma once

#include <string>
#include <vector>

namespace pw::test {

struct ProcessInfo {
  int pid = 0, ppid = 0, pgrp = 0;
  char state = 0;    // 'Z' for a zombie
  std::string comm;  // the short command name
  std::string args;  // the command line, its arguments joined by spaces
};

// Every process but zombies.
std::vector<ProcessInfo> live_processes();

// The live members of process group `pgid`.
std::vector<ProcessInfo> group_members(int pgid);

}  // namespace pw::test
