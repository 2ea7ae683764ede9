// Shared bits of the document converter tests.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "recording_app.h"

namespace pw::test {

// A script standing in for `name` through the tool-lookup override folder.
inline std::filesystem::path fake_tool(const std::filesystem::path& folder, const std::string& name,
                                       const std::string& body) {
  auto p = write_file(folder / name, "#!/bin/sh\n" + body + "\n");
  ::chmod(p.c_str(), 0755);
  return p;
}

// Points the tool lookup at `folder` while it lives.
class ToolOverride {
 public:
  explicit ToolOverride(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    ::setenv("PW_TOOL_OVERRIDE_DIR", folder.c_str(), 1);
  }
  ~ToolOverride() { ::unsetenv("PW_TOOL_OVERRIDE_DIR"); }
};

}  // namespace pw::test
