#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "core/paths.h"
#include "core/process.h"
#include "recording_app.h"

using namespace pw;

TEST(Process, CapturesBothStreamsAndExitCode) {
  auto r = run_capture(Command("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");
  EXPECT_EQ(r->status.describe(), "exit status: 3");
}

TEST(Process, DescribesSignals) {
  auto r = run_capture(Command("/bin/sh", {"-c", "kill -9 $$"}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status.describe(), "signal: 9 (SIGKILL)");
}

TEST(Process, MissingProgramFailsToSpawn) {
  auto r = run_capture(Command("/nonexistent/tool"));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("No such file"), std::string::npos);
}

TEST(Process, TimeoutKillsTheWholeGroup) {
  test::TestHome home;
  auto marker = home.path() / "grandchild.pid";
  auto start = std::chrono::steady_clock::now();
  auto r = run_capture(Command("/bin/sh", {"-c", "sleep 30 & echo $! > " + marker.string() + "; wait"}),
                       std::chrono::milliseconds(300));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  pid_t grandchild = std::stoi(test::read_file(marker));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Gone, or a zombie waiting for its new parent to reap it.
  std::string stat = test::read_file("/proc/" + std::to_string(grandchild) + "/stat");
  EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << "the grandchild outlived its group: " << stat;
}

TEST(Process, LargeOutputOnBothStreamsDoesNotStall) {
  auto r = run_capture(Command("/bin/sh", {"-c", "head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2"}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out.size(), 1048576u);
  EXPECT_EQ(r->err.size(), 1048576u);
}

TEST(PrivateTemp, IsOursAndClosed) {
  test::TestHome home;
  auto dir = private_temp_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  struct stat st {};
  ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto t = make_temp_dir("pw-x-");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->parent_path(), *dir);
}

TEST(PrivateTemp, RefusesALink) {
  test::TestHome home;
  auto target = home.path() / "elsewhere";
  std::filesystem::create_directories(target);
  std::filesystem::create_directory_symlink(target, home.path() / "tmp" / ("plexiwander-" + std::to_string(::getuid())));
  EXPECT_FALSE(private_temp_dir().ok());
}

TEST(StagedOutput, CommitMovesAndAbandonRemoves) {
  test::TestHome home;
  auto dest = home.path() / "out.png";
  {
    StagedOutput s(dest);
    EXPECT_EQ(s.path().extension(), ".png");
    test::write_file(s.path(), "x");
  }
  EXPECT_FALSE(std::filesystem::exists(dest));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path()), {}), 6);  // only the TestHome folders
  StagedOutput s(dest);
  EXPECT_FALSE(s.commit().ok());
  test::write_file(s.path(), "y");
  ASSERT_TRUE(s.commit().ok());
  EXPECT_EQ(test::read_file(dest), "y");
}
