/*
 * Helpers for the brew tests: write_script writes an executable shell script, and OverrideDir
 * points PW_TOOL_OVERRIDE_DIR at a created directory while the object lives, so scripts written
 * through its operator/ are the ones the code under test finds.
 */
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "recording_app.h"

namespace pw::test {

// A shell script at `path`, executable.
inline std::filesystem::path write_script(const std::filesystem::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
  return path;
}

// PW_TOOL_OVERRIDE_DIR for one test.
class OverrideDir {
 public:
  explicit OverrideDir(std::filesystem::path p) : path_(std::move(p)) {
    std::filesystem::create_directories(path_);
    ::setenv("PW_TOOL_OVERRIDE_DIR", path_.c_str(), 1);
  }
  // Unsets rather than restores the variable, so each OverrideDir should last one test.
  ~OverrideDir() { ::unsetenv("PW_TOOL_OVERRIDE_DIR"); }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace pw::test
