// The rename watch over real inotify and the in-place conversion through the
// real pipeline and the sips stand-in.
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/process.h"
#include "recording_app.h"
#include "watch/commands.h"
#include "watch/rename.h"
#include "watch/watch.h"

namespace fs = std::filesystem;
using nlohmann::json;
using pw::test::RecordingApp;

namespace {

// GLib reads HOME and XDG_DATA_HOME once per process, so the whole binary
// shares one home and with it one Trash.
pw::test::TestHome* g_home = nullptr;
struct HomeEnvironment : ::testing::Environment {
  void SetUp() override { g_home = new pw::test::TestHome(); }
  void TearDown() override { delete g_home; }
};
[[maybe_unused]] auto* g_env = ::testing::AddGlobalTestEnvironment(new HomeEnvironment);

fs::path fresh_dir(const std::string& name) {
  static int n = 0;
  fs::path p = g_home->path() / (name + "-" + std::to_string(++n));
  fs::create_directories(p);
  return p;
}

void make_image(const fs::path& path) {
  pw::Command cmd;
  cmd.program = "/usr/bin/convert";
  cmd.args = {"-size", "8x8", "xc:red", path.string()};
  auto r = pw::run_capture(cmd, std::chrono::seconds(60));
  ASSERT_TRUE(r.ok() && fs::exists(path)) << path;
}

std::string head(const fs::path& p, size_t n) {
  std::ifstream in(p, std::ios::binary);
  std::string s(n, '\0');
  in.read(s.data(), static_cast<std::streamsize>(n));
  s.resize(static_cast<size_t>(in.gcount()));
  return s;
}
bool is_jpeg(const fs::path& p) { return head(p, 3) == "\xFF\xD8\xFF"; }
bool is_webp(const fs::path& p) { return head(p, 12).substr(8) == "WEBP"; }

std::string run_tool(const std::string& program, std::vector<std::string> args) {
  auto r = pw::run_capture(pw::Command(program, std::move(args)), std::chrono::seconds(60));
  EXPECT_TRUE(r.ok()) << program;
  return r.ok() ? r->out : "";
}

// One field of ffprobe's format section ("format_name", "duration").
std::string probe(const fs::path& media, const std::string& field) {
  auto out = run_tool("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "format=" + field, "-of", "csv=p=0",
                                           media.string()});
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}
bool is_png(const fs::path& p) { return head(p, 8) == "\x89PNG\r\n\x1a\n"; }

void write_settings(RecordingApp& app, const json& settings) {
  fs::create_directories(app.data_dir());
  std::ofstream(app.data_dir() / "settings.json") << settings.dump();
}

std::vector<json> cards(const RecordingApp& app) {
  std::vector<json> out;
  for (auto& e : app.events_named("rename://stage")) out.push_back(e.payload);
  return out;
}

// Waits (generously) until `count` cards arrived.
std::vector<json> wait_cards(const RecordingApp& app, size_t count) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (cards(app).size() < count && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return cards(app);
}

bool leftover_temp(const fs::path& dir) {
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind(".plexiwander-", 0) == 0) return true;
  return false;
}

}  // namespace

TEST(WatchPair, JoinsHalvesInEitherOrder) {
  fs::path dir = fresh_dir("pair");
  pw::test::write_file(dir / "now.txt", "x");
  // Cookie 7: the old name first; cookie 8: the new name first.
  EXPECT_FALSE(pw::watch::pair(7, dir / "old.txt"));
  auto a = pw::watch::pair(7, dir / "now.txt");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->from, dir / "old.txt");
  EXPECT_EQ(a->to, dir / "now.txt");

  EXPECT_FALSE(pw::watch::pair(8, dir / "now.txt"));
  auto b = pw::watch::pair(8, dir / "old.txt");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->from, dir / "old.txt");
  EXPECT_EQ(b->to, dir / "now.txt");

  // The same path twice, or two paths that both exist, are no rename.
  EXPECT_FALSE(pw::watch::pair(9, dir / "now.txt"));
  EXPECT_FALSE(pw::watch::pair(9, dir / "now.txt"));
  pw::test::write_file(dir / "other.txt", "y");
  EXPECT_FALSE(pw::watch::pair(10, dir / "now.txt"));
  EXPECT_FALSE(pw::watch::pair(10, dir / "other.txt"));
}

TEST(WatchPair, LoneHalfExpires) {
  fs::path dir = fresh_dir("expire");
  pw::test::write_file(dir / "now.txt", "x");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(pw::watch::pair(11, dir / "gone.txt", t0));
  EXPECT_TRUE(pw::watch::pair(11, dir / "now.txt", t0 + std::chrono::milliseconds(1900)));
  EXPECT_FALSE(pw::watch::pair(12, dir / "gone.txt", t0));
  // The old half was forgotten, so this one waits for a partner of its own.
  EXPECT_FALSE(pw::watch::pair(12, dir / "now.txt", t0 + std::chrono::milliseconds(2100)));
  EXPECT_TRUE(pw::watch::pair(12, dir / "gone.txt", t0 + std::chrono::milliseconds(2200)));
}

TEST(WatchIgnore, MarkSuppressesOneRename) {
  fs::path p = fresh_dir("ignore") / "a.png";
  EXPECT_FALSE(pw::watch::is_ignored(p));
  pw::watch::ignore(p);
  EXPECT_TRUE(pw::watch::is_ignored(p));
  EXPECT_FALSE(pw::watch::is_ignored(p));
}

TEST(WatchHandle, RenamesThatAskForNoConversion) {
  struct Case {
    const char* what;
    const char* content;  // "png", "jpg" or "text"
    const char* from;
    const char* to;
  };
  const Case cases[] = {
      {"extension only changed case", "jpg", "a.JPG", "a.jpg"},
      {"hidden old name", "png", ".h.png", "h.jpg"},
      {"hidden new name", "png", "h2.png", ".h2.jpg"},
      {"content already the new format", "jpg", "y.png", "y.jpg"},
      {"the same format spelled another way", "jpg", "c.jpg", "c.jpeg"},
      {"TIFF spelled another way", "tif", "t.tif", "t.tiff"},
      // Pictures do offer docx (through OCR) here, so an audio target stands in.
      {"target not offered", "png", "p.png", "p.mp3"},
      {"no new extension", "png", "q.png", "q"},
      // Only the app window lays these out as a PDF, so a rename cannot.
      {"text to PDF", "text", "n.txt", "n.pdf"},
      {"Markdown to PDF", "text", "m.md", "m.pdf"},
      {"HTML to PDF", "text", "w.html", "w.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path dir = fresh_dir("filters");
    RecordingApp app(dir / "app");
    fs::path made = dir / (std::string("made.") + c.content);
    if (std::string(c.content) == "text") pw::test::write_file(made, "hello");
    else make_image(made);
    fs::rename(made, dir / c.to);
    std::string before = pw::test::read_file(dir / c.to);
    pw::watch::handle(app, {dir / c.from, dir / c.to});
    EXPECT_TRUE(cards(app).empty());
    EXPECT_EQ(pw::test::read_file(dir / c.to), before);
  }
}

TEST(WatchHandle, KeepsOriginalUnderFreeOldName) {
  fs::path dir = fresh_dir("keep");
  RecordingApp app(dir / "app");
  write_settings(app, {{"renameWatchTrashOriginal", false}});
  make_image(dir / "p.png");       // another file already holds the old name
  make_image(dir / "p.jpg.src.png");
  fs::rename(dir / "p.jpg.src.png", dir / "p.jpg");  // the user's rename
  pw::watch::handle(app, {dir / "p.png", dir / "p.jpg"});
  auto got = cards(app);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1]["kind"], "done");
  EXPECT_EQ(got[1]["replaced"], false);
  EXPECT_TRUE(is_jpeg(dir / "p.jpg"));
  EXPECT_TRUE(is_png(dir / "p_1.png"));
  EXPECT_TRUE(is_png(dir / "p.png"));
  EXPECT_FALSE(leftover_temp(dir));
}

TEST(WatchHandle, FailedConversionLeavesFileUntouched) {
  fs::path dir = fresh_dir("fail");
  RecordingApp app(dir / "app");
  // PNG signature over garbage: detected as png, unreadable for the converter.
  std::string broken = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, 'z');
  pw::test::write_file(dir / "bad.jpg", broken);
  pw::watch::handle(app, {dir / "bad.png", dir / "bad.jpg"});
  auto got = cards(app);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["kind"], "converting");
  EXPECT_EQ(got[1], (json{{"kind", "error"}, {"message", "bad.jpg is untouched."}}));
  EXPECT_EQ(pw::test::read_file(dir / "bad.jpg"), broken);
  EXPECT_FALSE(leftover_temp(dir));
}

// A quit or a crash can come at any moment of the conversion: whatever it
// leaves, a file under the new name never holds the old content. The first
// progress event stands for that moment.
TEST(WatchHandle, HalfwayTheNewNameNeverHoldsTheOldContent) {
  for (bool trash : {false, true}) {
    SCOPED_TRACE(trash ? "trash" : "keep");
    fs::path dir = fresh_dir("halfway");
    RecordingApp app(dir / "app");
    write_settings(app, {{"renameWatchTrashOriginal", trash}});
    make_image(dir / "shot.png");
    const std::string png = pw::test::read_file(dir / "shot.png");
    fs::rename(dir / "shot.png", dir / "shot.jpg");  // the user's rename
    std::optional<bool> new_name_lies;
    std::optional<std::string> under_old_name;
    app.on_emit([&](const pw::test::RecordedEvent& e) {
      if (e.name != "conversion-progress" || new_name_lies) return;
      new_name_lies = fs::exists(dir / "shot.jpg") && !is_jpeg(dir / "shot.jpg");
      under_old_name = fs::exists(dir / "shot.png") ? pw::test::read_file(dir / "shot.png") : "";
    });
    pw::watch::handle(app, {dir / "shot.png", dir / "shot.jpg"});
    app.on_emit(nullptr);
    ASSERT_TRUE(new_name_lies.has_value());
    EXPECT_FALSE(*new_name_lies);
    EXPECT_EQ(under_old_name, png);
    auto got = cards(app);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]["current"], (dir / "shot.png").string());
    EXPECT_EQ(got[1]["kind"], "done") << got[1].dump();
    EXPECT_TRUE(is_jpeg(dir / "shot.jpg"));
    EXPECT_EQ(fs::exists(dir / "shot.png"), !trash);
    EXPECT_FALSE(leftover_temp(dir));
  }
}

// Documents go by their names in pandoc and LibreOffice: a renamed file is
// converted from what it was, never read as what it is now called.
TEST(WatchHandle, RenamedDocumentsAreConvertedFromTheirOldFormat) {
  const struct {
    const char* from;
    const char* to;
    const char* expect;  // a piece of the converted file
  } cases[] = {
      {"notes.md", "notes.html", "<em>words</em>"},
      {"notes.md", "notes.docx", "PK"},
      {"notes.md", "notes.rst", "*words*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    fs::path dir = fresh_dir("documents");
    RecordingApp app(dir / "app");
    const std::string markdown = "# Title\n\nSome *words* here.\n";
    pw::test::write_file(dir / c.to, markdown);  // the user's rename is done
    pw::watch::handle(app, {dir / c.from, dir / c.to});
    auto got = cards(app);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1]["kind"], "done") << got[1].dump();
    const std::string converted = pw::test::read_file(dir / c.to);
    EXPECT_NE(converted, markdown);
    EXPECT_NE(converted.find(c.expect), std::string::npos) << converted.substr(0, 200);
    EXPECT_EQ(pw::test::read_file(dir / c.from), markdown);  // the original under its old name
    // Every progress report belongs to the card's file.
    for (auto& e : app.events_named("conversion-progress")) EXPECT_EQ(e.payload["filePath"], got[0]["current"]);
    EXPECT_FALSE(leftover_temp(dir));
  }
}

// A recording or a copy renamed before its writer is done is converted
// whole once the writer closes it, not cut short at what was there.
TEST(WatchHandle, AFileStillBeingWrittenIsConvertedWhole) {
  fs::path dir = fresh_dir("writing");
  RecordingApp app(dir / "app");
  run_tool("/usr/bin/ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=4", "-ac", "1", "-ar",
                               "8000", (dir / "take.wav").string()});
  const std::string wav = pw::test::read_file(dir / "take.wav");
  ASSERT_GT(wav.size(), 1000u);

  auto hook = std::make_shared<pw::watch::WriterWaitHook>();
  std::atomic<bool> waiting{false};
  hook->waiting = [&] { waiting = true; };
  app.states().manage(hook);

  std::ofstream writer(dir / "rec.mp3", std::ios::binary);  // the user renamed it while it was written
  writer.write(wav.data(), static_cast<std::streamsize>(wav.size() / 4));
  writer.flush();
  std::thread worker([&] { pw::watch::handle(app, {dir / "rec.wav", dir / "rec.mp3"}); });
  // Without a wait for the writer the worker converts the quarter and is done.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!waiting && cards(app).size() < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  writer.write(wav.data() + wav.size() / 4, static_cast<std::streamsize>(wav.size() - wav.size() / 4));
  writer.close();
  worker.join();

  auto got = cards(app);
  ASSERT_EQ(got.size(), 2u) << json(got).dump();
  EXPECT_EQ(got[0]["caption"], "WAV to MP3");
  EXPECT_EQ(got[1]["kind"], "done") << got[1].dump();
  EXPECT_EQ(probe(dir / "rec.mp3", "format_name"), "mp3");
  EXPECT_NEAR(std::stod("0" + probe(dir / "rec.mp3", "duration")), 4.0, 0.2);
  EXPECT_EQ(pw::test::read_file(dir / "rec.wav"), wav);
  EXPECT_FALSE(leftover_temp(dir));
}

TEST(WatchApply, CountsExistingFolders) {
  fs::path dir = fresh_dir("apply");
  RecordingApp app(dir);
  for (auto n : {"a", "b", "c"}) fs::create_directories(dir / n);
  fs::remove(dir / "b");
  json folders = {(dir / "a").string(), (dir / "b").string(), (dir / "c").string(), 42};
  write_settings(app, {{"renameWatchEnabled", true}, {"renameWatchFolders", folders}});
  auto n = pw::watch::commands::rename_watch_apply(app);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n.value(), 2);

  write_settings(app, {{"renameWatchEnabled", "yes"}, {"renameWatchFolders", folders}});
  EXPECT_EQ(pw::watch::commands::rename_watch_apply(app).value(), 0);
  write_settings(app, {{"renameWatchEnabled", true}, {"renameWatchFolders", {(dir / "b").string()}}});
  EXPECT_EQ(pw::watch::commands::rename_watch_apply(app).value(), 0);
}

// The folders the watch arms, as it arms them.
struct ArmedFolders {
  std::mutex mu;
  std::condition_variable cv;
  std::set<fs::path> dirs;
  std::shared_ptr<pw::watch::ArmingHooks> hooks = std::make_shared<pw::watch::ArmingHooks>();
  ArmedFolders() {
    hooks->add_watch = [this](int fd, const char* path, std::uint32_t mask) {
      int wd = ::inotify_add_watch(fd, path, mask);
      std::lock_guard lock(mu);
      dirs.insert(path);
      cv.notify_all();
      return wd;
    };
  }
  bool wait_for(const fs::path& dir) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(60), [&] { return dirs.count(dir) > 0; });
  }
};

// A folder the page names is watched only inside the file scope, and never
// the root or HOME, whose every folder would be watched and converted in.
TEST(WatchApply, OnlyFoldersInsideTheScopeBelowHome) {
  fs::path dir = fresh_dir("scoped");
  RecordingApp app(dir / "Documents");
  fs::create_directories(dir / "Documents" / "in");
  fs::create_directories(dir / "secret");
  fs::create_directory_symlink(dir / "secret", dir / "Documents" / "link");
  const char* saved = std::getenv("HOME");
  const std::string old_home = saved ? saved : "";
  ::setenv("HOME", (dir / "Documents" / "in").c_str(), 1);  // a scope that holds HOME
  for (const json& folder : {json("/"), json(dir.string()), json((dir / "secret").string()),
                             json((dir / "Documents" / "link").string()), json((dir / "Documents").string()),
                             json((dir / "Documents" / "in").string())}) {
    write_settings(app, {{"renameWatchEnabled", true}, {"renameWatchFolders", {folder}}});
    EXPECT_EQ(pw::watch::commands::rename_watch_apply(app).value(), 0) << folder;
  }
  ::setenv("HOME", dir.c_str(), 1);
  write_settings(app, {{"renameWatchEnabled", true},
                       {"renameWatchFolders", {(dir / "Documents" / "in").string(), (dir / "Documents").string()}}});
  EXPECT_EQ(pw::watch::commands::rename_watch_apply(app).value(), 2);
  ::setenv("HOME", old_home.c_str(), 1);
  ASSERT_TRUE(pw::watch::restart(app, {}).ok());
}

TEST(WatchLive, RenameConvertsAndOwnRenamesStaySilent) {
  fs::path dir = fresh_dir("live");
  fs::path outside = fresh_dir("outside");
  RecordingApp app(dir.parent_path() / "live-app");
  ArmedFolders armed;
  app.states().manage(armed.hooks);
  app.fs_scope_allow(dir);  // picked in the folder dialog
  write_settings(app, {{"renameWatchEnabled", true},
                       {"renameWatchFolders", {dir.string()}},
                       {"renameWatchTrashOriginal", true}});
  make_image(dir / "photo.png");
  make_image(dir / "mark.png");
  make_image(outside / "in.png");
  ASSERT_EQ(pw::watch::rename_watch_apply(app).value(), 1u);

  // Renames that must produce nothing, then one that converts: the worker is
  // serial, so once its cards are in, the earlier renames were handled.
  fs::create_directories(dir / "folder.png");
  fs::rename(dir / "folder.png", dir / "folder.jpg");
  fs::rename(outside / "in.png", dir / "in.jpg");
  fs::create_directories(dir / "later");  // appears after the start: armed too
  ASSERT_TRUE(armed.wait_for(dir / "later"));
  fs::rename(dir / "photo.png", dir / "later" / "photo.png");
  fs::rename(dir / "later" / "photo.png", dir / "later" / "photo.jpg");
  ASSERT_EQ(wait_cards(app, 2).size(), 2u);
  // Our own renames were made before the last card; a card from them would
  // come before those of a rename made now.
  fs::rename(dir / "mark.png", dir / "mark.jpg");
  auto got = wait_cards(app, 4);
  ASSERT_EQ(got.size(), 4u) << json(got).dump();
  EXPECT_EQ(got[2]["current"], (dir / "mark.png").string());
  EXPECT_EQ(got[3]["outputPath"], (dir / "mark.jpg").string());
  got.resize(2);
  fs::path out = dir / "later" / "photo.jpg";
  fs::path original = dir / "later" / "photo.png";
  EXPECT_EQ(got[0], (json{{"kind", "converting"}, {"caption", "PNG to JPG"}, {"current", original.string()},
                          {"done", 0}, {"progress", 0.0}, {"total", 1}}));
  EXPECT_EQ(got[1], (json{{"kind", "done"}, {"count", 1}, {"folder", nullptr}, {"outputPath", out.string()},
                          {"replaced", true}}));
  EXPECT_TRUE(is_jpeg(out));
  // The original goes to the Trash under the name that says what it is.
  fs::path trashed = g_home->path() / "data" / "Trash" / "files" / "photo.png";
  if (const char* x = std::getenv("XDG_DATA_HOME")) trashed = fs::path(x) / "Trash" / "files" / "photo.png";
  EXPECT_TRUE(is_png(trashed)) << trashed;
  EXPECT_FALSE(leftover_temp(dir / "later"));

  ASSERT_TRUE(pw::watch::restart(app, {}).ok());
}

TEST(WatchLive, ADocxRenamedToPdfBecomesARealPdf) {
  fs::path dir = fresh_dir("live-docx");
  RecordingApp app(dir.parent_path() / "live-docx-app");
  app.fs_scope_allow(dir);  // picked in the folder dialog
  write_settings(app, {{"renameWatchEnabled", true}, {"renameWatchFolders", {dir.string()}}});
  fs::path md = dir.parent_path() / "report-source.md";
  pw::test::write_file(md, "Quarterly words.\n");
  pw::Command pandoc("/usr/bin/pandoc", {md.string(), "-o", (dir / "report.docx").string()});
  ASSERT_TRUE(pw::run_capture(pandoc, std::chrono::seconds(60)).ok());
  const std::string docx = pw::test::read_file(dir / "report.docx");
  ASSERT_EQ(pw::watch::rename_watch_apply(app).value(), 1u);

  fs::rename(dir / "report.docx", dir / "report.pdf");
  auto got = wait_cards(app, 2);
  ASSERT_EQ(got.size(), 2u) << json(got).dump();
  EXPECT_EQ(got[0]["caption"], "DOCX to PDF");
  EXPECT_EQ(got[1]["kind"], "done") << got[1].dump();
  EXPECT_EQ(head(dir / "report.pdf", 5), "%PDF-");
  auto text = pw::run_capture(pw::Command("/usr/bin/pdftotext", {(dir / "report.pdf").string(), "-"}),
                              std::chrono::seconds(30));
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->out.find("Quarterly words."), std::string::npos);
  EXPECT_EQ(pw::test::read_file(dir / "report.docx"), docx);
  EXPECT_FALSE(leftover_temp(dir));
  ASSERT_TRUE(pw::watch::restart(app, {}).ok());
}

// a.png renamed to a.jpg and straight on to a.webp: one WebP, and the
// original back as a.png, never a PNG named a.jpg.
TEST(WatchLive, AFileRenamedTwiceAtOnceReturnsUnderItsFirstName) {
  fs::path dir = fresh_dir("live-twice");
  RecordingApp app(dir.parent_path() / "live-twice-app");
  app.fs_scope_allow(dir);  // picked in the folder dialog
  write_settings(app, {{"renameWatchEnabled", true}, {"renameWatchFolders", {dir.string()}}});
  make_image(dir / "a.png");
  ASSERT_EQ(pw::watch::rename_watch_apply(app).value(), 1u);

  fs::rename(dir / "a.png", dir / "a.jpg");
  fs::rename(dir / "a.jpg", dir / "a.webp");
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  auto done = [&] {
    auto got = cards(app);
    return !got.empty() && got.back()["kind"] == "done";
  };
  while (!done() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto got = cards(app);
  ASSERT_TRUE(done()) << json(got).dump();
  EXPECT_EQ(got.back()["outputPath"], (dir / "a.webp").string());
  EXPECT_TRUE(is_webp(dir / "a.webp"));
  EXPECT_TRUE(is_png(dir / "a.png"));
  EXPECT_FALSE(fs::exists(dir / "a.jpg"));
  EXPECT_FALSE(leftover_temp(dir));
  ASSERT_TRUE(pw::watch::restart(app, {}).ok());
}

// A latch the arming waits at, and the report it gives when it is done.
struct HeldArming {
  std::mutex mu;
  std::condition_variable cv;
  bool waiting = false, released = false;
  std::optional<std::pair<std::size_t, std::size_t>> armed;
  std::shared_ptr<pw::watch::ArmingHooks> hooks = std::make_shared<pw::watch::ArmingHooks>();
  HeldArming() {
    hooks->before_walk = [this] {
      std::unique_lock lock(mu);
      waiting = true;
      cv.notify_all();
      cv.wait(lock, [&] { return released; });
    };
    hooks->armed = [this](std::size_t watched, std::size_t over_limit) {
      std::lock_guard lock(mu);
      armed = {watched, over_limit};
      cv.notify_all();
    };
  }
  void release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
  template <class F>
  bool wait_for(F done) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(60), done);
  }
};

TEST(WatchArming, ApplyAnswersWhileTheSubfoldersAreStillArming) {
  fs::path dir = fresh_dir("arming");
  RecordingApp app(dir.parent_path() / "arming-app");
  app.fs_scope_allow(dir);  // picked in the folder dialog
  HeldArming held;
  app.states().manage(held.hooks);
  for (int i = 0; i < 200; ++i) fs::create_directories(dir / ("album-" + std::to_string(i)) / "raw");
  write_settings(app, {{"renameWatchEnabled", true}, {"renameWatchFolders", {dir.string()}}});

  // The walk is held: apply has answered anyway, from this thread.
  ASSERT_EQ(pw::watch::rename_watch_apply(app).value(), 1u);
  ASSERT_TRUE(held.wait_for([&] { return held.waiting; }));
  EXPECT_FALSE(held.armed);

  held.release();
  ASSERT_TRUE(held.wait_for([&] { return held.armed.has_value(); }));
  EXPECT_EQ(*held.armed, (std::pair<std::size_t, std::size_t>{1 + 200 * 2, 0}));
  fs::path deep = dir / "album-199" / "raw";
  make_image(deep / "shot.png");
  fs::rename(deep / "shot.png", deep / "shot.jpg");
  auto got = wait_cards(app, 2);
  ASSERT_EQ(got.size(), 2u) << json(got).dump();
  EXPECT_EQ(got[1]["kind"], "done");
  EXPECT_TRUE(is_jpeg(deep / "shot.jpg"));
  ASSERT_TRUE(pw::watch::restart(app, {}).ok());
}

TEST(WatchArming, TheKernelsWatchLimitIsReportedOnceOnACard) {
  fs::path dir = fresh_dir("limit");
  RecordingApp app(dir.parent_path() / "limit-app");
  app.fs_scope_allow(dir);  // picked in the folder dialog
  HeldArming held;
  held.release();
  // A kernel that takes five watches and no more.
  std::atomic<int> taken{0};
  held.hooks->add_watch = [&](int fd, const char* path, std::uint32_t mask) {
    if (taken >= 5) {
      errno = ENOSPC;
      return -1;
    }
    int wd = inotify_add_watch(fd, path, mask);
    if (wd >= 0) ++taken;
    return wd;
  };
  app.states().manage(held.hooks);
  for (int i = 0; i < 8; ++i) fs::create_directories(dir / ("d" + std::to_string(i)));
  write_settings(app, {{"renameWatchEnabled", true}, {"renameWatchFolders", {dir.string()}}});
  ASSERT_EQ(pw::watch::rename_watch_apply(app).value(), 1u);
  ASSERT_TRUE(held.wait_for([&] { return held.armed.has_value(); }));
  EXPECT_EQ(*held.armed, (std::pair<std::size_t, std::size_t>{5, 4}));
  auto got = cards(app);
  ASSERT_EQ(got.size(), 1u) << json(got).dump();
  EXPECT_EQ(got[0]["kind"], "error");
  std::string message = got[0]["message"];
  EXPECT_NE(message.find("fs.inotify.max_user_watches"), std::string::npos) << message;
  EXPECT_LE(message.size(), 140u) << "the card shows it whole";
  ASSERT_TRUE(pw::watch::restart(app, {}).ok());
}

TEST(WatchCommands, FileManagerSetupIsAlreadyRight) {
  RecordingApp app(fresh_dir("finder"));
  json want = {{"showAllExtensions", true}, {"extensionWarning", false}};
  EXPECT_EQ(pw::watch::commands::finder_rename_setup(app).value(), want);
  EXPECT_EQ(pw::watch::commands::finder_apply_rename_setup(app).value(), want);
}
