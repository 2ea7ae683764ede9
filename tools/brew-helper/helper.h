// brew's privileged helper: the only code that runs as root. It takes a
// verb and one package name of the fixed table, nothing else.
#pragma once

#include <string>

namespace pw::brew_helper {

struct Settings {
  std::string apt_get = "/usr/bin/apt-get";
  std::string work_base = "/var/tmp";  // root's copy of a setup package
  std::string public_key;              // minisign key of the setup package
  bool require_root = true;
};

// argv: [program, verb, name] or [program, "setup"] (package on standard
// input). apt's status lines go to standard output, its text to standard
// error. Returns the exit code.
int run(int argc, char** argv, const Settings& settings);

}  // namespace pw::brew_helper
