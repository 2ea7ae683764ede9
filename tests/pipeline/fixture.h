// Whole-conversion tests: the work folder, with running conversions tracked.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "converters/runner/runner.h"
#include "core/process.h"
#include "work_folder_test.h"

namespace pw::test {

struct ConversionTest : WorkFolderTest {
  void SetUp() override {
    app.states().manage(std::make_shared<ActiveConversions>());
    WorkFolderTest::SetUp();
  }
};

// Runs a tool that makes a fixture; true when it ran and succeeded.
inline bool run_tool(const std::string& program, std::vector<std::string> args,
                     const std::filesystem::path& cwd = {}) {
  Command cmd(program, std::move(args));
  if (!cwd.empty()) cmd.cwd = cwd;
  auto r = run_capture(cmd, std::chrono::seconds(120));
  return r && r->status.success();
}

// Every file in `folder`, hidden ones included, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> v;
  for (auto& e : std::filesystem::directory_iterator(folder)) v.push_back(e.path().filename().string());
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace pw::test
