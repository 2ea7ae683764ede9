/*
 * Checks the quickdrop helpers without a display. build_payload filters dropped paths into a show
 * payload and grants scopes for the files it keeps. store_edit and take_edit hold a single pending
 * edit request, and hand_to_main queues files in the app's OpenedFiles state. batch_dir,
 * editor_size and place_editor decide output folders and the editor window's size and position.
 * The Drag fixture writes sample files under its home, while the app gets a root of its own.
 */
#include "quickdrop/quickdrop.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "commands/opened_files.h"
#include "recording_app.h"

namespace fs = std::filesystem;
using namespace pw::quickdrop;
using pw::test::RecordingApp;
using pw::test::TestHome;

namespace {

struct Drag : ::testing::Test {
  TestHome home;
  // Its own root, so the dragged files start outside its scopes.
  RecordingApp app{home.path() / "app"};
  std::string file(const std::string& name, const std::string& bytes) {
    return pw::test::write_file(home.path() / "files" / name, bytes).string();
  }
  // JPEG header bytes padded with zeros, so the extension and the content agree.
  std::string jpg() { return file("photo.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(32, '\0')); }
  std::string png() { return file("shot.png", "\x89PNG\r\n\x1a\n" + std::string(32, '\0')); }
};

}  // namespace

TEST_F(Drag, MixedImagesShareTheFirstFilesOutputsInItsOrder) {
  auto j = jpg(), p = png(), t = file("notes.txt", "hello\n");
  // The JPEG comes first, so its format and its output list lead the payload.
  auto payload = build_payload(app, {j, p, t});
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->paths, (std::vector<std::string>{j, p, t}));
  EXPECT_EQ(payload->format, "jpg");
  EXPECT_EQ(payload->formats, (std::vector<std::string>{"jpg", "png", "txt"}));
  // Text belongs with images because an image converts to txt; only what
  // both offer stays, in the JPEG list's order.
  EXPECT_EQ(payload->outputs, (std::vector<std::string>{"pdf", "txt", "md", "docx"}));
  EXPECT_FALSE(payload->tools);
  // Each kept file is let into the app's scopes, the image as an asset and the text through the
  // file system scope.
  EXPECT_TRUE(app.asset_scope_allows(p));
  EXPECT_TRUE(app.fs_scope_allows(t));
}

TEST_F(Drag, UnrelatedAndUnreadableFilesAreLeftOut) {
  auto j = jpg(), mp3 = file("song.mp3", "ID3" + std::string(32, '\0'));
  // A missing file and an audio file drop out, while the JPEG between them stays.
  auto payload = build_payload(app, {(home.path() / "missing.png").string(), j, mp3});
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->paths, std::vector<std::string>{j});
  EXPECT_FALSE(app.asset_scope_allows(mp3));
}

TEST_F(Drag, NothingToOfferGivesNoPayload) {
  fs::create_directories(home.path() / "folder");
  // A folder alone, or no paths at all, gives no payload rather than an empty one.
  EXPECT_FALSE(build_payload(app, {(home.path() / "folder").string()}));
  EXPECT_FALSE(build_payload(app, {}));
}

TEST(Intersect, KeepsRunningOrder) {
  // Order comes from the first list: both a and c are kept, and a comes first.
  EXPECT_EQ(intersect_outputs({"a", "b", "c"}, {"c", "x", "a"}), (std::vector<std::string>{"a", "c"}));
}

TEST(EditRequests, TakenOnceAndReplacedByTheNext) {
  QuickDrop qd;
  store_edit(qd, {{"/a.png"}, "crop", std::nullopt, std::nullopt});
  store_edit(qd, {{"/b.png"}, "markup", "edit", "/shots"});
  // The markup request replaced the crop one, and taking it leaves nothing behind.
  auto first = take_edit(qd);
  ASSERT_TRUE(first);
  EXPECT_EQ(to_json(*first).dump(), R"({"paths":["/b.png"],"editor":"markup","tab":"edit","saveDir":"/shots"})");
  EXPECT_FALSE(take_edit(qd));
}

TEST_F(Drag, HandToMainQueuesFilesAndNamesTheEditor) {
  auto files = std::make_shared<pw::commands::opened_files::OpenedFiles>();
  app.states().manage(files);
  QuickDrop qd;
  qd.claimed = true;
  // Queues the paths in OpenedFiles, clears claimed, and names the editor with a null tab.
  hand_to_main(app, qd, {"/x/a.png", "/x/b.png"}, "crop", std::nullopt);
  EXPECT_EQ(files->paths, (std::vector<std::string>{"/x/a.png", "/x/b.png"}));
  EXPECT_FALSE(qd.claimed);
  EXPECT_TRUE(app.fs_scope_allows("/x/a.png"));
  ASSERT_EQ(app.events_named("files-opened").size(), 1u);
  auto intent = app.events_named("quickdrop://editor");
  ASSERT_EQ(intent.size(), 1u);
  EXPECT_EQ(intent[0].payload, (nlohmann::json{{"editor", "crop"}, {"tab", nullptr}}));

  hand_to_main(app, qd, {"/x/c.png"}, std::nullopt, std::nullopt);
  // Without an editor no further editor event is sent.
  EXPECT_EQ(app.events_named("quickdrop://editor").size(), 1u);
}

TEST(BatchDir, RejectsBadNamesAndMakesTheFolder) {
  TestHome home;
  auto file = (home.path() / "in" / "a.png").string();
  // Empty, leading-dot, slash, backslash and embedded-NUL names all give the same error; the NUL
  // case needs the length-3 constructor.
  for (std::string bad : {std::string(), std::string(".hidden"), std::string("a/b"), std::string("a\\b"), std::string("a\0b", 3)})
    EXPECT_EQ(batch_dir(file, bad).error(), "invalid folder name") << bad;
  // A bare file name has no parent folder to put the batch in.
  EXPECT_EQ(batch_dir("a.png", "out").error(), "could not determine parent directory");

  auto made = batch_dir(file, "Converted");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, (home.path() / "in" / "Converted").string());
  EXPECT_TRUE(fs::is_directory(*made));
  EXPECT_EQ(*batch_dir(file, "Converted"), *made);  // existing is fine

  pw::test::write_file(home.path() / "in" / "taken", "x");
  // A plain file with that name blocks the folder.
  EXPECT_FALSE(batch_dir(file, "taken"));
}

TEST(EditorWindow, SizeFollowsEditorAndTab) {
  struct Case {
    std::string editor;
    std::optional<std::string> tab;
    Size size;
  } cases[] = {{"crop", std::nullopt, {1120, 820}}, {"audio", "edit", {900, 760}},
               {"document", "edit", {1240, 900}}, {"document", std::nullopt, {1000, 820}},
               {"video", std::nullopt, {1000, 820}}};
  // The document editor grows on its edit tab, and video shares the document's default size.
  for (const auto& c : cases) EXPECT_EQ(editor_size(c.editor, c.tab), c.size) << c.editor;
}

TEST(EditorWindow, PlacementOnThePointersMonitor) {
  Rect screen{0, 0, 1280, 800};
  // New window: limited to the screen less 24 and centred.
  auto fresh = place_editor({1120, 820}, screen, std::nullopt);
  // Height 820 is cut to 800 - 24 = 776. Centred, that gives (1280 - 1120) / 2 = 80 and (800 -
  // 776) / 2 = 12.
  EXPECT_EQ(fresh.size, (Size{1120, 776}));
  ASSERT_TRUE(fresh.move_to);
  EXPECT_EQ(*fresh.move_to, (Point{80, 12}));

  // A window that stays inside keeps its place; one that would stick out
  // is centred.
  EXPECT_FALSE(place_editor({900, 760}, screen, Point{10, 20}).move_to);
  // 600 + 900 = 1500 passes 1280, so the window is centred at ((1280 - 900) / 2, (800 - 760) / 2)
  // = (190, 20).
  auto out = place_editor({900, 760}, screen, Point{600, 20});
  ASSERT_TRUE(out.move_to);
  EXPECT_EQ(*out.move_to, (Point{190, 20}));

  // A second monitor to the right: centred in its own frame.
  auto right = place_editor({1000, 820}, Rect{1280, 0, 1920, 1080}, Point{10, 10});
  // 1280 + (1920 - 1000) / 2 = 1740 and (1080 - 820) / 2 = 130.
  EXPECT_EQ(*right.move_to, (Point{1280 + 460, 130}));

  // Tiny screen: never below the least size.
  EXPECT_EQ(place_editor({1000, 820}, Rect{0, 0, 300, 200}, std::nullopt).size, (Size{320, 240}));

  auto none = place_editor({900, 760}, std::nullopt, std::nullopt);
  // With no known screen the size stays as asked and centring is left to the framework.
  EXPECT_TRUE(none.center_by_framework);
  EXPECT_EQ(none.size, (Size{900, 760}));
}
