// Outside-tool lookup with the Linux places.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

#include "core/process.h"
#include "recording_app.h"
#include "sidecar/tools.h"
#include "sidecar/tools_commands.h"

using namespace pw;
namespace fs = std::filesystem;

namespace {

// Writes a shell script and makes it executable by its owner, readable and executable by its
// group; returns the path for use in checks.
fs::path script(const fs::path& path, const std::string& body) {
  test::write_file(path, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  return path;
}

// Sets an environment variable for the object's lifetime. On destruction it puts back the earlier
// value, or unsets the variable if it had none.
class EnvVar {
 public:
  EnvVar(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    if (old) old_ = old;
    // The earlier state is remembered so the destructor can tell "was empty" from "was not set".
    had_ = old != nullptr;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvVar() {
    if (had_) ::setenv(name_, old_.c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// Each test gets its own home, a PATH holding only bin, and an executable folder with an engines
// subfolder, so no real tools leak into the lookups.
struct Lookup : ::testing::Test {
  test::TestHome home;
  test::RecordingApp app{home.path()};
  fs::path bin = home.path() / "pathbin";  // the only folder on PATH
  fs::path exe = home.path() / "exe";       // the "executable folder"
  std::unique_ptr<EnvVar> path_env;
  void SetUp() override {
    fs::create_directories(bin);
    fs::create_directories(exe / "engines");
    app.exe_dir = exe;
    // PATH is replaced for the whole test and restored when the fixture is destroyed.
    path_env = std::make_unique<EnvVar>("PATH", bin.string());
  }
  fs::path data() { return app.data_dir(); }
  // The managed prefix is brew/bin under the app's data folder; the tests below show it is
  // searched before PATH.
  fs::path prefix() { return data() / "brew" / "bin"; }
};

}  // namespace

TEST_F(Lookup, BrokenSystemFfmpegIsSkippedWithItsLine) {
  // The prefix copy fails with a loader error and exit status 1, so it counts as broken.
  auto broken = script(prefix() / "ffmpeg", "echo 'dyld: Library not loaded' >&2; exit 1");
  script(bin / "ffmpeg", "echo 'ffmpeg version 6.0-test Copyright'");
  ::testing::internal::CaptureStderr();
  auto t = resolve_tool(app, "ffmpeg", "-version");
  std::string err = ::testing::internal::GetCapturedStderr();
  // Skipping the broken copy prints exactly one line naming its path.
  EXPECT_EQ(err, "[plexiwander] ignoring broken system ffmpeg at " + broken.string() + "\n");
  ASSERT_TRUE(t.available);
  // The working PATH copy is then used, and its first output line becomes the version.
  EXPECT_EQ(t.source, "system");
  EXPECT_EQ(t.path, bin / "ffmpeg");
  EXPECT_EQ(t.version, "ffmpeg version 6.0-test Copyright");
}

// A probe that outlasts its limit (a loaded machine) is no sign of a broken
// copy: the tool is found, its version unknown.
TEST_F(Lookup, FfmpegWhoseProbeRunsOutOfTimeIsStillFound) {
  // The script sleeps far past the 300 ms limit set next.
  auto slow = script(bin / "ffmpeg", "exec /bin/sleep 60");
  set_probe_timeout_for_tests(std::chrono::milliseconds(300));
  ::testing::internal::CaptureStderr();
  auto t = resolve_tool(app, "ffmpeg", "-version");
  // The default limit is restored before any ASSERT can end the test, so later tests run with the
  // usual 10 s limit.
  set_probe_timeout_for_tests(std::chrono::seconds(10));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(t.available);
  EXPECT_EQ(t.path, slow);
  // A timed-out probe is not treated as broken: the tool is found, prints no warning line, and has
  // no version.
  EXPECT_EQ(t.version, std::nullopt);
}

TEST_F(Lookup, FoundFfmpegIsProbedOnce) {
  // The probe that proves a copy works also gives its version.
  auto runs = home.path() / "runs";
  // The copy is placed first in the prefix, then on PATH. Each copy and the runs file are removed
  // before the next location is tried.
  for (const auto& where : {prefix(), bin}) {
    auto f = script(where / "ffmpeg", "echo run >> '" + runs.string() + "'; echo 'ffmpeg version 7.1-probe'");
    auto t = resolve_tool(app, "ffmpeg", "-version");
    EXPECT_EQ(t.path, f);
    EXPECT_EQ(t.version, "ffmpeg version 7.1-probe");
    // Each script appends one "run" line per execution, so a single line shows the check that the
    // copy works also supplied the version.
    EXPECT_EQ(test::read_file(runs), "run\n") << where;
    fs::remove(f);
    fs::remove(runs);
  }
}

TEST_F(Lookup, AVersionIsProbedOncePerBinaryAndAgainWhenTheBinaryChanges) {
  auto runs = home.path() / "runs";
  // Builds a script that logs each run and prints the given version. The runs file is then a count
  // of real executions, since cached answers leave no line.
  auto counting = [&](const std::string& version) {
    return "echo run >> '" + runs.string() + "'; echo 'pandoc " + version + "'";
  };
  auto tool = script(bin / "pandoc", counting("1.0"));
  EXPECT_EQ(resolve_tool(app, "pandoc", "--version").version, "pandoc 1.0");
  EXPECT_EQ(resolve_tool(app, "pandoc", "--version").version, "pandoc 1.0");
  // Two lookups of the unchanged binary cost one run; the second version comes from the cache.
  EXPECT_EQ(test::read_file(runs), "run\n");

  // Installed again the way packages are: a new file renamed over the old.
  script(bin / "pandoc.new", counting("2.0"));
  // Renaming a new file over the old one changes the file, so the next lookup probes again.
  fs::rename(bin / "pandoc.new", tool);
  EXPECT_EQ(resolve_tool(app, "pandoc", "--version").version, "pandoc 2.0");
  // Rewritten in place.
  script(tool, counting("3.0.1"));
  EXPECT_EQ(resolve_tool(app, "pandoc", "--version").version, "pandoc 3.0.1");
  EXPECT_EQ(resolve_tool(app, "pandoc", "--version").version, "pandoc 3.0.1");
  // Three runs so far: 1.0 once, 2.0 once, and 3.0.1 once for its two lookups.
  EXPECT_EQ(test::read_file(runs), "run\nrun\nrun\n");
  // Rewritten in place at the same size: only its time tells. The time is
  // set, since two writes within one clock tick get the same one.
  const auto written = fs::last_write_time(tool);
  script(tool, counting("3.0.2"));
  // "3.0.1" and "3.0.2" are the same length, so the script's size does not change. The
  // modification time is pushed 1 s ahead so the change shows in the time alone.
  fs::last_write_time(tool, written + std::chrono::seconds(1));
  EXPECT_EQ(resolve_tool(app, "pandoc", "--version").version, "pandoc 3.0.2");
  EXPECT_EQ(test::read_file(runs), "run\nrun\nrun\nrun\n");
  // Another probe argument is another question.
  EXPECT_EQ(get_version(tool, "-v"), "pandoc 3.0.2");
  EXPECT_EQ(test::read_file(runs), "run\nrun\nrun\nrun\nrun\n");
}

TEST_F(Lookup, ToolInTheManagedPrefixIsFound) {
  auto p = script(prefix() / "pandoc", "echo 'pandoc 3.1.9'");
  script(bin / "pandoc", "echo 'pandoc 2.17'");
  auto t = resolve_tool(app, "pandoc", "--version");
  ASSERT_TRUE(t.available);
  // A copy under the managed prefix beats the PATH copy, yet is reported with source "system".
  EXPECT_EQ(t.source, "system");  // a Homebrew prefix is "system" in the Part
  EXPECT_EQ(t.path, p);
  EXPECT_EQ(t.version, "pandoc 3.1.9");
}

TEST_F(Lookup, FreshlyInstalledToolIsFoundByTheNextCall) {
  EXPECT_FALSE(resolve_tool(app, "pandoc", "--version").available);
  script(prefix() / "pandoc", "echo 'pandoc 3.1.9'");
  // An absent result is not remembered; a copy installed after the first lookup is found by the
  // next one.
  EXPECT_TRUE(resolve_tool(app, "pandoc", "--version").available);
}

TEST_F(Lookup, ManagedSubFolderWinsAndMayPrintNothing) {
  auto m = script(data() / "ffmpeg" / "bin" / "ffmpeg", "exit 0");
  script(prefix() / "ffmpeg", "echo 'ffmpeg version brew'");
  auto t = resolve_tool(app, "ffmpeg", "-version");
  ASSERT_TRUE(t.available);
  EXPECT_EQ(t.source, "managed");
  EXPECT_EQ(t.path, m);
  // A copy under data/ffmpeg/bin is preferred over the prefix and reported as "managed". It exits
  // 0 with no output, so it is available with no version.
  EXPECT_FALSE(t.version.has_value());
}

TEST_F(Lookup, FoldersNamedLikeTheToolAreSearchedNeverMatched) {
  fs::create_directories(data() / "magick" / "magick" / "inner");
  auto m = script(data() / "magick" / "magick" / "inner" / "magick", "echo 'Version: ImageMagick 7'");
  // Folders named magick are walked into but never taken as the binary; only the file three levels
  // down matches.
  auto t = resolve_tool(app, "magick", "--version");
  ASSERT_TRUE(t.available);
  EXPECT_EQ(t.source, "managed");
  EXPECT_EQ(t.path, m);
}

TEST_F(Lookup, ALinkLoopEnds) {
  auto root = data() / "pandoc";
  fs::create_directories(root / "a" / "b");
  // Two directory links make loops, one back to the root and one to its own parent folder.
  fs::create_directory_symlink(root, root / "a" / "b" / "up");
  fs::create_directory_symlink(root / "a", root / "a" / "self");
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(find_binary(root, "pandoc").has_value());
  auto t = resolve_tool(app, "pandoc", "--version");
  EXPECT_FALSE(t.available);
  EXPECT_EQ(t.source, "none");
  // The walk must end, and fast, despite the loops; five seconds is the bound checked.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // With a file deeper in, the walk still finds it.
  auto f = script(root / "a" / "b" / "pandoc", "echo 'pandoc 3'");
  EXPECT_EQ(find_binary(root, "pandoc"), f);
}

TEST_F(Lookup, UnreadableFolderIsSkipped) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  auto root = data() / "pandoc";
  fs::create_directories(root / "closed");
  // A folder with no permissions cannot be listed; the walk skips it instead of failing.
  fs::permissions(root / "closed", fs::perms::none);
  EXPECT_FALSE(find_binary(root, "pandoc").has_value());
  // Permissions are restored so the test home can be deleted.
  fs::permissions(root / "closed", fs::perms::owner_all);
}

TEST_F(Lookup, GhostscriptNowhereIsSystemAndUnavailable) {
  auto t = resolve_tool(app, "gs", "--version");
  EXPECT_FALSE(t.available);
  // With no copy anywhere, gs is still reported as "system", unlike an unknown tool, which is
  // "none".
  EXPECT_EQ(t.source, "system");
  EXPECT_FALSE(t.path.has_value());
}

TEST_F(Lookup, CheckersUseTheirOwnProbe) {
  // The script prints the version only when given --version. That shows gs is probed with its own
  // argument, whatever argument the caller passes.
  script(bin / "gs", "[ \"$1\" = --version ] && echo 10.0.0 || echo wrong");
  auto t = resolve_tool(app, "gs", "-whatever");
  ASSERT_TRUE(t.available);
  EXPECT_EQ(t.version, "10.0.0");
}

TEST_F(Lookup, UnknownToolIsNone) {
  auto t = resolve_tool(app, "convert", "--version");
  EXPECT_FALSE(t.available);
  // A tool with no lookup rule is "none" and keeps the name it was asked for.
  EXPECT_EQ(t.source, "none");
  EXPECT_EQ(t.name, "convert");
}

// For qpdf, a copy in engines beside the executable beats the PATH copy and is "bundled".
TEST_F(Lookup, BundledCopiesBesideTheExecutable) {
  auto q = script(exe / "engines" / "qpdf", "echo 'qpdf version 11'");
  script(bin / "qpdf", "echo 'qpdf version 10'");
  auto t = resolve_tool(app, "qpdf", "--version");
  ASSERT_TRUE(t.available);
  EXPECT_EQ(t.source, "bundled");
  EXPECT_EQ(t.path, q);
  // ffmpeg looks there last.
  auto f = script(exe / "engines" / "ffmpeg", "echo 'ffmpeg bundled'");
  auto ff = resolve_tool(app, "ffmpeg", "-version");
  EXPECT_EQ(ff.source, "bundled");
  EXPECT_EQ(ff.path, f);
  script(bin / "ffmpeg", "echo 'ffmpeg path'");
  EXPECT_EQ(resolve_tool(app, "ffmpeg", "-version").source, "system");
}

TEST_F(Lookup, NativeToolsAreOurStandInsInEngines) {
  auto sips = script(exe / "engines" / "sips", "echo 'sips-stand-in 1.0'; exit 1");
  auto t = resolve_tool(app, "sips", "-h");
  ASSERT_TRUE(t.available);
  // The engines copy exits 1, yet it is available as "builtin", with its first output line as the
  // version.
  EXPECT_EQ(t.source, "builtin");
  EXPECT_EQ(t.path, sips);
  EXPECT_EQ(t.version, "sips-stand-in 1.0");
  // With nothing in engines, qlmanage is unavailable but still reported with source "builtin";
  // afconvert is likewise unavailable.
  auto q = check_native(app, "qlmanage");
  EXPECT_FALSE(q.available);
  EXPECT_EQ(q.source, "builtin");
  EXPECT_FALSE(resolve_tool(app, "afconvert", "-hf").available);
}

TEST_F(Lookup, UnusableDataFolderLeavesOnlyTheCheckers) {
  struct BadData : test::RecordingApp {
    using RecordingApp::RecordingApp;
    // The data folder lies under a regular file, so it can never be created or searched.
    fs::path data_dir() override { return root / "file" / "data"; }
  } bad(home.path());
  bad.exe_dir = exe;
  test::write_file(home.path() / "file", "not a folder");
  script(bin / "ffmpeg", "echo ffmpeg");
  script(bin / "qpdf", "echo qpdf");
  // With no usable data folder, ffmpeg is reported as "none" even though PATH has a copy, while
  // qpdf is still found there.
  EXPECT_EQ(resolve_tool(bad, "ffmpeg", "-version").source, "none");
  auto q = resolve_tool(bad, "qpdf", "--version");
  EXPECT_TRUE(q.available);
  EXPECT_EQ(q.source, "system");
}

TEST_F(Lookup, VersionFromStandardErrorWithoutTheCarriageReturn) {
  auto p = script(bin / "tool", "printf '  Banner 1.2 \\r\\nsecond\\n' >&2");
  // The version is read from standard error when standard output is empty. It is the first line
  // with spaces and the carriage return trimmed.
  EXPECT_EQ(get_version(p, "--version"), "Banner 1.2");
  auto q = script(bin / "tool2", "printf '\\n'");
  // A blank line gives no version, and neither does a missing binary.
  EXPECT_FALSE(get_version(q, "--version").has_value());
  EXPECT_FALSE(get_version(bin / "missing", "--version").has_value());
  auto r = script(bin / "tool3", "printf 'v\\377x\\n'");
  // The invalid byte 0xFF in the output is replaced by the UTF-8 replacement character, so the
  // version is always valid UTF-8.
  EXPECT_EQ(get_version(r, "-v"), "v\xEF\xBF\xBDx");
}

TEST_F(Lookup, VersionProbeReadsNothingAndStopsAtItsLimit) {
  EXPECT_EQ(probe_timeout(), std::chrono::seconds(10));
  auto reader = script(bin / "reader", "read line; echo \"read:[$line] $?\"");
  // The probe's standard input is empty: read gets end of input and exits with status 1, and no
  // caller input reaches the tool.
  EXPECT_EQ(get_version(reader, "--version"), "read:[] 1");
  auto hang = script(bin / "hang", "echo 'hang 1.0'; exec /bin/sleep 60");
  set_probe_timeout_for_tests(std::chrono::milliseconds(300));
  auto start = std::chrono::steady_clock::now();
  // The script prints a line, then sleeps; the probe stops at the 300 ms limit.
  auto v = get_version(hang, "--version");
  auto took = std::chrono::steady_clock::now() - start;
  set_probe_timeout_for_tests(std::chrono::seconds(10));
  // The probe takes at least the limit but returns well before the default. The line printed
  // before the hang is still returned as the version.
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(v, "hang 1.0");
}

TEST_F(Lookup, LibreOfficeInItsProgramFolderOrOnThePath) {
  auto t = resolve_tool(app, "soffice", "--version");
  EXPECT_EQ(t.source, "system");
  // When the program-folder copy exists, lookup finds it there; otherwise a PATH copy is used.
  if (fs::exists("/usr/lib/libreoffice/program/soffice")) {
    EXPECT_TRUE(t.available);
    EXPECT_EQ(t.path, fs::path("/usr/lib/libreoffice/program/soffice"));
  } else {
    auto s = script(bin / "soffice", "echo 'LibreOffice 7.4'");
    auto u = resolve_tool(app, "soffice", "--version");
    EXPECT_TRUE(u.available);
    EXPECT_EQ(u.path, s);
  }
  // ebook-convert is looked up on PATH: absent at first, then found once a copy is placed there.
  EXPECT_FALSE(resolve_tool(app, "ebook-convert", "--version").available);
  auto c = script(bin / "ebook-convert", "echo 'ebook-convert (calibre 6.13.0)'");
  auto e = resolve_tool(app, "ebook-convert", "--version");
  EXPECT_TRUE(e.available);
  EXPECT_EQ(e.path, c);
  EXPECT_EQ(e.version, "ebook-convert (calibre 6.13.0)");
}

#ifdef PW_TEST_HOOKS_ON
TEST_F(Lookup, OverrideFolderMakesAToolAbsentOrReplacesIt) {
  auto dir = home.path() / "override";
  EnvVar env("PW_TOOL_OVERRIDE_DIR", dir.string());
  script(bin / "gs", "echo 10");
  // A "<name>.absent" file in the override folder hides the tool even when PATH or engines has a
  // copy.
  test::write_file(dir / "gs.absent", "");
  auto g = resolve_tool(app, "gs", "--version");
  EXPECT_FALSE(g.available);
  test::write_file(dir / "sips.absent", "");
  script(exe / "engines" / "sips", "echo sips");
  EXPECT_FALSE(resolve_tool(app, "sips", "-h").available);
  // An executable with the tool's name in the override folder replaces any other copy.
  auto s = script(dir / "ffmpeg", "echo 'ffmpeg fake'");
  auto f = resolve_tool(app, "ffmpeg", "-version");
  EXPECT_TRUE(f.available);
  EXPECT_EQ(f.path, s);
  EXPECT_EQ(f.version, "ffmpeg fake");
}
#endif

// The real machine: the tools CI installs are found where Debian puts them.
TEST(RealLookup, DebianToolsAreFound) {
  test::TestHome home;
  test::RecordingApp app(home.path());
  for (auto [tool, arg] : {std::pair{"ffmpeg", "-version"}, {"gs", "--version"}, {"qpdf", "--version"}}) {
    // A tool missing from this machine's PATH is skipped, so the test passes where it is not
    // installed.
    if (!find_on_path(tool)) continue;
    auto t = resolve_tool(app, tool, arg);
    EXPECT_TRUE(t.available) << tool;
    EXPECT_EQ(t.source, "system") << tool;
    EXPECT_TRUE(t.version.has_value()) << tool;
  }
}

TEST_F(Lookup, EngineToolsBesideTheExecutable) {
  EXPECT_FALSE(find_engine_tool(app, "transcribe").has_value());
  auto t = script(exe / "engines" / "transcribe", "exit 0");
  // find_engine_tool looks only in the engines folder beside the executable; the path is returned
  // once the file exists.
  EXPECT_EQ(find_engine_tool(app, "transcribe"), t);
#ifdef PW_TEST_HOOKS_ON
  auto dir = home.path() / "override";
  EnvVar env("PW_TOOL_OVERRIDE_DIR", dir.string());
  // An ".absent" marker hides an engine tool just as it hides the others.
  test::write_file(dir / "transcribe.absent", "");
  EXPECT_FALSE(find_engine_tool(app, "transcribe").has_value());
#endif
}

#ifdef PW_TEST_HOOKS_ON
// A stand-in is no tool without the software it wraps; the answer names
// that software, so the tools screen offers the install and conversions say
// what to install.
TEST_F(Lookup, StandInsWithoutWhatTheyWrapAreMissing) {
  auto dir = home.path() / "override";
  fs::create_directories(dir);
  // With the override folder empty, the engines copies of magick and textutil count as available.
  EnvVar env("PW_TOOL_OVERRIDE_DIR", dir.string());
  script(exe / "engines" / "magick", "echo 'Version: ImageMagick 6.9.11'");
  script(exe / "engines" / "textutil", "echo textutil");
  script(bin / "soffice", "echo 'LibreOffice 7.4'");

  EXPECT_TRUE(resolve_tool(app, "magick", "--version").available);
  EXPECT_TRUE(check_native(app, "textutil").available);

  // The two markers hide the software that magick and textutil rely on. sips fails with exit 127
  // and a missing-library message.
  test::write_file(dir / "convert-im6.q16.absent", "");
  test::write_file(dir / "soffice.absent", "");
  script(exe / "engines" / "sips",
         "echo 'sips: error while loading shared libraries: libvips.so.42: cannot open shared object file: "
         "No such file or directory' >&2; exit 127");
  const struct {
    ToolInfo info;
    const char* missing;
  } cases[] = {
      {resolve_tool(app, "magick", "--version"), "ImageMagick"},
      {check_native(app, "textutil"), "soffice (LibreOffice)"},
      {check_native(app, "sips"), "libvips"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info.name);
    EXPECT_FALSE(c.info.available);
    // Each unavailable tool's answer names what to install, taken from the marker hidden for it or
    // from the library named in the failure.
    EXPECT_EQ(missing_tool_name(c.info), c.missing);
  }

  auto tools = commands::check_all_tools(app);
  ASSERT_TRUE(tools);
  for (const auto& t : *tools)
    if (t["name"] == "magick") {
      EXPECT_EQ(t["available"], false);
      // The list of all tools shows magick as unavailable yet installable.
      EXPECT_EQ(t["canInstall"], true);
    }
}
#endif
