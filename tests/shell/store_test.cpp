// The settings store's file handling.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "framework/addons/store.h"
#include "recording_app.h"

namespace fs = std::filesystem;
using nlohmann::json;
using pw::fw::store::Store;
using pw::fw::store::StoreRegistry;
using pw::test::read_file;
using pw::test::TestHome;
using pw::test::write_file;

namespace {

// Names come back sorted, so tests can compare against a fixed list regardless of directory order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The condition is polled 200 times at 10 ms, about two seconds at most, to wait for the
// registry's delayed background save.
bool wait_for(const std::function<bool()>& cond) {
  for (int i = 0; i < 200; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

TEST(Store, ChangesAreSavedAfterTheDelayAndAtFlushWithNoTemporaryLeft) {
  TestHome home;
  fs::path dir = home.path() / "data";
  // Changes are written 50 ms after a set, so a test can see both the delay and the save without
  // waiting long.
  StoreRegistry reg(dir, std::chrono::milliseconds(50));
  auto s = reg.open("settings.json");
  ASSERT_TRUE(s);
  (*s)->set("theme", "dark");
  // Right after set nothing is on disk yet; the write waits for the delay.
  EXPECT_FALSE(fs::exists(dir / "settings.json"));  // not before the delay
  ASSERT_TRUE(wait_for([&] { return fs::exists(dir / "settings.json"); }));
  EXPECT_EQ(json::parse(read_file(dir / "settings.json")), json({{"theme", "dark"}}));

  (*s)->set("launchAtLogin", true);
  // flush_all writes pending changes at once, so the new key is on disk without waiting for the
  // delay.
  reg.flush_all();
  EXPECT_EQ(json::parse(read_file(dir / "settings.json"))["launchAtLogin"], true);
  // Only settings.json remains, so any temporary file used while writing has been renamed into
  // place or removed.
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"settings.json"});
}

// A folder whose name is not UTF-8 (a watched folder, an output folder) is
// kept as its bytes; UTF-8 values are written as they always were, and a
// key a hand edit gave twice still reads, the last one winning.
TEST(Store, ValuesOfAnyBytesSurviveTheFile) {
  TestHome home;
  fs::path dir = home.path() / "data";
  // The byte 0xFC makes this string invalid UTF-8, while the second folder below is valid UTF-8.
  const std::string folder = "/home/u/Dokumente/M\xfcll";
  {
    StoreRegistry reg(dir);
    auto s = *reg.open("settings.json");
    s->set("renameWatchFolders", json::array({folder, "/home/u/Bilder/caf\xc3\xa9"}));
    reg.flush_all();
  }
  const std::string text = read_file(dir / "settings.json");
  EXPECT_NE(text.find(R"("/home/u/Dokumente/M\udcfcll")"), std::string::npos) << text;
  EXPECT_NE(text.find("\"/home/u/Bilder/caf\xc3\xa9\""), std::string::npos) << text;
  StoreRegistry again(dir);
  // A fresh registry reads the escape back into the original byte, so the value survives a round
  // trip.
  EXPECT_EQ((*again.open("settings.json"))->get("renameWatchFolders"), json::array({folder, "/home/u/Bilder/caf\xc3\xa9"}));

  // The key theme appears twice; reading keeps the last value, "dark".
  write_file(dir / "other.json", R"({"theme":"light","theme":"dark"})");
  EXPECT_EQ((*again.open("other.json"))->get("theme"), json("dark"));
}

TEST(Store, OneSharedCopyPerFile) {
  TestHome home;
  StoreRegistry reg(home.path() / "data");
  // The "./" form resolves to the same file, so a and b share one Store object, while metrics.json
  // gets its own.
  auto a = reg.open("settings.json"), b = reg.open("./settings.json"), c = reg.open("metrics.json");
  ASSERT_TRUE(a && b && c);
  // Comparing the held pointers shows the two opens return one shared copy, not two equal ones.
  EXPECT_EQ(a->get(), b->get());
  EXPECT_NE(a->get(), c->get());
  (*a)->set("k", 1);
  EXPECT_EQ((*b)->get("k"), json(1));
  // add_resource hands out a numeric id for the store. An id never handed out looks up to nullptr
  // instead of failing.
  uint32_t rid = reg.add_resource(*a);
  EXPECT_EQ(reg.resource(rid), *a);
  EXPECT_EQ(reg.resource(rid + 100), nullptr);
}

TEST(Store, NamesThatLeaveTheDataFolderAreRefused) {
  TestHome home;
  StoreRegistry reg(home.path() / "data");
  // These names are refused: empty, absolute, climbing out through "..", and one holding an
  // embedded NUL byte. The NUL string is built with an explicit length of 3 so the NUL survives.
  for (const std::string& bad : std::vector<std::string>{"", "/etc/passwd", "../settings.json", "a/../../x.json", std::string("a\0b", 3)})
    EXPECT_FALSE(reg.open(bad)) << bad;
  // A relative path into a subfolder that stays inside the data folder is accepted.
  EXPECT_TRUE(reg.open("sub/ok.json"));
}

TEST(Store, DefaultsFillMissingKeysOnlyAndResetRestoresThem) {
  TestHome home;
  fs::path dir = home.path() / "data";
  write_file(dir / "settings.json", R"({"theme":"light"})");
  StoreRegistry reg(dir);
  auto s = *reg.open("settings.json");
  // Defaults fill only absent keys, so the file's "light" is kept and keepRunningInBackground is
  // added.
  s->apply_defaults({{"theme", "system"}, {"keepRunningInBackground", true}});
  EXPECT_EQ(s->get("theme"), json("light"));
  EXPECT_EQ(s->get("keepRunningInBackground"), json(true));
  s->set("theme", "dark");
  // reset goes back to the applied defaults, not to what the file held when it was opened, so
  // theme becomes "system".
  s->reset();
  EXPECT_EQ(s->get("theme"), json("system"));
}

TEST(Store, AnUnreadableFileIsMovedAsideNotOverwritten) {
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {{"broken JSON", "{\"theme\": "}, {"not an object", "[1,2]"}};
  // Each case gets a fresh home, so the files left by one case cannot affect the next.
  for (const auto& c : cases) {
    TestHome home;
    fs::path dir = home.path() / "data";
    write_file(dir / "settings.json", c.text);
    {
      StoreRegistry reg(dir);
      auto s = *reg.open("settings.json");
      // A file that does not parse, or parses to something other than an object, opens as an empty
      // store.
      EXPECT_EQ(s->length(), 0u) << c.name;
      s->set("telemetryEnabled", false);
      reg.flush_all();
    }
    auto names = names_in(dir);
    ASSERT_EQ(names.size(), 2u) << c.name;
    EXPECT_EQ(names[0], "settings.json");
    // Sorting places the shorter settings.json first. The moved-aside file keeps its name with an
    // "unreadable-" suffix.
    EXPECT_EQ(names[1].rfind("settings.json.unreadable-", 0), 0u) << names[1];
    // The original bytes are kept unchanged in the moved-aside file.
    EXPECT_EQ(read_file(dir / names[1]), c.text) << c.name;
  }
}

TEST(Store, AnUnreadableFileThatCannotBeMovedBlocksEverySave) {
  TestHome home;
  fs::path dir = home.path() / "data";
  write_file(dir / "settings.json", "{oops");
  ::chmod(dir.c_str(), 0500);
  // The data folder is made read-only so the unreadable file cannot be renamed aside. As root the
  // write still works, and the blocked path cannot be shown.
  bool can_write = ::access(dir.c_str(), W_OK) == 0;  // root may anyway: nothing to show then
  {
    StoreRegistry reg(dir);
    auto s = *reg.open("settings.json");
    s->set("k", 1);
    // While the unreadable file cannot be moved, saving is refused, so the bad file is never
    // overwritten with new data.
    if (!can_write) {
      EXPECT_TRUE(s->save_blocked());
      EXPECT_FALSE(s->save());
    }
    reg.flush_all();
  }
  ::chmod(dir.c_str(), 0700);
  // The folder's write permission is restored first so the file can be read and the test home
  // removed. The original text is still there after flush_all.
  if (!can_write) EXPECT_EQ(read_file(dir / "settings.json"), "{oops");
}

TEST(Store, AnEmptyFileIsAnEmptyStoreAndBoolValueTakesOnlyBooleans) {
  TestHome home;
  fs::path dir = home.path() / "data";
  // A zero-byte file counts as an empty object, not as unreadable.
  write_file(dir / "settings.json", "");
  StoreRegistry reg(dir);
  auto s = *reg.open("settings.json");
  EXPECT_EQ(s->length(), 0u);
  s->set("a", true);
  s->set("b", "true");
  s->set("c", 1);
  EXPECT_EQ(pw::fw::store::bool_value(*s, "a"), true);
  // bool_value gives a value only for JSON booleans. The string "true", the number 1 and a missing
  // key all give nullopt.
  EXPECT_EQ(pw::fw::store::bool_value(*s, "b"), std::nullopt);
  EXPECT_EQ(pw::fw::store::bool_value(*s, "c"), std::nullopt);
  EXPECT_EQ(pw::fw::store::bool_value(*s, "missing"), std::nullopt);
}

TEST(Store, TheBackEndAndTheAddOnShareTheRegistryOfTheApp) {
  TestHome home;
  pw::test::RecordingApp app(home.path());
  // Both opens go through the app's one registry, so they return the same shared Store.
  auto a = pw::fw::store::open(app, "settings.json");
  auto b = pw::fw::store::open(app, "settings.json");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get(), b->get());
  (*a)->set("backgroundNoticeShown", true);
  // flush_all(app) writes through that registry into the app's data folder.
  pw::fw::store::flush_all(app);
  EXPECT_TRUE(fs::exists(app.data_dir() / "settings.json"));
}
