// A process running real conversions killed outright: its tools end with it,
// and the next start removes what it was writing.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "core/paths.h"
#include "core/process.h"
#include "fixture.h"
#include "core/workfiles.h"
#include "processes.h"
#include "work_folder_test.h"

using namespace pw;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using test::run_tool;

// Every process below `root`, by walking parent links.
std::vector<test::ProcessInfo> descendants(int root) {
  auto all = test::live_processes();
  std::set<int> family{root};
  std::vector<test::ProcessInfo> out;
  for (bool grew = true; grew;) {
    grew = false;
    for (auto& p : all)
      if (family.contains(p.ppid) && !family.contains(p.pid)) {
        family.insert(p.pid);
        out.push_back(p);
        grew = true;
      }
  }
  return out;
}

// A conversion's own run of `tool`, not a version probe.
bool converting(const std::vector<test::ProcessInfo>& ps, std::string_view tool, std::string_view marker) {
  for (auto& p : ps)
    if (p.comm == tool && p.args.find(marker) != std::string::npos) return true;
  return false;
}

std::vector<std::string> work_names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (work::is_work_name(e.path().filename().string())) out.push_back(e.path().string());
  return out;
}

using Orphans = test::WorkFolderTest;

}  // namespace

TEST_F(Orphans, KilledHostLeavesNoToolRunningAndNoWorkFileAfterTheNextStart) {
  if (!find_on_path("soffice") || !find_on_path("ffmpeg") || !find_on_path("pandoc")) GTEST_SKIP() << "tools missing";
  // Ten minutes at one frame a second, scaled up on the way: ffmpeg is busy
  // for far longer than the test waits.
  const fs::path video = dir / "clip.mkv";
  ASSERT_TRUE(run_tool("ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                  "color=c=blue:size=32x32:rate=1:duration=600", "-c:v", "libx264", video.string()}));
  const fs::path docx = dir / "memo.docx";
  test::write_file(dir / "memo.md", "# Memo\n\nA line.\n");
  ASSERT_TRUE(run_tool("pandoc", {(dir / "memo.md").string(), "-o", docx.string()}));

  nlohmann::json slow = {{"inputPath", video.string()},
                         {"outputFormat", "mp4"},
                         {"videoOptions", {{"resolution", "1280x720"}, {"frameRate", 30}, {"customArgs", "-threads 1"}}}};
  nlohmann::json doc = {{"inputPath", docx.string()}, {"outputFormat", "pdf"}};
  Command cmd(PW_CONVERT_HOST, {slow.dump(), doc.dump()});
  cmd.cwd = home.path();
  // Its private folder where this process's sweep looks, not in the TMPDIR a child gets of us.
  if (const char* tmp = std::getenv("TMPDIR")) cmd.setenv("TMPDIR", tmp);
  auto host = Child::spawn(cmd);
  ASSERT_TRUE(host.ok()) << host.error();

  // Both tools at work: ffmpeg, and LibreOffice's own binary below soffice.
  std::vector<test::ProcessInfo> tools;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    tools = descendants(host->pid());
    if (converting(tools, "ffmpeg", "-progress") && converting(tools, "soffice.bin", "--convert-to")) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(converting(tools, "ffmpeg", "-progress") && converting(tools, "soffice.bin", "--convert-to"));

  ::kill(host->pid(), SIGKILL);
  ASSERT_TRUE(host->wait().ok());
  auto still_running = [&] {
    std::vector<int> left;
    for (auto& p : test::live_processes())
      for (auto& t : tools)
        if (p.pid == t.pid && p.comm == t.comm) left.push_back(p.pid);
    return left;
  };
  while (!still_running().empty() && std::chrono::steady_clock::now() < until + 20s)
    std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(still_running().empty());

  // The next start.
  work::sweep_orphans();
  EXPECT_EQ(work_names_in(dir), std::vector<std::string>{});
  EXPECT_EQ(work_names_in(*private_temp_dir()), std::vector<std::string>{});
  std::vector<std::string> users;
  for (auto& e : fs::directory_iterator(dir)) users.push_back(e.path().filename().string());
  std::sort(users.begin(), users.end());
  EXPECT_EQ(users, (std::vector<std::string>{"clip.mkv", "memo.docx", "memo.md"}));
}
