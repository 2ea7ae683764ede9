#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "core/paths.h"
#include "core/process.h"
#include "core/workfiles.h"
#include "processes.h"
#include "recording_app.h"

namespace fs = std::filesystem;
using namespace pw;

namespace {

// A process that notes `paths` as its work files (or, with "--spawn",
// starts a shell group of its own) and stays until killed; `said` gets what
// it wrote up to its "ready".
Child start_host(const std::vector<std::string>& paths, std::string* said = nullptr) {
  auto c = Child::spawn(Command(PW_WORK_HOST, paths));
  EXPECT_TRUE(c.ok());
  std::string out;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (out.find("ready") == std::string::npos && std::chrono::steady_clock::now() < until)
    c->pump([&](Stream, std::string_view d) { out.append(d); }, std::chrono::steady_clock::now() +
                                                                     std::chrono::milliseconds(50));
  EXPECT_NE(out.find("ready"), std::string::npos);
  if (said) *said = out;
  return std::move(c.value());
}

}  // namespace

TEST(WorkFiles, ASweepTakesWhatADeadProcessLeftAndNothingElse) {
  test::TestHome home;
  const fs::path docs = home.path() / "docs";
  fs::create_directories(docs);
  const fs::path staged = docs / ".clip.pw-abcd1234.mp4";
  const fs::path folder = docs / ".plexiwander_archive_Ab12Cd";
  const fs::path temp = *private_temp_dir() / "pw-soffice-profile-Xy12Zw";
  const fs::path users = docs / "clip.mp4";  // listed, but not one of our names

  Child host = start_host({staged.string(), folder.string() + "/", temp.string(), users.string()});
  // While it lives, its files are in use and no sweep touches them.
  auto busy = work::paths_in_use();
  for (const auto& p : {staged, folder, temp}) EXPECT_TRUE(busy.contains(p.string())) << p;
  EXPECT_EQ(work::sweep_orphans(), 0u);
  EXPECT_TRUE(fs::exists(staged));

  host.kill_group(SIGKILL);
  ASSERT_TRUE(host.wait().ok());
  EXPECT_FALSE(work::paths_in_use().contains(staged.string()));
  EXPECT_EQ(work::sweep_orphans(), 3u);
  for (const auto& p : {staged, folder, temp}) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(users));
  // The journal went with it; a second sweep finds nothing. Only ours is
  // left, which lists the TMPDIR the host had of us.
  EXPECT_EQ(work::sweep_orphans(), 0u);
  for (const auto& e : fs::directory_iterator(*data_dir() / "work"))
    EXPECT_TRUE(e.path().filename().string().starts_with(std::to_string(::getpid()) + "-")) << e.path();
}

TEST(WorkFiles, ChildrenAndTheirChildrenEndWhenTheParentIsKilled) {
  test::TestHome home;
  std::string out;
  Child c = start_host({"--spawn"}, &out);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int group = 0;
  ASSERT_EQ(std::sscanf(out.c_str(), "group %d", &group), 1) << out;
  // The shell and its sleep, and they wait for us.
  while (test::group_members(group).size() < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GE(test::group_members(group).size(), 2u);

  ::kill(c.pid(), SIGKILL);  // the host alone, not its group
  ASSERT_TRUE(c.wait().ok());
  while (!test::group_members(group).empty() && std::chrono::steady_clock::now() < until + std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(test::group_members(group).empty());
}

// A child ends with us also when the group watcher never heard of it (we
// were killed right after the start) or is gone itself.
TEST(WorkFiles, AChildEndsWithItsParentWithoutTheWatcher) {
  test::TestHome home;
  std::string out;
  Child c = start_host({"--spawn"}, &out);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int group = 0;
  ASSERT_EQ(std::sscanf(out.c_str(), "group %d", &group), 1) << out;
  int watcher = 0;
  for (const auto& p : test::live_processes())
    if (p.ppid == c.pid() && p.pid != group) watcher = p.pid;
  ASSERT_NE(watcher, 0);
  ::kill(watcher, SIGKILL);
  ::kill(c.pid(), SIGKILL);
  ASSERT_TRUE(c.wait().ok());
  auto shell_alive = [&] {
    for (const auto& p : test::group_members(group))
      if (p.pid == group) return true;
    return false;
  };
  while (shell_alive() && std::chrono::steady_clock::now() < until + std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(shell_alive());
  ::kill(-group, SIGKILL);  // the shell's own sleeps, which only the watcher ends
}

// A child's temporary files go in a work folder of ours: noted while it runs
// (a sweep after a kill -9 takes it), removed once it ended.
TEST(WorkFiles, ChildrenGetATMPDIROfOursWhileTheyRun) {
  test::TestHome home;
  auto c = Child::spawn(Command("/bin/sh", {"-c", "printf %s \"$TMPDIR\"; : > \"$TMPDIR/lu123.tmp\"; sleep 30"}));
  ASSERT_TRUE(c.ok());
  std::string out;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(fs::path(out) / "lu123.tmp") && std::chrono::steady_clock::now() < until)
    c->pump([&](Stream, std::string_view d) { out.append(d); },
            std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
  const fs::path tmp = out;
  ASSERT_TRUE(fs::exists(tmp / "lu123.tmp")) << out;
  EXPECT_EQ(tmp.parent_path(), *private_temp_dir());
  EXPECT_TRUE(work::paths_in_use().contains(tmp.string()));
  c->kill_group(SIGKILL);
  ASSERT_TRUE(c->wait().ok());
  { Child gone = std::move(c.value()); }
  EXPECT_FALSE(fs::exists(tmp));
  // A command that names its own keeps it.
  Command own("/bin/sh", {"-c", "printf %s \"$TMPDIR\""});
  own.setenv("TMPDIR", "/elsewhere");
  EXPECT_EQ(run_capture(own)->out, "/elsewhere");
}

TEST(WorkFiles, StagedOutputsAndTempFoldersAreInUseOnlyWhileTheyLive) {
  test::TestHome home;
  fs::path staged_path, dir_path;
  {
    StagedOutput staged(home.path() / "out.png");
    auto dir = make_scoped_temp_dir("pw-test-");
    ASSERT_TRUE(dir.ok());
    staged_path = staged.path();
    dir_path = dir->path();
    auto busy = work::paths_in_use();
    EXPECT_TRUE(busy.contains(staged_path.string()));
    EXPECT_TRUE(busy.contains(dir_path.string()));
  }
  auto busy = work::paths_in_use();
  EXPECT_FALSE(busy.contains(staged_path.string()));
  EXPECT_FALSE(busy.contains(dir_path.string()));
}

TEST(WorkFiles, NamesOfOurOwnForms) {
  for (const char* yes : {".clip.pw-abcd1234.mp4", ".plexiwander_lo_x", ".plexiwander-12-3.png", "pw-fit-1",
                          "plexiwander_trace_1", ".tmpAb12Cd.png"})
    EXPECT_TRUE(work::is_work_name(yes)) << yes;
  for (const char* no : {"clip.mp4", ".bashrc", "notes.pw-1.txt", "", "."}) EXPECT_FALSE(work::is_work_name(no)) << no;
}
