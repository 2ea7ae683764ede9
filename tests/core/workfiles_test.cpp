#include <gtest/gtest.h>

#include <signal.h>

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

// A process that notes `paths` as its work files and stays until killed.
Child start_host(const std::vector<std::string>& paths) {
  auto c = Child::spawn(Command(PW_WORK_HOST, paths));
  EXPECT_TRUE(c.ok());
  std::string out;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (out.find("ready") == std::string::npos && std::chrono::steady_clock::now() < until)
    c->pump([&](Stream, std::string_view d) { out.append(d); }, std::chrono::steady_clock::now() +
                                                                     std::chrono::milliseconds(50));
  EXPECT_NE(out.find("ready"), std::string::npos);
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
  // The journal went with it; a second sweep finds nothing.
  EXPECT_EQ(work::sweep_orphans(), 0u);
  EXPECT_TRUE(fs::is_empty(*data_dir() / "work"));
}

TEST(WorkFiles, ChildrenAndTheirChildrenEndWhenTheParentIsKilled) {
  test::TestHome home;
  auto c = Child::spawn(Command(PW_WORK_HOST, {"--spawn"}));
  ASSERT_TRUE(c.ok());
  std::string out;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (out.find("ready") == std::string::npos && std::chrono::steady_clock::now() < until)
    c->pump([&](Stream, std::string_view d) { out.append(d); },
            std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
  int group = 0;
  ASSERT_EQ(std::sscanf(out.c_str(), "group %d", &group), 1) << out;
  // The shell and its sleep, and they wait for us.
  while (test::group_members(group).size() < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GE(test::group_members(group).size(), 2u);

  ::kill(c->pid(), SIGKILL);  // the host alone, not its group
  ASSERT_TRUE(c->wait().ok());
  while (!test::group_members(group).empty() && std::chrono::steady_clock::now() < until + std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(test::group_members(group).empty());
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
