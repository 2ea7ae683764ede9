/*
 * Tests generate_thumbnail, which turns a picture into JPEG bytes whose longer side is 96 pixels
 * and keeps the aspect ratio. It also covers four concurrent runs on one input, a missing or
 * broken input, and, when test hooks are built in, a missing tool and a tool that hangs past the
 * time limit. Input pictures come from ImageMagick's convert. jpeg_size reads the output's
 * dimensions, and leftovers() checks that no temporary thumbnail files remain in the private temp
 * folder.
 */
#include "commands/files/thumbnail.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "core/paths.h"
#include "core/process.h"
#include "recording_app.h"

namespace fs = std::filesystem;
using namespace pw;
using pw::test::RecordingApp;
using pw::test::TestHome;
using pw::test::write_file;

namespace {

// Width and height from the first start-of-frame marker.
std::optional<std::pair<int, int>> jpeg_size(const std::vector<std::uint8_t>& j) {
  // Starts after the FF D8 start marker and steps from segment to segment; each segment's two-byte
  // length counts itself, so the next marker is 2 + len further on. Segments C0 to C3 hold the
  // height at offset 5 and the width at offset 7, and the pair comes back as (width, height).
  if (j.size() < 4 || j[0] != 0xFF || j[1] != 0xD8) return std::nullopt;
  std::size_t i = 2;
  // The bound keeps every byte read, up to j[i + 8], inside the buffer.
  while (i + 9 < j.size()) {
    if (j[i] != 0xFF) return std::nullopt;
    std::uint8_t marker = j[i + 1];
    std::size_t len = (j[i + 2] << 8) | j[i + 3];
    if (marker >= 0xC0 && marker <= 0xC3) return std::pair{(j[i + 7] << 8) | j[i + 8], (j[i + 5] << 8) | j[i + 6]};
    i += 2 + len;
  }
  return std::nullopt;
}

fs::path make_png(const fs::path& path, int w, int h) {
  fs::create_directories(path.parent_path());
  auto r = run_capture(Command("convert", {"-size", std::to_string(w) + "x" + std::to_string(h), "gradient:red-blue",
                                           path.string()}));
  // A failure prints convert's stderr when the tool ran, or the launch error when it did not.
  EXPECT_TRUE(r && r->status.success()) << (r ? r->err : r.error());
  return path;
}

struct Thumbnail : ::testing::Test {
  TestHome home;
  RecordingApp app{home.path()};

  // Anything our thumbnails left in the private temporary folder.
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    // Finds nothing when there is no private temp folder.
    auto dir = private_temp_dir();
    if (!dir) return out;
    for (auto& e : fs::directory_iterator(*dir))
      if (e.path().filename().string().starts_with("plexiwander_thumb_")) out.push_back(e.path().string());
    return out;
  }
};

TEST_F(Thumbnail, LongerSideIsAtMost96AndNothingStays) {
  struct Case {
    int w, h, tw, th;
  };
  // 300x150 scales to 96x48 and 50x200 to 24x96, so the longer side is 96 and the ratio is kept.
  for (const Case& c : std::vector<Case>{{300, 150, 96, 48}, {50, 200, 24, 96}}) {
    auto input = make_png(home.path() / ("in_" + std::to_string(c.w) + ".png"), c.w, c.h);
    auto thumb = generate_thumbnail(app, input.string());
    ASSERT_TRUE(thumb) << thumb.error();
    auto size = jpeg_size(*thumb);
    ASSERT_TRUE(size) << "not a JPEG";
    EXPECT_EQ(size->first, c.tw);
    EXPECT_EQ(size->second, c.th);
  }
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Thumbnail, ConcurrentThumbnailsOfOneInput) {
  auto input = make_png(home.path() / "same.png", 120, 120);
  std::vector<std::future<Result<std::vector<std::uint8_t>, std::string>>> runs;
  // Four runs on the same input at once must all succeed and leave no temporary files behind.
  for (int i = 0; i < 4; ++i)
    runs.push_back(std::async(std::launch::async, [&] { return generate_thumbnail(app, input.string()); }));
  for (auto& r : runs) {
    auto thumb = r.get();
    ASSERT_TRUE(thumb) << thumb.error();
    EXPECT_EQ(jpeg_size(*thumb), (std::pair{96, 96}));
  }
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Thumbnail, Failures) {
  std::string missing = (home.path() / "gone.png").string();
  auto r = generate_thumbnail(app, missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "input not found: " + missing);

  auto broken = write_file(home.path() / "broken.png", "this is not a picture");
  r = generate_thumbnail(app, broken.string());
  ASSERT_FALSE(r);
  // The error must carry text after the prefix, and that text is the tool's own message.
  EXPECT_TRUE(r.error().starts_with("sips failed: ")) << r.error();
  EXPECT_GT(r.error().size(), std::string("sips failed: ").size()) << "carries sips's own message";
  EXPECT_TRUE(leftovers().empty());
}

#ifdef PW_TEST_HOOKS_ON
TEST_F(Thumbnail, WithoutSips) {
  // An empty file named sips.absent in the override folder makes the tool count as not found.
  auto overrides = write_file(home.path() / "override" / "sips.absent", "");
  ::setenv("PW_TOOL_OVERRIDE_DIR", overrides.parent_path().c_str(), 1);
  auto input = make_png(home.path() / "a.png", 10, 10);
  auto r = generate_thumbnail(app, input.string());
  ::unsetenv("PW_TOOL_OVERRIDE_DIR");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "tool not found: sips");
}

// A decode that never ends is stopped at the limit, with whatever it started.
TEST_F(Thumbnail, AStuckSipsIsEndedAtTheLimit) {
  const fs::path pid_file = home.path() / "decoder.pid";
  // The fake tool succeeds on -h, starts a long sleep in the background, records the sleep's pid
  // and waits for it, so only a kill of the whole group ends that sleep.
  auto sips = write_file(home.path() / "override" / "sips",
                         "#!/bin/sh\n[ \"$1\" = -h ] && exit 0\nsleep 600 &\necho $! > '" + pid_file.string() +
                             "'\nwait\n");
  fs::permissions(sips, fs::perms::owner_all);
  ::setenv("PW_TOOL_OVERRIDE_DIR", sips.parent_path().c_str(), 1);
  auto input = make_png(home.path() / "stuck.png", 10, 10);
  auto r = generate_thumbnail(app, input.string(), std::chrono::milliseconds(500));
  ::unsetenv("PW_TOOL_OVERRIDE_DIR");
  ASSERT_FALSE(r);
  // The limit passed in is 500 ms, and this is the exact text expected back.
  EXPECT_EQ(r.error(), "sips failed: no thumbnail after 1 s");
  pid_t decoder = std::stoi(pw::test::read_file(pid_file));
  // The group kill reaches the decoder too; a zombie counts as gone.
  auto alive = [&] {
    std::string state;
    if (std::ifstream stat("/proc/" + std::to_string(decoder) + "/stat"); stat) std::getline(stat, state);
    return !state.empty() && state.find(") Z") == std::string::npos;
  };
  // Gives the kill up to 250 × 20 ms, that is 5 s, to take effect.
  for (int i = 0; i < 250 && alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(alive());
  EXPECT_TRUE(leftovers().empty());
}
#endif

}  // namespace
