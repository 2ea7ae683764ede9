#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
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
  const std::string written = test::read_file(marker);
  ASSERT_FALSE(written.empty()) << "the timeout came before the shell had started the grandchild";
  pid_t grandchild = std::stoi(written);
  // Gone, or a zombie waiting for its new parent to reap it. A killed process still has to be
  // given the CPU to exit, which on a busy machine takes a while: it is waited for, well within
  // the 30 s that a grandchild the kill missed would go on sleeping.
  const std::string proc = "/proc/" + std::to_string(grandchild) + "/stat";
  std::string stat;
  auto dead = [&] {
    stat = test::read_file(proc);
    return stat.empty() || stat.find(") Z ") != std::string::npos;
  };
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10); !dead() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(dead()) << "the grandchild outlived its group: " << stat;
}

TEST(Process, LargeOutputOnBothStreamsDoesNotStall) {
  auto r = run_capture(Command("/bin/sh", {"-c", "head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2"}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out.size(), 1048576u);
  EXPECT_EQ(r->err.size(), 1048576u);
}

TEST(Process, FeedsStandardInputWhileReadingBothStreams) {
  // More than any pipe holds, in and out at once: writing all the input
  // before reading would leave both sides waiting.
  std::string payload(3 << 20, 'x');
  for (size_t i = 0; i < payload.size(); i += 4096) payload[i] = static_cast<char>('a' + (i / 4096) % 26);
  Command cmd("/bin/sh", {"-c", "tee /dev/stderr"});
  cmd.stdin_data = payload;
  auto r = run_capture(cmd, std::chrono::minutes(2));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->timed_out);
  EXPECT_TRUE(r->status.success()) << r->status.describe();
  EXPECT_TRUE(r->out == payload) << r->out.size();
  EXPECT_TRUE(r->err == payload) << r->err.size();
}

TEST(Process, StandardInputEdgeCases) {
  struct Case { const char* script; std::string input; std::string out; int code; };
  const Case cases[] = {
      {"wc -c", "hello", "5\n", 0},
      {"wc -c", "", "0\n", 0},                       // closed at once: the child sees the end
      {"exit 4", std::string(4 << 20, 'y'), "", 4},  // never read: no SIGPIPE for us
      {"head -c 3", std::string(1 << 20, 'z'), "zzz", 0},
  };
  for (const auto& c : cases) {
    Command cmd("/bin/sh", {"-c", c.script});
    cmd.stdin_data = c.input;
    auto r = run_capture(cmd, std::chrono::minutes(1));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->timed_out) << c.script;
    EXPECT_EQ(r->out, c.out) << c.script;
    EXPECT_EQ(r->status.describe(), "exit status: " + std::to_string(c.code)) << c.script;
  }
}

TEST(Process, InputPipeStaysOutOfOtherChildren) {
  Command cat("/bin/cat");
  cat.stdin_data = "abc";
  auto reader = Child::spawn(cat);
  ASSERT_TRUE(reader.ok()) << reader.error();
  // Started while the reader's input is open: were the write end inherited,
  // the reader would never see the end of its input.
  auto other = Child::spawn(Command("/bin/sleep", {"30"}));
  ASSERT_TRUE(other.ok()) << other.error();
  std::string out;
  bool finished = reader->pump([&](Stream s, std::string_view d) { if (s == Stream::Out) out.append(d); },
                               std::chrono::steady_clock::now() + std::chrono::seconds(20));
  EXPECT_TRUE(finished);
  EXPECT_EQ(out, "abc");
  auto st = reader->wait();
  ASSERT_TRUE(st.ok());
  EXPECT_TRUE(st->success());
}

TEST(Process, WaitEndsAChildStillWaitingForInput) {
  Command cat("/bin/cat");
  cat.stdin_data = "never pumped";
  auto child = Child::spawn(cat);
  ASSERT_TRUE(child.ok()) << child.error();
  auto st = child->wait();
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_TRUE(st->exited);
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

namespace {
bool wait_for_file(const std::filesystem::path& p) {
  for (int i = 0; i < 500 && !std::filesystem::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return std::filesystem::exists(p);
}
}  // namespace

// A detached program leads a session of its own and is nobody's child here; a restart's copy starts only
// once the process that asked for it has ended.
TEST(Process, DetachedStartLeadsItsOwnSessionAndCanWaitForOurEnd) {
  test::TestHome home;
  auto seen = home.path() / "seen";
  ASSERT_TRUE(start_detached("/bin/sh", {"sh", "-c", "cat /proc/$$/stat > " + seen.string() + ".tmp; mv " + seen.string() +
                                                         ".tmp " + seen.string()}));
  ASSERT_TRUE(wait_for_file(seen));
  std::istringstream fields(test::read_file(seen));  // pid (comm) state ppid pgrp session
  std::string comm, state;
  pid_t self = 0, parent = 0, group = 0, session = 0;
  fields >> self >> comm >> state >> parent >> group >> session;
  EXPECT_NE(parent, ::getpid());
  EXPECT_EQ(session, self);

  // The asking process holds on until it is told to go; a copy that started before would find no "go".
  auto after = home.path() / "after";
  auto go = home.path() / "go";
  pid_t asker = ::fork();
  ASSERT_GE(asker, 0);
  if (asker == 0) {
    auto r = start_detached("/bin/sh", {"sh", "-c", "[ -e " + go.string() + " ] && touch " + after.string()}, true);
    while (r && !std::filesystem::exists(go)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::_exit(r ? 0 : 1);
  }
  test::write_file(go, "");
  int status = 0;
  ASSERT_EQ(::waitpid(asker, &status, 0), asker);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(wait_for_file(after));
}
