/*
 * Tests the package-manager driver (install, upgrade, uninstall and its parsers) and the tool
 * commands built on it, against a fake brew script placed in an OverrideDir. The fake appends each
 * call's arguments to a log file, so tests compare that log to see which brew commands ran and in
 * what order. They also read the install-progress events a RecordingApp collected to check what
 * the page was told. Tests without brew mark it absent with .absent files in the same directory.
 */
#include <gtest/gtest.h>

#include "brew_test_util.h"
#include "sidecar/brew.h"
#include "sidecar/brew_table.h"
#include "sidecar/tools_commands.h"

namespace fs = std::filesystem;
using namespace pw;
namespace pm = pw::package_manager;
using pw::test::OverrideDir;
using pw::test::read_file;
using pw::test::RecordingApp;
using pw::test::TestHome;
using pw::test::write_file;
using pw::test::write_script;

namespace {

// A brew that logs its arguments; `install` fails once with `first_error`.
void fake_brew(const OverrideDir& dir, const std::string& first_error, bool listed = true) {
  // The log path is written into the script, so each brew call adds one line such as "install
  // qpdf".
  std::string log = (dir / "log").string();
  // A failed-once marker makes only the first install fail; an empty first_error never fails,
  // since [ -n '' ] is false. list prints "$3 1.0", the name from "list --versions NAME", or
  // nothing with exit 0 when listed is false. outdated returns fixed JSON in which pandoc has no
  // current_version.
  write_script(dir / "brew",
               "echo \"$*\" >> '" + log + "'\n"
               "case \"$1\" in\n"
               "  install)\n"
               "    if [ ! -e '" + (dir / "failed-once").string() + "' ] && [ -n '" + first_error + "' ]; then\n"
               "      touch '" + (dir / "failed-once").string() + "'\n"
               "      echo '" + first_error + "' >&2; exit 1\n"
               "    fi\n"
               "    echo '==> Pouring x'; exit 0;;\n"
               "  list) " + (listed ? "echo \"$3 1.0\"" : "true") + "; exit 0;;\n"
               "  outdated) echo '{\"formulae\":[{\"name\":\"qpdf\",\"current_version\":\"12.0\"},{\"name\":\"pandoc\"}],"
               "\"casks\":[{\"name\":\"calibre\",\"current_version\":\"8.0\"}]}'; exit 0;;\n"
               "esac\nexit 0\n");
}

// Keeps only the message strings of install-progress events, in order, for checks on the first or
// last one.
std::vector<std::string> messages(const RecordingApp& app) {
  std::vector<std::string> out;
  for (auto& e : app.events_named("install-progress")) out.push_back(e.payload["message"]);
  return out;
}

}  // namespace

// Both texts count as broken state: install fails once, the driver runs uninstall --force, and the
// second install succeeds because the marker now exists. The repair step is reported with progress
// -1 and the last event is the completion at 100.
TEST(BrewDriver, RepairsOnceWhenStateIsNotThere) {
  for (const char* err : {"Error: /opt/homebrew/Cellar/qpdf/11.9 Is Not There", "Error: APP SOURCE missing"}) {
    TestHome home;
    RecordingApp app(home.path());
    OverrideDir dir(home.path() / "override");
    fake_brew(dir, err);
    ASSERT_TRUE(pm::install(app, "qpdf")) << err;
    EXPECT_EQ(read_file(dir / "log"), "install qpdf\nuninstall --force qpdf\ninstall qpdf\n");
    auto events = app.events_named("install-progress");
    auto repair = std::find_if(events.begin(), events.end(),
                               [](auto& e) { return e.payload["message"] == "Repairing APT state…"; });
    ASSERT_NE(repair, events.end());
    EXPECT_EQ(repair->payload["progress"], -1);
    EXPECT_EQ(events.back().payload,
              nlohmann::json::parse(R"({"tool":"qpdf","stage":"complete","progress":100.0,"message":"Installed via APT"})"));
  }
}

// Any other error comes back as the condensed stderr line, with no repair or second install in the
// log and no event past the installing stage.
TEST(BrewDriver, OtherFailuresPassThroughWithoutRetry) {
  TestHome home;
  RecordingApp app(home.path());
  OverrideDir dir(home.path() / "override");
  fake_brew(dir, "Error: No available formula");
  auto r = pm::install(app, "qpdf");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Error: No available formula");
  EXPECT_EQ(read_file(dir / "log"), "install qpdf\n");
  EXPECT_EQ(messages(app).front(), "Preparing…");
  for (auto& e : app.events_named("install-progress")) EXPECT_EQ(e.payload["stage"], "installing");
}

// With listed=false, list prints nothing, so qpdf counts as not installed through brew and upgrade
// and uninstall refuse; convert has no table mapping and is refused before brew runs.
TEST(BrewDriver, RefusalsAndMappings) {
  TestHome home;
  RecordingApp app(home.path());
  OverrideDir dir(home.path() / "override");
  fake_brew(dir, "", /*listed=*/false);
  EXPECT_EQ(pm::install(app, "convert").error(), "no APT package mapping for convert");
  EXPECT_EQ(pm::upgrade(app, "qpdf").error(), "qpdf was not installed by APT, so Plexiwander cannot update it");
  EXPECT_EQ(pm::uninstall(app, "qpdf").error(),
            "This copy wasn't installed by APT, so Plexiwander can't remove it. Remove it with the program that "
            "installed it instead.");
  // Neither refusal started a change.
  EXPECT_EQ(read_file(dir / "log"), "list --versions qpdf\nlist --versions qpdf\n");
  // No event at all, as each refusal is decided before progress is reported.
  EXPECT_TRUE(app.events().empty());
}

// ebook-convert has a table mapping, unlike convert. Upgrade reports "Updating…" first and
// "Updated via APT" last; uninstall events stay at the installing stage.
TEST(BrewDriver, UpgradeAndUninstallEvents) {
  TestHome home;
  RecordingApp app(home.path());
  OverrideDir dir(home.path() / "override");
  fake_brew(dir, "");
  ASSERT_TRUE(pm::upgrade(app, "ebook-convert"));
  EXPECT_EQ(messages(app).front(), "Updating…");
  EXPECT_EQ(messages(app).back(), "Updated via APT");
  // Drops the upgrade's events so the loop below sees only the uninstall's.
  app.clear_events();
  ASSERT_TRUE(pm::uninstall(app, "ebook-convert"));
  for (auto& e : app.events_named("install-progress")) EXPECT_EQ(e.payload["stage"], "installing");
}

// Invalid JSON gives an empty map; formulae without current_version are skipped, a later duplicate
// name overwrites an earlier one ("a" ends at "2"), and a casks value that isn't an array does not
// make parsing fail.
TEST(BrewDriver, OutdatedAndQueries) {
  EXPECT_EQ(pm::parse_outdated("not json"), (std::map<std::string, std::string>{}));
  EXPECT_EQ(pm::parse_outdated(R"({"formulae":[{"name":"a","current_version":"1"},{"name":"b"},
                                   {"name":"a","current_version":"2"}],"casks":"x"})"),
            (std::map<std::string, std::string>{{"a", "2"}}));
  // The last valid Content-Length wins, matched without regard to case: after a redirect the final
  // response's 56789; a leading + is accepted and the later -5 is not, leaving 42; zero or no
  // header gives nullopt.
  struct Case { const char* headers; std::optional<unsigned long long> want; };
  const Case cases[] = {
      {"HTTP/2 302\r\ncontent-length: 1234\r\n\r\nHTTP/2 200\r\nContent-Length: 56789\r\n", 56789ull},
      {"HTTP/2 200\r\nContent-Length: 0\r\n", std::nullopt},
      {"HTTP/2 200\r\n", std::nullopt},
      {"CONTENT-LENGTH: +42\r\ncontent-length: -5\r\n", 42ull},
  };
  for (auto& c : cases) EXPECT_EQ(pm::content_length(c.headers), c.want) << c.headers;
}

// Removes this package's .incomplete and .lock files, matching the name without regard to case
// (FFMPEG.lock goes), and keeps the finished bottle and qpdf's lock.
TEST(BrewDriver, CleansOnlyThePackagesLeftovers) {
  TestHome home;
  auto cache = brew::download_cache();
  ASSERT_TRUE(cache);
  for (auto n : {"ffmpeg--6.1.bottle.tar.gz.incomplete", "FFMPEG.lock", "ffmpeg--6.1.bottle.tar.gz", "qpdf.lock"})
    write_file(*cache / n, "x");
  pm::cleanup_stale_brew_locks("ffmpeg");
  EXPECT_FALSE(fs::exists(*cache / "ffmpeg--6.1.bottle.tar.gz.incomplete"));
  EXPECT_FALSE(fs::exists(*cache / "FFMPEG.lock"));
  EXPECT_TRUE(fs::exists(*cache / "ffmpeg--6.1.bottle.tar.gz"));
  EXPECT_TRUE(fs::exists(*cache / "qpdf.lock"));
}

// With brew and the helper both absent, all 12 table tools are still listed, the first 8 offered
// for install and none for removal; updates are empty and every package-manager field is null.
TEST(ToolsCommands, WithoutBrew) {
  TestHome home;
  RecordingApp app(home.path());
  OverrideDir dir(home.path() / "override");
  write_file(dir / "brew.absent", "");
  write_file(dir / "brew-helper.absent", "");
  auto all = commands::check_all_tools(app);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 12u);
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ((*all)[i]["canInstall"], i < 8) << i;
    EXPECT_EQ((*all)[i]["canUninstall"], false) << i;
  }
  EXPECT_EQ((*all)[0]["name"], "ffmpeg");
  EXPECT_EQ((*all)[11]["name"], "qlmanage");
  EXPECT_EQ(*commands::check_tool_updates(app), nlohmann::json::array());
  EXPECT_EQ(*commands::get_package_manager(app), nlohmann::json::parse(R"({"kind":null,"displayName":null,"installUrl":null})"));
}

// A name from the page outside the tool table is refused before the set-up,
// which would ask for an administrator and install the helper.
TEST(ToolsCommands, RefuseUnknownNamesBeforeAnySetUp) {
  TestHome home;
  RecordingApp app(home.path());
  OverrideDir dir(home.path() / "override");
  write_file(dir / "brew.absent", "");
  write_file(dir / "brew-helper.absent", "");
  // Every command refuses every name, including a path and the empty string, with the same mapping
  // error.
  for (auto command : {commands::install_tool, commands::update_tool, commands::uninstall_tool})
    for (const char* name : {"../../bin/sh", "convert", ""})
      EXPECT_EQ(command(app, name).error(), std::string("no APT package mapping for ") + name);
  EXPECT_TRUE(app.events().empty());
}

// qpdf gets its own script and pandoc an .absent marker, so availability does not depend on the
// machine.
TEST(ToolsCommands, WithBrew) {
  TestHome home;
  RecordingApp app(home.path());
  OverrideDir dir(home.path() / "override");
  fake_brew(dir, "");
  // Our own qpdf: the machine's may be away meanwhile (install_real removes
  // and reinstalls it, also from a suite running beside this one).
  write_script(dir / "qpdf", "echo 'qpdf version 11.3.0'\n");
  write_file(dir / "pandoc.absent", "");
  EXPECT_EQ(*commands::get_package_manager(app),
            nlohmann::json::parse(R"({"kind":"brew","displayName":"APT","installUrl":"https://wiki.debian.org/Apt"})"));
  // Entries follow the fixed table order: index 5 is qpdf, index 2 is pandoc.
  auto all = *commands::check_all_tools(app);
  EXPECT_EQ(all[5]["name"], "qpdf");
  EXPECT_EQ(all[5]["available"], true);
  EXPECT_EQ(all[5]["canUninstall"], true);
  EXPECT_EQ(all[2]["canUninstall"], false);  // pandoc made absent
  // Updates come from the fake's outdated JSON: qpdf at 12.0 and marked managed, and pandoc, which
  // has no current_version, must not appear.
  auto updates = *commands::check_tool_updates(app);
  bool saw_qpdf = false;
  for (auto& u : updates) {
    EXPECT_NE(u["name"], "pandoc");
    if (u["name"] == "qpdf") {
      saw_qpdf = true;
      EXPECT_EQ(u["latestVersion"], "12.0");
      EXPECT_EQ(u["managed"], true);
    }
  }
  EXPECT_TRUE(saw_qpdf);
  // A successful install returns JSON null.
  EXPECT_EQ(commands::install_tool(app, "qpdf")->dump(), "null");
  EXPECT_EQ(commands::install_tool(app, "convert").error(), "no APT package mapping for convert");
}
