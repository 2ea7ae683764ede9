/*
 * Walks /proc and keeps the entries whose names are all digits, parsing each one's stat file into
 * a ProcessInfo and adding its command line; zombies are left out. group_members filters that list
 * by process group.
 */
#include "processes.h"

#include <cstdio>
#include <filesystem>

#include "recording_app.h"

namespace fs = std::filesystem;

namespace pw::test {

std::vector<ProcessInfo> live_processes() {
  std::vector<ProcessInfo> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_file(it->path() / "stat");
    // The command name may itself contain ')', so its end is found with the last ')'; state,
    // parent and group are read after it.
    auto open = stat.find('('), close = stat.rfind(')');
    // A process that exits during the scan leaves stat unreadable, which reads as empty, so it is
    // skipped here.
    if (open == std::string::npos || close == std::string::npos) continue;
    ProcessInfo p;
    p.pid = std::stoi(name);
    p.comm = stat.substr(open + 1, close - open - 1);
    if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &p.state, &p.ppid, &p.pgrp) != 3 || p.state == 'Z')
      continue;
    p.args = read_file(it->path() / "cmdline");
    // cmdline separates arguments with NULs and ends with one, so the result has a trailing space.
    for (char& c : p.args)
      if (c == '\0') c = ' ';
    out.push_back(p);
  }
  return out;
}

std::vector<ProcessInfo> group_members(int pgid) {
  std::vector<ProcessInfo> out;
  for (auto& p : live_processes())
    if (p.pgrp == pgid) out.push_back(p);
  return out;
}

}  // namespace pw::test
