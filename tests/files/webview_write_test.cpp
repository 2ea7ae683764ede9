/*
 * Tests the two-step export in which begin_webview_write picks and reserves an output path beside
 * the input, and finish_webview_write later writes the rendered bytes there. begin, finish and
 * cancel share one pending reservation held in the app, so only one export can be open at a time.
 * Each test installs the commands on a fresh RecordingApp rooted in a temporary home, then checks
 * the chosen names and the text of each refusal.
 */
#include "commands/files/webview_write.h"

#include <gtest/gtest.h>

#include <vector>

#include "recording_app.h"

namespace fs = std::filesystem;
using namespace pw;
using pw::test::read_file;
using pw::test::RecordingApp;
using pw::test::TestHome;
using pw::test::write_file;

namespace {

// Turns the text into raw bytes, the form in which finish_webview_write takes the rendered
// document.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

struct WebviewWrite : ::testing::Test {
  TestHome home;
  RecordingApp app{home.path()};
  fs::path dir = home.path() / "docs";
  // The commands must be installed before any begin, finish or cancel call, because those calls
  // look up the pending write through the app.
  void SetUp() override { install_webview_write(app); }
};

TEST_F(WebviewWrite, ReservesThenWritesTheBytesThere) {
  auto input = write_file(dir / "notes.md", "# hi");
  auto reserved = begin_webview_write(app, {input.string(), "pdf"});
  ASSERT_TRUE(reserved) << reserved.error();
  EXPECT_EQ(*reserved, (dir / "notes.pdf").string());
  // Reserving only computes the name, so the file must not exist yet.
  EXPECT_FALSE(fs::exists(*reserved)) << "nothing is created before finish";

  // The returned path must be the reserved one, which shows that finish writes where begin
  // pointed.
  auto written = finish_webview_write(app, bytes_of("%PDF-1.7 rendered"));
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, *reserved);
  EXPECT_EQ(read_file(*written), "%PDF-1.7 rendered");
  // Only the document itself is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

TEST_F(WebviewWrite, OneWriteAtATimeUntilFinishOrCancel) {
  auto input = write_file(dir / "a.md", "x");
  ASSERT_TRUE(begin_webview_write(app, {input.string(), "pdf"}));
  auto second = begin_webview_write(app, {input.string(), "pdf"});
  ASSERT_FALSE(second);
  // The second begin is refused while the first reservation is still open, even for the same
  // input.
  EXPECT_EQ(second.error(), "a write is already in flight");

  // Cancelling is idempotent, and it frees the slot so a new begin succeeds.
  cancel_webview_write(app);
  cancel_webview_write(app);  // nothing pending: still fine
  EXPECT_TRUE(begin_webview_write(app, {input.string(), "pdf"}));
}

TEST_F(WebviewWrite, EmptyDocumentIsRefusedAndEndsTheReservation) {
  auto input = write_file(dir / "a.md", "x");
  ASSERT_TRUE(begin_webview_write(app, {input.string(), "pdf"}));
  // An empty byte vector counts as a render failure and not as a zero-length file.
  auto empty = finish_webview_write(app, {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "renderer returned an empty document");
  EXPECT_FALSE(fs::exists(dir / "a.pdf"));

  // The failed finish has already cleared the reservation, so a later finish finds nothing
  // pending.
  auto again = finish_webview_write(app, bytes_of("late"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "no render in flight");
}

TEST_F(WebviewWrite, NamingAndCollisions) {
  struct Case {
    const char* name;
    const char* input;
    const char* format;
    std::vector<const char*> existing;
    std::optional<bool> auto_overwrite;
    const char* expected;
  };
  // Numbering starts at _1 and skips every name already taken, so notes.pdf plus notes_1.pdf gives
  // notes_2.pdf. Even with overwrite on, the input's own path is never chosen, so input notes.pdf
  // gives notes_1.pdf.
  const std::vector<Case> cases = {
      {"existing output gets a number", "notes.md", "pdf", {"notes.pdf"}, false, "notes_1.pdf"},
      {"no overwrite flag behaves as false", "notes.md", "pdf", {"notes.pdf", "notes_1.pdf"}, std::nullopt, "notes_2.pdf"},
      {"overwrite replaces another file", "notes.md", "pdf", {"notes.pdf"}, true, "notes.pdf"},
      {"never the input itself", "notes.pdf", "pdf", {}, true, "notes_1.pdf"},
      {"format kept as sent", "notes.md", "PDF", {}, false, "notes.PDF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder, so files left by earlier cases cannot shift the numbering.
    fs::path folder = home.path() / "case" / c.name;
    auto input = write_file(folder / c.input, "input");
    for (auto* e : c.existing) write_file(folder / e, "old");
    WebviewWriteArgs args{input.string(), c.format};
    args.auto_overwrite = c.auto_overwrite;
    auto reserved = begin_webview_write(app, args);
    ASSERT_TRUE(reserved) << reserved.error();
    EXPECT_EQ(*reserved, (folder / c.expected).string());
    // The app is shared across cases, so every case must finish to free the reservation before the
    // next begin.
    ASSERT_TRUE(finish_webview_write(app, bytes_of("new")));
    EXPECT_EQ(read_file(folder / c.expected), "new");
    EXPECT_EQ(read_file(input), "input") << "the input is never written";
  }
}

TEST_F(WebviewWrite, OutputDirAndExplicitOutputPath) {
  auto input = write_file(dir / "report.txt", "x");
  WebviewWriteArgs to_dir{input.string(), "pdf"};
  to_dir.output_dir = (home.path() / "out").string();
  auto reserved = begin_webview_write(app, to_dir);
  ASSERT_TRUE(reserved) << reserved.error();
  // The output name is the input stem plus the format, placed in output_dir. The folder is not
  // created here, and begin still accepts it.
  EXPECT_EQ(*reserved, (home.path() / "out" / "report.pdf").string());
  cancel_webview_write(app);

  // An explicit path is taken as it is, even over an existing file.
  auto target = write_file(home.path() / "chosen.pdf", "old");
  WebviewWriteArgs explicit_path{input.string(), "pdf"};
  explicit_path.output_path = target.string();
  reserved = begin_webview_write(app, explicit_path);
  ASSERT_TRUE(reserved) << reserved.error();
  EXPECT_EQ(*reserved, target.string());
  // Without auto_overwrite, an explicit path is still used, and the old content is replaced.
  ASSERT_TRUE(finish_webview_write(app, bytes_of("replaced")));
  EXPECT_EQ(read_file(target), "replaced");

  // ...but never the input itself.
  explicit_path.output_path = input.string();
  reserved = begin_webview_write(app, explicit_path);
  ASSERT_TRUE(reserved) << reserved.error();
  // An explicit path equal to the input falls back to numbering in the input's folder, and the
  // input's own extension .txt is kept.
  EXPECT_EQ(*reserved, (dir / "report_1.txt").string());
  cancel_webview_write(app);
}

TEST_F(WebviewWrite, LongStemIsCutOnACharacterBoundary) {
  // 199 ASCII bytes then "é" (2 bytes): byte 200 is inside the character.
  std::string stem = std::string(199, 'a') + "\xc3\xa9" + std::string(49, 'b');
  auto input = write_file(dir / (stem + ".md"), "x");
  auto reserved = begin_webview_write(app, {input.string(), "pdf"});
  ASSERT_TRUE(reserved) << reserved.error();
  // Cutting at 200 bytes would split the two-byte character, so the stem drops back to the 199
  // a's, and the character and the b's are lost.
  EXPECT_EQ(fs::path(*reserved).filename().string(), std::string(199, 'a') + ".pdf");
}

TEST_F(WebviewWrite, InputMustBeARegularFile) {
  fs::create_directories(dir);
  // A missing path and a directory get the same text, so only regular files are accepted.
  for (auto path : {dir / "missing.md", dir}) {
    auto r = begin_webview_write(app, {path.string(), "pdf"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "input file not found");
  }
}

TEST_F(WebviewWrite, FailedWriteReportsTheSystemError) {
  auto input = write_file(dir / "a.md", "x");
  WebviewWriteArgs args{input.string(), "pdf"};
  args.output_path = (home.path() / "no-such-folder" / "a.pdf").string();
  // begin does not check that the explicit path's folder exists. The failure only appears when
  // finish writes, with the system's error text appended.
  ASSERT_TRUE(begin_webview_write(app, args));
  auto r = finish_webview_write(app, bytes_of("doc"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "failed to write output: No such file or directory");
}

}  // namespace
