// Cancelling conversions: by conversion, not by input path, and work done in
// the process stops on the same flag.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "converters/background/background.h"
#include "converters/pipeline/pipeline.h"
#include "converters/runner/runner.h"
#include "core/process.h"
#include "core/workfiles.h"
#include "fixture.h"

using namespace pw;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using test::run_tool;

// `request` builds a request with only input and format set. `leftovers` walks `dir` recursively
// and lists any file whose name is a work name, so staged files in subfolders are caught too.
struct Cancel : test::ConversionTest {
  ConvertRequest request(const fs::path& input, std::string format) {
    ConvertRequest r;
    r.input_path = input.string();
    r.output_format = std::move(format);
    return r;
  }
  // Nothing but the user's files in the work folder.
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir))
      if (work::is_work_name(e.path().filename().string())) out.push_back(e.path().string());
    return out;
  }
};

// A Tajima design with `stitches` short stitches back and forth.
std::string dst_design(int stitches) {
  // The header is padded with spaces to 512 bytes, each stitch adds three bytes, and three closing
  // bytes end the file: 30000 stitches give 512 + 90000 + 3 = 90515 bytes.
  std::string bytes = "LA:PROGRESS      \r";
  bytes.resize(512, ' ');
  for (int i = 0; i < stitches; ++i) bytes += std::string{char(i % 2 ? 0x02 : 0x01), 0x00, 0x03};
  bytes += std::string{0x00, 0x00, char(0xF3)};
  return bytes;
}

}  // namespace

TEST_F(Cancel, InProcessWorkReportsProgressAndStopsWhenCancelled) {
  struct Case {
    std::string name;
    std::function<ConvertRequest()> make;
  };
  std::vector<Case> cases = {
      {"embroidery", [&] { return request(test::write_file(dir / "design.dst", dst_design(30000)), "png"); }},
      {"archive",
       [&] {
         // Four files of 300000 random bytes, zipped with -0 so they are stored without
         // compression, make an archive big enough to report progress several times. The source
         // folder is removed so only bundle.zip is counted.
         fs::create_directories(dir / "src");
         for (int i = 0; i < 4; ++i)
           EXPECT_TRUE(run_tool("/bin/sh", {"-c", "head -c 300000 /dev/urandom > part" + std::to_string(i)}, dir / "src"));
         EXPECT_TRUE(run_tool("/usr/bin/zip", {"-q", "-0", "-r", (dir / "bundle.zip").string(), "."}, dir / "src"));
         fs::remove_all(dir / "src");
         return request(dir / "bundle.zip", "tar");
       }},
      {"tracer",
       [&] {
         EXPECT_TRUE(run_tool("/usr/bin/convert", {"-size", "64x48", "gradient:red-blue", (dir / "shape.png").string()}));
         return request(dir / "shape.png", "svg");
       }},
      {"WebP from a JPEG",
       [&] {
         EXPECT_TRUE(run_tool("/usr/bin/convert", {"-size", "1600x1200", "plasma:", "-quality", "90",
                                                   (dir / "photo.jpg").string()}));
         return request(dir / "photo.jpg", "webp");
       }},
      {"background removal",
       [&] {
         EXPECT_TRUE(run_tool("/usr/bin/convert", {"-size", "96x96", "xc:white", "-fill", "red", "-draw",
                                                   "circle 48,48 48,20", (dir / "ball.png").string()}));
         ConvertRequest r = request(dir / "ball.png", "png");
         r.remove_bg = true;
         return r;
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Background removal is skipped where the feature is unavailable, while every other case
    // always runs.
    if (c.name == "background removal" && !background_removal_available()) continue;
    ConvertRequest r = c.make();
    // Entries are counted after the input exists, so the later check proves the conversion added
    // nothing to `dir`.
    const std::size_t users = std::distance(fs::directory_iterator(dir), {});
    app.clear_events();
    // Cancelled from the moment the work's own progress moves, as a click
    // on Cancel would arrive while it runs.
    std::vector<double> seen;
    bool cancelled = false;
    app.on_emit([&](const test::RecordedEvent& e) {
      if (e.name != "conversion-progress" || e.payload["filePath"] != r.input_path) return;
      double p = e.payload["progress"];
      // The cancel is sent only once, after at least two progress values have been seen and the
      // next one rises, so the work is known to be running. The cancel's result records whether
      // anything was found to stop.
      if (!cancelled && seen.size() >= 2 && p > seen.back()) cancelled = cancel_conversion(app, r.input_path).value();
      seen.push_back(p);
    });
    auto result = convert_blocking(app, r);
    // The handler is cleared because it captures `seen`, `cancelled` and `r` by reference, and
    // these die at the end of this iteration.
    app.on_emit({});
    EXPECT_TRUE(cancelled);
    ASSERT_FALSE(result);
    // One answer for every route, the cut-out's too.
    EXPECT_EQ(result.error(), ConversionError::cancelled());
    EXPECT_EQ(result.error().text(), "conversion failed: cancelled");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), users);  // no output, nothing staged
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    // `idle` shows that the cancelled conversion left no registration behind in ActiveConversions.
    EXPECT_TRUE(app.state<ActiveConversions>()->idle());
  }
}

TEST_F(Cancel, TwoConversionsOfOneFileBothStop) {
  const fs::path video = dir / "clip.mkv";
  // A 600-second, 32x32, one-frame-a-second clip is small to make, yet long to convert.
  ASSERT_TRUE(run_tool("/usr/bin/ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                           "color=c=blue:size=32x32:rate=1:duration=600", "-c:v", "libx264",
                                           video.string()}));
  // Scaling up to 1280x720 at 30 fps on a single thread keeps each conversion running long enough
  // for both to be caught in progress.
  auto slow = [&](std::string format) {
    ConvertRequest r = request(video, std::move(format));
    r.video_options = FfmpegOptions{};
    r.video_options->resolution = "1280x720";
    r.video_options->frame_rate = 30;
    r.video_options->custom_args = "-threads 1";
    return r;
  };
  std::optional<ConvResult<ConversionResult>> a, b;
  std::thread ta([&] { a.emplace(convert_blocking(app, slow("mp4"))); });
  std::thread tb([&] { b.emplace(convert_blocking(app, slow("mov"))); });
  auto active = app.state<ActiveConversions>();
  const auto until = std::chrono::steady_clock::now() + 60s;
  // The loop polls every 20 ms, for at most 60 s, until both conversions have a child process
  // registered under the shared input path.
  while (active->children(video.string()).size() < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  const auto pids = active->children(video.string());
  EXPECT_EQ(pids.size(), 2u);

  // One cancel by input path stops both conversions.
  auto cancelled = cancel_conversion(app, video.string());
  ta.join();
  tb.join();
  ASSERT_TRUE(cancelled.ok());
  EXPECT_TRUE(*cancelled);
  for (auto* r : {&a, &b}) {
    ASSERT_TRUE(r->has_value());
    ASSERT_FALSE(**r);
    // A cancel says so first; how the killed tool ended is kept after it.
    EXPECT_EQ((*r)->error().kind(), ConversionError::Kind::Cancelled) << (*r)->error();
    EXPECT_EQ((*r)->error().detail(), "cancelled") << (*r)->error();
    // The report still carries the killed tool's own ending, the SIGKILL status, after the
    // cancellation.
    EXPECT_NE((*r)->error().report().find("signal: 9"), std::string::npos) << (*r)->error();
  }
  // Two conversions, told apart in their events.
  std::set<std::string> ids;
  // Events without a conversionId count as "", which would show up as an extra id.
  for (auto& e : app.events_named("conversion-progress")) ids.insert(e.payload.value("conversionId", ""));
  EXPECT_EQ(ids.size(), 2u);
  // Only clip.mkv may remain.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 1);  // the input alone
  EXPECT_TRUE(active->idle());
}
