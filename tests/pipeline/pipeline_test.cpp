// Whole conversions through convert_blocking with the real tools, on
// fixtures made here: the checks, the routes, progress, output naming.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <set>
#include <thread>

#include "converters/background/background.h"
#include "converters/detect.h"
#include "converters/embroidery/dst.h"
#include "converters/pipeline/commands.h"
#include "converters/pipeline/pipeline.h"
#include "converters/pipeline/reservations.h"
#include "converters/runner/runner.h"
#include "core/process.h"
#include "fixture.h"
#include "recording_app.h"

using namespace pw;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using test::run_tool;

std::string bytes_of(const fs::path& p) { return test::read_file(p); }

// Detection reads the file's content, not its name. On failure the error text comes back prefixed
// with "error: ", so an EXPECT_EQ against a format name fails and prints the reason.
std::string sniffed(const fs::path& p) {
  auto r = detect_format_at(p, p);
  return r ? *r : "error: " + r.error();
}

// Only the input and the output format are set; every other option keeps its default, so each test
// turns on just the option it checks.
ConvertRequest request(const fs::path& input, std::string format) {
  ConvertRequest r;
  r.input_path = input.string();
  r.output_format = std::move(format);
  return r;
}

using test::names_in;

struct Pipeline : test::ConversionTest {
  // The picture is a 64x48 gradient at 8 bits per channel. EXPECT is used rather than ASSERT
  // because the helper returns a value, and a failed tool run then surfaces as a failing
  // conversion later.
  fs::path make_png(const std::string& name = "photo.png") {
    fs::path p = dir / name;
    EXPECT_TRUE(run_tool("/usr/bin/convert", {"-size", "64x48", "gradient:red-blue", "-depth", "8",
                                              "-define", "png:color-type=2", p.string()}));
    return p;
  }

  // The stages of "conversion-progress" for `input`, in order.
  std::vector<std::string> stages(const fs::path& input) {
    std::vector<std::string> v;
    // Events for other files are dropped, so a test that converts several inputs reads the stages
    // of one only.
    for (auto& e : app.events_named("conversion-progress"))
      if (e.payload["filePath"] == input.string()) v.push_back(e.payload["stage"]);
    return v;
  }

};

// ---- real image conversions ----------------------------------------------

struct ImageCase {
  std::string from, to, engine;
};

TEST_F(Pipeline, ImageConversionsEndToEnd) {
  // Every case here is expected to take the sips route, including heic and webp.
  const std::vector<ImageCase> cases = {
      {"png", "jpg", "sips"}, {"jpg", "png", "sips"}, {"heic", "jpg", "sips"}, {"png", "webp", "sips"}};
  fs::path png = make_png("source.png");
#ifdef PW_TEST_HOOKS_ON
  // The stand-in says nothing while it works; this wrapper reports half-way
  // in the runner's protocol and hands over to it, so "converting" shows.
  fs::path wrap = home.path() / "override";
  // The override directory lives in the test home, outside `dir`, so it never shows up in the
  // listings of the conversion directory.
  fs::create_directories(wrap);
  // When the first argument is -h, the script prints no progress line. Otherwise it writes
  // "PROGRESS 0.5" to stderr and then execs the real engine with the same arguments, so the
  // conversion itself is unchanged.
  test::write_file(wrap / "sips", "#!/bin/sh\n[ \"$1\" = -h ] || echo 'PROGRESS 0.5' >&2\nexec '" +
                                      (fs::path(PW_BINARY_DIR) / "engines" / "sips").string() + "' \"$@\"\n");
  // The script must be executable, or the override could not be run in place of the engine.
  fs::permissions(wrap / "sips", fs::perms::owner_all);
  ::setenv("PW_TOOL_OVERRIDE_DIR", wrap.c_str(), 1);
  // The destructor clears the variable however the test body leaves, including an ASSERT that
  // returns early, so later tests see the real tools.
  struct Unset {
    ~Unset() { ::unsetenv("PW_TOOL_OVERRIDE_DIR"); }
  } unset;
  // With the wrapper in place, at least one "converting" report is guaranteed between "starting"
  // and "complete".
  const bool reports_progress = true;
#else
  // Without the wrapper, the engine may report nothing, so only the first and last stages can be
  // required.
  const bool reports_progress = false;
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    app.clear_events();
    // The input is named after its own format, e.g. "in-jpg.jpg", and the output keeps the stem
    // with the new extension: "in-jpg.png".
    fs::path input = dir / ("in-" + c.from + "." + c.from);
    if (c.from == "png") {
      fs::copy_file(png, input, fs::copy_options::overwrite_existing);
    } else if (!run_tool("/usr/bin/convert", {png.string(), input.string()})) {
      ADD_FAILURE() << "could not make the " << c.from << " fixture with /usr/bin/convert";
      // A missing fixture fails this case but lets the remaining cases still run.
      continue;
    }
    // Events are cleared above, so the stages read below belong to this case alone.
    auto r = convert_blocking(app, request(input, c.to));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->output_path, (dir / ("in-" + c.from + "." + c.to)).string());
    EXPECT_EQ(engine_name(r->engine), c.engine);
    EXPECT_EQ(sniffed(r->output_path), c.to);

    // "starting", the runner's "converting" reports, then "complete".
    auto s = stages(input);
    // Two entries is the least a run can report: "starting" then "complete".
    ASSERT_GE(s.size(), 2u);
    EXPECT_EQ(s.front(), "starting");
    EXPECT_EQ(s.back(), "complete");
    // Every report between the first and the last must be "converting"; for s = {starting,
    // converting, complete}, only s[1] is checked.
    for (std::size_t i = 1; i + 1 < s.size(); ++i) EXPECT_EQ(s[i], "converting");
    if (reports_progress) {
      // Three or more entries proves the wrapper's half-way report reached the progress events.
      EXPECT_GT(s.size(), 2u);
    }
  }
}

TEST_F(Pipeline, WebpBytesMatchCwebp) {
  fs::path input = make_png();
  ConvertRequest r = request(input, "webp");
  // cwebp is run below with -q 80 to match. Equal quality on the same input should give
  // byte-identical files, which shows the request's quality reaches the encoder unchanged.
  r.quality = 80;
  auto result = convert_blocking(app, r);
  ASSERT_TRUE(result) << result.error();
  fs::path oracle = home.path() / "oracle.webp";
  ASSERT_TRUE(run_tool("/usr/bin/cwebp", {"-quiet", "-q", "80", input.string(), "-o", oracle.string()}));
  EXPECT_EQ(bytes_of(result->output_path), bytes_of(oracle));
}

// Removing location data from a HEIC encodes it again; that must keep the
// quality it was made with and the size the user asked for.
TEST_F(Pipeline, StrippedHeicKeepsItsQualityAndTargetSize) {
  fs::path photo = dir / "photo.jpg";
  // The fixed seed makes the plasma reproducible, and quality 92 is the value the stripped
  // re-encode is expected to keep.
  ASSERT_TRUE(run_tool("/usr/bin/convert", {"-seed", "7", "-size", "400x300", "plasma:fractal", "-quality", "92",
                                            photo.string()}));
  // Both GPS and camera-make tags are written, so the check below sees location data that
  // stripping must remove.
  ASSERT_TRUE(run_tool("/usr/bin/exiftool", {"-q", "-overwrite_original", "-GPSLatitude=48.1", "-GPSLatitudeRef=N",
                                             "-GPSLongitude=11.5", "-GPSLongitudeRef=E", "-Make=TestCam",
                                             photo.string()}));
  // -s -s -s prints bare values, so the result is empty exactly when neither tag is present.
  auto metadata = [](const std::string& file) {
    auto r = run_capture(Command("/usr/bin/exiftool", {"-s", "-s", "-s", "-GPSLatitude", "-Make", file}), 30s);
    return r && r->status.success() ? r->out : std::string("exiftool failed");
  };

  ConvertRequest plain_request = request(photo, "heic");
  plain_request.output_path = (dir / "plain.heic").string();
  auto plain = convert_blocking(app, plain_request);
  ASSERT_TRUE(plain) << plain.error();
  // Without strip_metadata the tags survive, which makes the empty result below a real effect of
  // stripping.
  ASSERT_NE(metadata(plain->output_path), "");  // the conversion itself keeps it

  // The request is copied, so the input and every other option match the plain run and only
  // stripping differs.
  ConvertRequest stripped_request = plain_request;
  stripped_request.output_path = (dir / "stripped.heic").string();
  stripped_request.strip_metadata = true;
  auto stripped = convert_blocking(app, stripped_request);
  ASSERT_TRUE(stripped) << stripped.error();
  EXPECT_EQ(metadata(stripped->output_path), "");
  // The stripped file may be at most 10% larger than the plain one. For a 50000-byte plain file,
  // the limit is 50000 * 11 / 10 = 55000 bytes.
  EXPECT_LE(fs::file_size(stripped->output_path), fs::file_size(plain->output_path) * 11 / 10);

  ConvertRequest fitted_request = stripped_request;
  fitted_request.output_path = (dir / "fitted.heic").string();
  // A size target on top of stripping: the file must still come out without the tags, within 9000
  // bytes, and still be HEIC.
  fitted_request.target_bytes = 9000;
  auto fitted = convert_blocking(app, fitted_request);
  ASSERT_TRUE(fitted) << fitted.error();
  EXPECT_EQ(metadata(fitted->output_path), "");
  EXPECT_LE(fs::file_size(fitted->output_path), 9000u);
  EXPECT_EQ(sniffed(fitted->output_path), "heic");
}

// ---- checks ----------------------------------------------------------------

TEST_F(Pipeline, ChecksFailBeforeAnyWork) {
  fs::path png = make_png();
  // This markdown file is only used as input. It shares the directory with the png, and the final
  // listing requires both unchanged with nothing added.
  fs::path md = test::write_file(dir / "notes.md", "# Title\n\ntext\n");
  using K = ConversionError::Kind;
  struct Case {
    ConvertRequest req;
    K kind;
    std::string error;
  };
  const std::vector<Case> cases = {
      {request(dir / "missing.png", "jpg"), K::InputNotFound, "input file not found: " + (dir / "missing.png").string()},
      {request(png, "mp3"), K::Unsupported, "unsupported conversion: png -> mp3"},
      {request(png, "JPG"), K::Unsupported, "unsupported conversion: png -> JPG"},
      {request(md, "pdf"), K::RendersInPage, "WEBVIEW_PDF: this conversion renders in the app window"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    app.clear_events();
    auto r = convert_blocking(app, c.req);
    // Each check must fail before any work: no progress event is emitted for any of these
    // requests.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(r.error().text(), c.error);
    EXPECT_TRUE(app.events_named("conversion-progress").empty());
  }
  // No output or partial file was created by any refused request.
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"notes.md", "photo.png"}));
}

TEST_F(Pipeline, BackgroundRemovalUnavailableFailsBeforeStarting) {
  // This check only means something where the removal tool is absent, so it skips otherwise.
  if (background_removal_available()) GTEST_SKIP() << "background removal is available here";
  ConvertRequest r = request(make_png(), "jpg");
  r.remove_bg = true;
  auto result = convert_blocking(app, r);
  ASSERT_FALSE(result);
  // The refusal carries the same text background_removal_unavailable_text() returns, as a plain
  // error rather than one of the specific kinds.
  EXPECT_EQ(result.error(), ConversionError::plain(background_removal_unavailable_text()));
  EXPECT_TRUE(app.events_named("conversion-progress").empty());
}

// ---- output names ----------------------------------------------------------

TEST_F(Pipeline, OutputNeverReplacesTheInput) {
  fs::path input = make_png();
  const std::string before = bytes_of(input);
  ConvertRequest same_path = request(input, "png");
  // One request names the input itself as its output; the other asks for overwrite with the same
  // format. In both cases the input's path must not be used.
  same_path.output_path = input.string();
  ConvertRequest overwrite = request(input, "png");
  overwrite.auto_overwrite = true;
  for (const auto& req : {same_path, overwrite}) {
    auto r = convert_blocking(app, req);
    ASSERT_TRUE(r) << r.error();
    EXPECT_NE(r->output_path, input.string());
    EXPECT_EQ(sniffed(r->output_path), "png");
    // The input's bytes are compared with the copy taken before, so even a rewrite with identical
    // content would be caught only if it changed bytes; the output path check above covers the
    // name.
    EXPECT_EQ(bytes_of(input), before);
    // Removing the output means each case starts from a directory holding only the input.
    fs::remove(r->output_path);
  }
}

TEST_F(Pipeline, ExistingNamesGetNumberedOrReplacedOnRequest) {
  fs::path input = make_png();
  // A non-image file named photo.jpg takes the default output name. Without overwrite, the result
  // goes to photo_1.jpg and the old file keeps its "old" content.
  test::write_file(dir / "photo.jpg", "old");
  auto numbered = convert_blocking(app, request(input, "jpg"));
  ASSERT_TRUE(numbered) << numbered.error();
  EXPECT_EQ(numbered->output_path, (dir / "photo_1.jpg").string());
  EXPECT_EQ(test::read_file(dir / "photo.jpg"), "old");

  ConvertRequest replace = request(input, "jpg");
  // With auto_overwrite, the existing photo.jpg is replaced rather than numbered, and it now
  // sniffs as a real JPEG.
  replace.auto_overwrite = true;
  auto replaced = convert_blocking(app, replace);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(replaced->output_path, (dir / "photo.jpg").string());
  EXPECT_EQ(sniffed(dir / "photo.jpg"), "jpg");
}

TEST(Reservations, AHeldNameIsNotGivenTwice) {
  test::TestHome home;
  fs::path base = home.path() / "a.jpg";
  // `first` holds a.jpg for as long as it lives, so later reservations of the same base must move
  // on to numbered names.
  auto first = reserve_output(base.string(), base, home.path() / "a.png");
  ASSERT_TRUE(first);
  EXPECT_TRUE(output_is_reserved(base));
  {
    auto second = reserve_output(base.string(), base, home.path() / "a.png");
    ASSERT_TRUE(second);
    // a.jpg is held in memory only, not on disk; the next free name is a_1.jpg.
    EXPECT_EQ(second->path(), (home.path() / "a_1.jpg").string());
    // A numbered name that is on disk is skipped too.
    test::write_file(home.path() / "a_2.jpg", "x");
    // a_1 is held and a_2 exists on disk, so the third reservation skips both and gets a_3.
    auto third = reserve_output(base.string(), base, home.path() / "a.png");
    ASSERT_TRUE(third);
    EXPECT_EQ(third->path(), (home.path() / "a_3.jpg").string());
  }
  // `second` and `third` were destroyed with the block, which releases a_1.jpg.
  EXPECT_FALSE(output_is_reserved(home.path() / "a_1.jpg"));
  // Assigning an empty ReservedOutput releases what `first` held, so the base name becomes free
  // again.
  first = ReservedOutput();
  EXPECT_FALSE(output_is_reserved(base));
}

#ifdef PW_TEST_HOOKS_ON
// Our magick without ImageMagick behind it: the conversion names what to
// install and leaves nothing.
TEST_F(Pipeline, ImageMagickHiddenIsNamedAsTheMissingTool) {
  fs::path input = make_png();
  fs::path overrides = home.path() / "override";
  // An empty marker in the override directory is the only change; tga is a target that is expected
  // to need ImageMagick.
  test::write_file(overrides / "convert-im6.q16.absent", "");
  ::setenv("PW_TOOL_OVERRIDE_DIR", overrides.c_str(), 1);
  auto r = convert_blocking(app, request(input, "tga"));
  ::unsetenv("PW_TOOL_OVERRIDE_DIR");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ConversionError::tool_not_found("ImageMagick"));
  // Only the input remains: the failed run left neither an output nor a staged file.
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"photo.png"}));
}
#endif

TEST_F(Pipeline, TwoConversionsAtOnceGetTwoNames) {
  fs::path input = make_png();
  const auto not_run = ConversionError::failed("not run");
  // Every slot starts as a "not run" failure, so a thread that never stored its result shows up as
  // a failed slot.
  std::array<ConvResult<ConversionResult>, 4> results{fail(not_run), fail(not_run), fail(not_run), fail(not_run)};
  std::vector<std::thread> threads;
  // Four threads convert the same input to the same format at the same time, all of them competing
  // for photo.jpg.
  for (auto& slot : results) threads.emplace_back([&] { slot = convert_blocking(app, request(input, "jpg")); });
  for (auto& t : threads) t.join();
  std::set<std::string> names;
  for (auto& r : results) {
    ASSERT_TRUE(r) << r.error();
    names.insert(r->output_path);
    EXPECT_EQ(sniffed(r->output_path), "jpg");
  }
  // Four distinct paths show that no two conversions were given the same name.
  EXPECT_EQ(names.size(), results.size());
}

// ---- failures leave nothing ------------------------------------------------

TEST_F(Pipeline, FailedRunLeavesNoFile) {
#ifndef PW_TEST_HOOKS_ON
  // The fake sips is put in place through PW_TOOL_OVERRIDE_DIR, which only a test build reads.
  GTEST_SKIP() << "needs a test build (PW_TEST_HOOKS) for the tool override";
#else
  // A sips that writes half a file where it was told to, then fails.
  fs::path override_dir = home.path() / "override";
  fs::create_directories(override_dir);
  // The fake answers the -h probe successfully, so it is taken for a working sips. It then writes
  // "partial" to the path after --out and exits with status 3.
  test::write_file(override_dir / "sips",
                   "#!/bin/sh\n[ \"$1\" = -h ] && { echo 'sips fake'; exit 0; }\n"
                   "while [ $# -gt 0 ]; do [ \"$1\" = --out ] && { echo partial > \"$2\"; }; shift; done\n"
                   "echo 'Error: cannot decode' >&2; exit 3\n");
  fs::permissions(override_dir / "sips", fs::perms::owner_all);
  ::setenv("PW_TOOL_OVERRIDE_DIR", override_dir.c_str(), 1);
  fs::path input = make_png();
  auto r = convert_blocking(app, request(input, "jpg"));
  ::unsetenv("PW_TOOL_OVERRIDE_DIR");
  ASSERT_FALSE(r);
  // A tool that exits non-zero is reported as kind Failed, whose text begins with "conversion
  // failed: "; rfind with position 0 tests for that prefix.
  EXPECT_EQ(r.error().kind(), ConversionError::Kind::Failed) << r.error();
  EXPECT_EQ(r.error().text().rfind("conversion failed: ", 0), 0u) << r.error();
  // The partial file the fake wrote is gone, and only the input is left.
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"photo.png"});
  auto s = stages(input);
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s.front(), "starting");
  // The run started but never reported "complete".
  EXPECT_EQ(std::count(s.begin(), s.end(), "complete"), 0);
#endif
}

TEST_F(Pipeline, CorruptInputFailsAndLeavesNoFile) {
  // The file starts with a PNG header but continues with bytes that are no image data, so it is
  // taken as a png and then fails to convert.
  fs::path input = test::write_file(dir / "broken.png", std::string("\x89PNG\r\n\x1a\n", 8) + "garbage");
  auto r = convert_blocking(app, request(input, "jpg"));
  ASSERT_FALSE(r);
  // The failed run leaves no output beside the broken input.
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"broken.png"});
}

// A picture whose name says another format, or none, is read as what it is
// by every route: the tools behind them go by the name and refused a PNG
// called "x.jpg" ("Not a JPEG file").
TEST_F(Pipeline, APictureUnderAnotherFormatsNameConvertsAsWhatItIs) {
  fs::path png = make_png("real.png");
  fs::path jpg = dir / "real-jpeg.jpg";
  ASSERT_TRUE(run_tool("/usr/bin/convert", {png.string(), jpg.string()}));
  struct Case {
    fs::path content;
    std::string name, to, out;
    // In every case the input is named for another format than its content, or has no extension.
    bool crop;  // a crop takes the picture to ImageMagick
  };
  const std::vector<Case> cases = {{png, "png-as.jpg", "gif", "png-as.gif", false},
                                   {png, "png-as.jpg", "png", "png-as.png", true},
                                   {png, "png-as.jpg", "webp", "png-as.webp", false},
                                   {jpg, "jpeg-as.png", "tiff", "jpeg-as.tiff", true},
                                   {png, "no-extension", "jpg", "no-extension.jpg", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " -> " + c.to + (c.crop ? " cropped" : ""));
    fs::path input = dir / c.name;
    fs::copy_file(c.content, input, fs::copy_options::overwrite_existing);
    ConvertRequest req = request(input, c.to);
    // A 32x24 crop from the origin is a quarter of the 64x48 picture; it forces the ImageMagick
    // route.
    if (c.crop) req.crop_x = 0, req.crop_y = 0, req.crop_w = 32, req.crop_h = 24;
    auto r = convert_blocking(app, req);
    ASSERT_TRUE(r) << r.error();
    // Cases without a crop may take any route; only the cropped ones pin the engine.
    if (c.crop) EXPECT_EQ(engine_name(r->engine), "imagemagick");
    EXPECT_EQ(r->output_path, (dir / c.out).string());
    EXPECT_EQ(sniffed(r->output_path), c.to);
    // The input under its misleading name must be left exactly as copied.
    EXPECT_EQ(bytes_of(input), bytes_of(c.content));
    // Removing the output after each case means the final listing holds only the inputs and the
    // two source pictures.
    fs::remove(r->output_path);
  }
  // Nothing staged is left beside the pictures.
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"jpeg-as.png", "no-extension", "png-as.jpg", "real-jpeg.jpg",
                                                      "real.png"}));
}

// ---- the command -------------------------------------------------------------

TEST_F(Pipeline, ConvertFileCommand) {
  fs::path input = make_png();
  nlohmann::json req = {{"inputPath", input.string()}, {"outputFormat", "jpg"}, {"quality", 70}};
  // The command takes the request as a JSON text and answers a JSON object.
  auto ok = commands::convert_file(app, req.dump());
  ASSERT_TRUE(ok) << ok.error();
  std::vector<std::string> keys;
  for (auto& [k, v] : ok->items()) keys.push_back(k);
  // The answer has exactly these three keys, in this order.
  EXPECT_EQ(keys, (std::vector<std::string>{"outputPath", "engine", "durationMs"}));
  EXPECT_EQ((*ok)["engine"], "sips");
  EXPECT_TRUE((*ok)["durationMs"].is_number_unsigned());

  // The raw text is built by hand because a JSON object can't hold a key twice; the command must
  // refuse the duplicate key rather than keep one of the values.
  const std::string twice = R"({"inputPath":")" + input.string() + R"(","outputFormat":"jpg","quality":1,"quality":2})";
  auto dup = commands::convert_file(app, twice);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().kind(), ConversionError::Kind::Plain);
  EXPECT_NE(dup.error().text().find("duplicate field `quality`"), std::string::npos) << dup.error();

  // A fractional quality is refused by type, not rounded.
  auto bad = commands::convert_file(app, R"({"inputPath":"x","outputFormat":"jpg","quality":80.5})");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text().find("expected u32"), std::string::npos) << bad.error();

  // The input is checked before anything else runs, so a missing path gives InputNotFound with
  // that path.
  auto missing = commands::convert_file(app, StrictJson::from(nlohmann::json{{"inputPath", "/nope.png"}, {"outputFormat", "jpg"}}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ConversionError::input_not_found("/nope.png"));
}

TEST(Commands, SmallCommandsAnswerJson) {
  test::TestHome home;
  test::RecordingApp app{home.path()};
  // The cancel command needs the ActiveConversions state managed on the app.
  app.states().manage(std::make_shared<ActiveConversions>());
  auto cancel = commands::cancel_conversion(app, "/not/running");
  ASSERT_TRUE(cancel);
  // Cancelling a path with no conversion running answers false rather than failing.
  EXPECT_EQ(*cancel, false);
  auto formats = commands::get_output_formats("PNG");
  ASSERT_TRUE(formats);
  // Here the upper-case "PNG" is accepted, and the first format offered for it is "png".
  EXPECT_EQ((*formats)[0], "png");
  test::write_file(home.path() / "a.txt", "hello");
  auto resolved = commands::resolve_output((home.path() / "a.txt").string(), false);
  ASSERT_TRUE(resolved);
  // a.txt exists, so without overwrite the resolved name is a_1.txt.
  EXPECT_EQ(*resolved, (home.path() / "a_1.txt").string());
  auto detected = commands::detect_format((home.path() / "a.txt").string());
  ASSERT_TRUE(detected);
  // The size is the byte count of "hello": 5.
  EXPECT_EQ((*detected)["size"], 5);
  auto expanded = commands::expand_paths({home.path().string()});
  ASSERT_TRUE(expanded);
  // Expanding the home directory yields one path: the one file written to it.
  EXPECT_EQ(expanded->size(), 1u);
}

// A job that throws leaves nothing it made; the failure goes on to the
// command's guard, which answers "conversion task failed: boom".
TEST(Commands, AJobThatThrowsLeavesNothingAndReachesTheCommandsGuard) {
  struct ThrowingApp : test::RecordingApp {
    using RecordingApp::RecordingApp;
    // Every event emit throws, so the job fails at its first progress report.
    Result<void, std::string> emit(std::string_view, const nlohmann::json&) override {
      throw std::runtime_error("boom");
    }
  };
  test::TestHome home;
  ThrowingApp app{home.path()};
  app.states().manage(std::make_shared<ActiveConversions>());
  fs::path dir = home.path() / "work";
  fs::create_directories(dir);
  fs::path input = dir / "photo.png";
  ASSERT_TRUE(run_tool("/usr/bin/convert", {"-size", "8x8", "xc:red", input.string()}));
  const std::string request = nlohmann::json{{"inputPath", input.string()}, {"outputFormat", "jpg"}}.dump();
  // The exception propagates out of convert_file, rather than coming back as an error value.
  EXPECT_THROW((void)commands::convert_file(app, request), std::runtime_error);
  // Nothing the job made is left beside the input.
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"photo.png"});
}

}  // namespace

// ---- options no route may drop ---------------------------------------------

TEST_F(Pipeline, ImageMagickOptionsTakeThePictureToImageMagickOrAreRefused) {
  fs::path png = make_png();
  // The picture's mean brightness runs from 0 to 1, or is -1 when ImageMagick can't read the file.
  auto mean = [](const std::string& path) {
    auto r = run_capture(Command("/usr/bin/convert", {path, "-format", "%[fx:mean]", "info:"}), 60s);
    return r && r->status.success() ? std::stod(r->out) : -1.0;
  };
  const double original = mean(png.string());

  // The same option is tried as an image filter and as custom ImageMagick arguments. Either way,
  // the surrounding spaces are trimmed and the job moves off sips.
  for (bool as_filter : {false, true}) {
    ConvertRequest negated = request(png, "jpg");
    (as_filter ? negated.image_filters : negated.image_magick_custom_args) = " -negate ";
    // Overwrite lets each run reuse photo.jpg instead of making photo_1, photo_2 and so on.
    negated.auto_overwrite = true;
    auto r = convert_blocking(app, negated);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(engine_name(r->engine), "imagemagick");
    // Negating maps each value v to 1 - v. A mean of 0.4 should become about 0.6; the tolerance of
    // 0.05 allows for JPEG loss.
    EXPECT_NEAR(mean(r->output_path), 1.0 - original, 0.05) << "the picture was not negated";
  }
  // White space alone asks for nothing: sips stays.
  ConvertRequest blank = request(png, "jpg");
  blank.image_filters = "  ";
  blank.auto_overwrite = true;
  auto plain = convert_blocking(app, blank);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(engine_name(plain->engine), "sips");

  // Tracing cannot apply them.
  ConvertRequest traced = request(png, "svg");
  // The svg route can't apply filters: it is refused with the formats named, and no svg file is
  // made.
  traced.image_filters = "-negate";
  auto refused = convert_blocking(app, traced);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "conversion failed: image filters and ImageMagick arguments cannot be applied when "
                                    "converting png to svg");
  EXPECT_FALSE(fs::exists(dir / "photo.svg"));
}

TEST_F(Pipeline, MarksTakeThePictureToImageMagickOrAreRefused) {
  fs::path png = make_png();
  fs::path marks = dir / "marks.png";
  // The PNG32 prefix writes the 8x8 lime mark with an alpha channel.
  ASSERT_TRUE(run_tool("/usr/bin/convert", {"-size", "8x8", "xc:lime", "PNG32:" + marks.string()}));
  ConvertRequest marked = request(png, "jpg");
  marked.overlay_path = marks.string();
  // With the mark's top-left corner at (10, 20), the mark covers x 10 to 17 and y 20 to 27 of the
  // picture.
  marked.overlay_left = 10, marked.overlay_top = 20;
  auto r = convert_blocking(app, marked);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(engine_name(r->engine), "imagemagick");
  // For pixel (x, y), the check prints "1" when the pixel is strongly green and weakly red, which
  // only the mark's lime gives.
  auto at = [&](int x, int y) {
    auto px = run_capture(Command("/usr/bin/convert", {r->output_path, "-format",
                                                       "%[fx:p{" + std::to_string(x) + "," + std::to_string(y) +
                                                           "}.g>0.8 && p{" + std::to_string(x) + "," +
                                                           std::to_string(y) + "}.r<0.2]",
                                                       "info:"}),
                          60s);
    return px && px->status.success() ? px->out : std::string("?");
  };
  // (14, 24) lies inside the mark, and (4, 4) lies outside it in the red end of the gradient.
  EXPECT_EQ(at(14, 24), "1") << "the mark is drawn at its place";
  EXPECT_EQ(at(4, 4), "0") << "the picture is left as it was elsewhere";

  // A route that cannot draw them, a file that is no PNG and one that is no file at all are refused.
  fs::path fifo = dir / "marks-pipe.png";
  // A FIFO has a .png name but is no regular file; reading it as a mark must be refused, not block
  // the conversion.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string format;
    fs::path overlay;
    std::string error;
  } cases[] = {
      {"svg", marks, "conversion failed: marks cannot be drawn when converting png to svg"},
      {"jpg", png.parent_path() / "photo.jpg", "conversion failed: the marks to draw are not a PNG file: "},
      {"jpg", fifo, "conversion failed: the marks to draw are not a PNG file: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.overlay.string());
    ConvertRequest bad = request(png, c.format);
    bad.overlay_path = c.overlay.string();
    bad.auto_overwrite = true;
    auto refused = convert_blocking(app, bad);
    ASSERT_FALSE(refused);
    // Errors ending in ": " get the mark's path appended, so the expected text names the file that
    // was refused.
    EXPECT_EQ(refused.error().text(), c.error + (c.error.ends_with(": ") ? c.overlay.string() : std::string()));
  }
  // The refused svg conversion left no photo.svg behind.
  EXPECT_FALSE(fs::exists(dir / "photo.svg"));
}
