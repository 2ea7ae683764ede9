#include "converters/trace/image_tracer.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <cmath>
#include <functional>
#include <random>
#include <regex>

#include "core/paths.h"
#include "core/process.h"
#include "recording_app.h"
#include "tracer/tracer.h"

namespace pw {
namespace {
namespace fs = std::filesystem;

using Rgb = std::array<std::uint8_t, 3>;

// Packed pixels row by row, `bands` bytes each, as libvips writes an 8-bit image to memory.
struct Pixels {
  int width = 0, height = 0, bands = 0;
  std::vector<std::uint8_t> data;
  // The byte offset is (y * width + x) * bands: at x 2, y 1 of a 120-wide RGB image that is (120 +
  // 2) * 3 = 366. There is no bounds check, so callers must stay inside width and height.
  const std::uint8_t* at(int x, int y) const { return &data[static_cast<std::size_t>((y * width + x) * bands)]; }
};

VipsImage* make_image(int w, int h, const std::function<Rgb(int, int)>& paint) {
  // The static runs vips_init once per process, on the first image made; each later call only
  // rechecks that first result.
  static bool started = vips_init("trace-test") == 0;
  EXPECT_TRUE(started);
  // Three bytes per pixel, RGB, filled in the same row-major order that Pixels::at reads.
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(3 * w * h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      Rgb c = paint(x, y);
      std::copy(c.begin(), c.end(), rgb.begin() + 3 * (y * w + x));
    }
  // The _copy variant keeps its own copy of the buffer, so the vector may go out of scope on
  // return; the caller owns the returned reference.
  VipsImage* image = vips_image_new_from_memory_copy(rgb.data(), rgb.size(), w, h, 3, VIPS_FORMAT_UCHAR);
  EXPECT_NE(image, nullptr);
  return image;
}

// Saves through libvips, the format picked by the file name, or `saver` when given.
fs::path save(VipsImage* image, const fs::path& path, const char* saver = nullptr) {
  // `saver` is a libvips operation name such as heifsave, called with the image and file name.
  // Either way the image reference is released below, so callers must pass one they no longer
  // need.
  int rc =
      saver ? vips_call(saver, image, path.c_str(), nullptr) : vips_image_write_to_file(image, path.c_str(), nullptr);
  EXPECT_EQ(rc, 0) << vips_error_buffer();
  g_object_unref(image);
  return path;
}

Pixels load(const fs::path& path) {
  Pixels p;
  // Sequential access is enough because the image is read once, top to bottom, by write_to_memory.
  VipsImage* image = vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
  // On a failed open the test is marked failed and an empty 0 by 0 Pixels comes back, so later
  // size checks fail instead of reading out of range.
  if (!image) {
    ADD_FAILURE() << vips_error_buffer();
    return p;
  }
  VipsImage* flat = nullptr;
  // Alpha is flattened onto white, the same background render asks rsvg-convert for, so
  // transparent parts compare as white on both sides.
  if (vips_image_hasalpha(image)) {
    vips_flatten(image, &flat, "background", vips_array_double_newv(3, 255.0, 255.0, 255.0), nullptr);
    g_object_unref(image);
    image = flat;
  }
  p.width = vips_image_get_width(image);
  p.height = vips_image_get_height(image);
  p.bands = vips_image_get_bands(image);
  std::size_t size = 0;
  void* mem = vips_image_write_to_memory(image, &size);
  p.data.assign(static_cast<std::uint8_t*>(mem), static_cast<std::uint8_t*>(mem) + size);
  g_free(mem);
  g_object_unref(image);
  return p;
}

// Root mean square difference over the first three bands of every pixel of `a`; `b` must be at
// least as large, and both need three or more bands. Every channel off by 12 gives sqrt(12 * 12) =
// 12, exactly the logo test's limit.
double rmse(const Pixels& a, const Pixels& b) {
  double sum = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      for (int c = 0; c < 3; ++c) {
        double d = double(a.at(x, y)[c]) - double(b.at(x, y)[c]);
        sum += d * d;
      }
  return std::sqrt(sum / (3.0 * a.width * a.height));
}

Captured run(std::vector<std::string> argv) {
  Command cmd(argv[0], {argv.begin() + 1, argv.end()});
  // Failing to start or to finish within sixty seconds counts as a test failure and yields a
  // default Captured, whose status callers then check.
  auto r = run_capture(cmd, std::chrono::seconds(60));
  EXPECT_TRUE(r.ok()) << argv[0];
  return r.ok() ? *r : Captured{};
}

void expect_valid_svg(const fs::path& svg) {
  // --noout makes xmllint only parse, so a nonzero status means the SVG is not well-formed XML.
  Captured lint = run({"xmllint", "--noout", svg.string()});
  EXPECT_TRUE(lint.status.success()) << lint.err;
}

Pixels render(const fs::path& svg) {
  // The render is written beside the SVG, which is why the logo test counts it among the files in
  // its folder.
  fs::path png = svg.string() + ".render.png";
  // -b white paints a white background under the drawing.
  Captured r = run({"rsvg-convert", "-b", "white", "-o", png.string(), svg.string()});
  EXPECT_TRUE(r.status.success()) << r.err;
  return load(png);
}

int count_paths(const std::string& svg) {
  int n = 0;
  // Counts each opening path tag; the trailing space keeps out other tags that begin with the same
  // letters, and searching on from at + 1 finds every match once.
  for (std::size_t at = svg.find("<path "); at != std::string::npos; at = svg.find("<path ", at + 1)) ++n;
  return n;
}

// Work folders of the fallback left in the private temporary folder.
std::vector<fs::path> leftover_work_folders() {
  std::vector<fs::path> found;
  auto root = private_temp_dir();
  // With no private temporary folder there is nothing to find, which the tests read as nothing
  // left behind.
  if (!root) return found;
  for (const auto& entry : fs::directory_iterator(*root))
    if (entry.path().filename().string().starts_with("plexiwander_trace_")) found.push_back(entry.path());
  return found;
}

// The build folder whose engines/ holds the sips stand-in, if one was built.
std::optional<fs::path> build_with_sips() {
  // The current build is tried first; otherwise the first folder of the source tree, in
  // directory-listing order, whose name starts with build and holds engines/sips is taken.
  if (fs::exists(fs::path(PW_BINARY_DIR) / "engines" / "sips")) return fs::path(PW_BINARY_DIR);
  for (const auto& entry : fs::directory_iterator(PW_SOURCE_DIR))
    if (entry.path().filename().string().starts_with("build") && fs::exists(entry.path() / "engines" / "sips"))
      return entry.path();
  return std::nullopt;
}

// Each test gets its own TestHome; the RecordingApp keeps the events the conversion emits, and
// SetUp creates the folder that inputs and outputs go in.
class TraceTest : public ::testing::Test {
 protected:
  test::TestHome home;
  test::RecordingApp app{home.path()};
  fs::path dir = home.path() / "files";
  void SetUp() override { fs::create_directories(dir); }
};

TEST(TracerSupports, TakesCommonRasterFormatsOnly) {
  for (const char* yes : {"png", "jpg", "jpeg", "webp", "bmp", "gif", "tif", "tiff"})
    EXPECT_TRUE(tracer_supports(yes)) << yes;
  // Matching is on the exact lowercase extension: upper case, vector and document formats and the
  // empty extension are all refused.
  for (const char* no : {"heic", "svg", "PNG", "pdf", ""}) EXPECT_FALSE(tracer_supports(no)) << no;
}

TEST(DecodeMessage, NamesTheExtensionOfTheInput) {
  struct Case {
    const char* input;
    const char* error;
    const char* text;
  } cases[] = {
      {"/x/photo.JPG", "No image file found: /x/photo.JPG",
       "could not read this jpg file, its encoding is not supported"},
      {"/x/photo", "No image file found", "could not read this image file, its encoding is not supported"},
      {"/x/photo.\xff\xfe", "No image file found", "could not read this image file, its encoding is not supported"},
      {"/x/photo.png", "the image has no pixels", "tracer: the image has no pixels"},
  };
  // The extension is lowercased into the message, and the word image stands in when there is none
  // that can be named. An error other than the missing-file one is passed on after a tracer:
  // prefix.
  for (const Case& c : cases) EXPECT_EQ(decode_message(c.input, c.error), c.text) << c.input;
}

TEST_F(TraceTest, ALogoTracesToOnePathPerShapeAndRendersBackClosely) {
  // A red rectangle and a blue disc on white, hard edges.
  fs::path input = save(make_image(120, 80,
                                   [](int x, int y) {
                                     // The rectangle spans x 10..49 and y 15..64. The disc is
                                     // centred at (85, 40) with radius 22, measured from pixel
                                     // centres.
                                     if (x >= 10 && x < 50 && y >= 15 && y < 65) return Rgb{220, 40, 40};
                                     if (std::hypot(x + 0.5 - 85, y + 0.5 - 40) < 22) return Rgb{30, 60, 200};
                                     return Rgb{255, 255, 255};
                                   }),
                        dir / "logo.png");
  // A file already at the output path is replaced by the conversion, not kept.
  fs::path output = test::write_file(dir / "logo.svg", "an older file");

  auto result = convert_with_tracer(app, input, output);
  ASSERT_TRUE(result.ok()) << result.error().text();
  // On success the result is the output path as a string.
  EXPECT_EQ(*result, output.string());
  expect_valid_svg(output);
  std::string svg = test::read_file(output);
  // Three paths: the white ground, the rectangle and the disc.
  EXPECT_EQ(count_paths(svg), 3);
  // #dc2828 is 220, 40, 40 in hex; the white fill comes first in the document, so it is painted
  // beneath the red shape.
  EXPECT_LT(svg.find("fill=\"#ffffff\""), svg.find("fill=\"#dc2828\""));

  Pixels drawn = render(output), original = load(input);
  ASSERT_EQ(drawn.width, 120);
  ASSERT_EQ(drawn.height, 80);
  EXPECT_LT(rmse(drawn, original), 12.0);

  auto events = app.events_named("conversion-progress");
  ASSERT_GE(events.size(), 2u);
  // Progress starts at 0.1, ends at 0.95 and never goes backwards between events.
  EXPECT_EQ(events.front().payload["progress"], 0.1);
  EXPECT_EQ(events.back().payload["progress"], 0.95);
  for (size_t i = 1; i < events.size(); ++i)
    EXPECT_GE(events[i].payload["progress"].get<double>(), events[i - 1].payload["progress"].get<double>());
  for (const auto& e : events) {
    EXPECT_EQ(e.payload["stage"], "converting");
    EXPECT_EQ(e.payload["filePath"], input.string());
  }
  // Nothing staged stays beside the output.
  int files = 0;
  // Any staged copy or temporary file left in the folder would push the count above three.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 3);  // logo.png, logo.svg, its render
}

TEST_F(TraceTest, APhotoTracesAtItsOwnSize) {
  // The fixed seed 7 makes the noise, and so the picture and its trace, the same on every run.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> noise(-12, 12);
  auto clamp = [](int v) { return std::uint8_t(std::clamp(v, 0, 255)); };
  fs::path input = save(make_image(320, 240,
                                   [&](int x, int y) {
                                     double r = std::hypot(x - 200.0, y - 90.0);
                                     // Red rises with x, green falls with y and blue falls with
                                     // distance from (200, 90), each moved by up to 12 either way.
                                     return Rgb{clamp(int(x * 0.8) + noise(rng)), clamp(int(255 - y) + noise(rng)),
                                                clamp(int(255 - r) + noise(rng))};
                                   }),
                        dir / "photo.jpg");
  fs::path output = dir / "photo.svg";
  auto result = convert_with_tracer(app, input, output);
  ASSERT_TRUE(result.ok()) << result.error().text();
  expect_valid_svg(output);
  Pixels drawn = render(output);
  // The drawing keeps the input's 320 by 240 size.
  EXPECT_EQ(drawn.width, 320);
  EXPECT_EQ(drawn.height, 240);
  // The limit is looser than the logo's 12, for a noisy JPEG of smooth gradients.
  EXPECT_LT(rmse(drawn, load(input)), 30.0);
}

// Corners of four photos on a flat grey margin, cut from Debian's
// opencv-doc pictures as a mosaic of them lays them out: the drawing covers
// every pixel, and no shape of a photo reaches into the margin (one cut a
// spike across it when shapes were drawn from outlines of their own).
TEST_F(TraceTest, PhotosOnAGreyMarginLeaveTheMarginGreyAndNoPixelUncovered) {
  const std::string data = "/usr/share/doc/opencv-doc/examples/data/";
  const fs::path input = dir / "mosaic.png";
  // Each tile is a bracketed sub-image: the photo is loaded, its alpha dropped, cropped, its page
  // offset reset by +repage, and then placed at `at` on the canvas.
  auto tile = [&](const char* photo, const char* crop, const char* at) {
    return std::vector<std::string>{"(", data + photo, "-alpha", "off", "-crop", crop, "+repage", ")",
                                    "-geometry", at, "-composite"};
  };
  // The canvas is 200 by 150 in grey 128. Tiles fill x 0..63 and 84..199 and y 0..57 and 78..149,
  // so the margin is the 20-pixel band at x 64..83 and at y 58..77.
  std::vector<std::string> argv{"convert", "-size", "200x150", "xc:#808080"};
  for (const auto& part : {tile("rubberwhale1.png", "64x58+324+228", "+0+0"), tile("aero1.jpg", "116x58+0+228", "+84+0"),
                           tile("leuvenA.jpg", "64x72+324+0", "+0+78"), tile("starry_night.jpg", "116x72+0+0", "+84+78")})
    argv.insert(argv.end(), part.begin(), part.end());
  // Forces 8-bit, three-band output so original.at reads plain RGB bytes.
  argv.insert(argv.end(), {"-depth", "8", "-type", "TrueColor", input.string()});
  ASSERT_TRUE(run(argv).status.success());
  const fs::path output = dir / "mosaic.svg";
  auto result = convert_with_tracer(app, input, output);
  ASSERT_TRUE(result.ok()) << result.error().text();

  const fs::path png = dir / "drawn.png";
  // There is no -b option here: uncovered pixels must stay transparent so that see_through can
  // find them.
  ASSERT_TRUE(run({"rsvg-convert", "-o", png.string(), output.string()}).status.success());
  VipsImage* image = vips_image_new_from_file(png.c_str(), nullptr);
  ASSERT_NE(image, nullptr) << vips_error_buffer();
  // librsvg leaves out the alpha channel of a drawing opaque throughout.
  Pixels drawn;
  drawn.width = vips_image_get_width(image), drawn.height = vips_image_get_height(image);
  drawn.bands = vips_image_get_bands(image);
  // The loop below reads alpha only when a fourth band is present.
  ASSERT_TRUE(drawn.bands == 3 || drawn.bands == 4) << drawn.bands;
  std::size_t size = 0;
  void* mem = vips_image_write_to_memory(image, &size);
  drawn.data.assign(static_cast<std::uint8_t*>(mem), static_cast<std::uint8_t*>(mem) + size);
  g_free(mem);
  g_object_unref(image);
  const Pixels original = load(input);
  ASSERT_EQ(drawn.width, 200);
  // see_through counts pixels that are not fully opaque; margin_off counts margin channels drawn
  // more than 2 away from 128.
  int see_through = 0, margin_off = 0;
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 200; ++x) {
      see_through += drawn.bands == 4 && drawn.at(x, y)[3] != 255;
      // Grey pixels two or more from anything else.
      bool margin = true;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          // Neighbours are clamped to the image, so at an edge the pixel and its inner neighbours
          // decide. With tiles ending at x 63 and starting at 84, margin pixels are x 66..81, each
          // two clear of any photo pixel.
          const int nx = std::clamp(x + dx, 0, 199), ny = std::clamp(y + dy, 0, 149);
          for (int c = 0; c < 3; ++c) margin = margin && original.at(nx, ny)[c] == 128;
        }
      if (margin)
        for (int c = 0; c < 3; ++c) margin_off += std::abs(int(drawn.at(x, y)[c]) - 128) > 2;
    }
  EXPECT_EQ(see_through, 0);
  EXPECT_EQ(margin_off, 0);
}

// The pixels libvips gives the tracer for `path`: 8-bit sRGB with alpha.
std::vector<std::uint8_t> rgba_through_vips(const fs::path& path, int& width, int& height) {
  VipsImage* image = vips_image_new_from_file(path.c_str(), nullptr);
  EXPECT_NE(image, nullptr) << vips_error_buffer();
  VipsImage* out = nullptr;
  // Converting to sRGB turns grey and CMYK pictures into three colour bands and keeps any alpha
  // band; the cast then gives 8-bit samples.
  vips_colourspace(image, &out, VIPS_INTERPRETATION_sRGB, nullptr);
  g_object_unref(image);
  vips_cast_uchar(out, &image, nullptr);
  g_object_unref(out);
  // A picture without alpha gets a constant 255 band, so every pixel is four bytes and fully
  // opaque.
  if (vips_image_get_bands(image) == 3) {
    vips_bandjoin_const1(image, &out, 255, nullptr);
    g_object_unref(image);
    image = out;
  }
  width = vips_image_get_width(image);
  height = vips_image_get_height(image);
  std::size_t size = 0;
  void* mem = vips_image_write_to_memory(image, &size);
  std::vector<std::uint8_t> rgba(static_cast<std::uint8_t*>(mem), static_cast<std::uint8_t*>(mem) + size);
  g_free(mem);
  g_object_unref(image);
  return rgba;
}

TEST_F(TraceTest, EveryKindOfPngAndJpegTracesAsItsPixelsThroughTheImageLibrary) {
  // Patches of colour with single-pixel specks, saved as each kind of PNG
  // and JPEG; most are read without libvips, and must give the very same
  // drawing.
  auto paint = [](int x, int y) {
    // Specks fall where 7x + 3y is a multiple of 23, such as (0, 0) and (2, 3).
    if ((x * 7 + y * 3) % 23 == 0) return Rgb{250, 250, 40};
    // The left strip's green rises 4 per row, from 40 at the top to 156 at row 29.
    if (x < 20) return Rgb{200, std::uint8_t(40 + 4 * y), 40};
    if (std::hypot(x - 40.0, y - 15.0) < 9) return Rgb{30, 60, 200};
    return Rgb{std::uint8_t(255 - 3 * x), 255, std::uint8_t(6 * y)};
  };
  auto with_alpha = [&](VipsImage* image) {
    VipsImage *alpha = nullptr, *out = nullptr;
    vips_extract_band(image, &alpha, 0, nullptr);  // varied, some below half
    // Appends the red band as alpha.
    vips_bandjoin2(image, alpha, &out, nullptr);
    g_object_unref(alpha);
    g_object_unref(image);
    return out;
  };
  auto grey = [](VipsImage* image) {
    VipsImage* out = nullptr;
    vips_colourspace(image, &out, VIPS_INTERPRETATION_B_W, nullptr);
    g_object_unref(image);
    return out;
  };
  auto cmyk = [](VipsImage* image) {
    VipsImage* out = nullptr;
    vips_colourspace(image, &out, VIPS_INTERPRETATION_CMYK, nullptr);
    g_object_unref(image);
    return out;
  };
  auto same = [](VipsImage* image) { return image; };
  struct Case {
    const char* name;
    std::function<VipsImage*(VipsImage*)> shape;
    const char* options;
  } cases[] = {
      {"rgb.png", same, ""},
      {"rgba.png", with_alpha, ""},
      {"grey.png", grey, ""},
      {"grey-alpha.png", [&](VipsImage* i) { return with_alpha(grey(i)); }, ""},
      {"grey-1bit.png", grey, "[bitdepth=1]"},
      {"palette.png", same, "[palette]"},
      {"interlaced.png", same, "[interlace]"},
      {"rgb-16bit.png", same, "[bitdepth=16]"},
      {"photo.jpg", same, ""},
      {"grey.jpg", grey, ""},
      {"progressive.jpg", same, "[interlace]"},
      {"full-colour.jpg", same, "[no_subsample]"},
      {"cmyk.jpg", cmyk, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VipsImage* image = c.shape(make_image(60, 30, paint));
    const fs::path input = dir / c.name;
    // `options` is appended in brackets after the file name, where libvips reads save options such
    // as bit depth or palette.
    ASSERT_EQ(vips_image_write_to_file(image, (input.string() + c.options).c_str(), nullptr), 0) << vips_error_buffer();
    g_object_unref(image);

    const fs::path output = dir / (std::string(c.name) + ".svg");
    // The file is traced through trace_file, and its pixels are also decoded separately through
    // libvips and traced directly; the two SVG strings must be equal byte for byte.
    auto traced = trace_file(input, output);
    ASSERT_TRUE(traced.ok()) << traced.error();
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba = rgba_through_vips(input, width, height);
    auto expected = tracer::trace_to_svg({width, height, rgba});
    ASSERT_TRUE(expected.ok());
    EXPECT_EQ(test::read_file(output), *expected);
  }

  // Cut short inside the pixel data: refused, not traced from what is there.
  const std::string whole = test::read_file(dir / "rgb.png");
  // Half the file keeps the header but loses part of the pixel data and the end of the file.
  const fs::path cut = test::write_file(dir / "cut.png", whole.substr(0, whole.size() / 2));
  auto traced = trace_file(cut, dir / "cut.svg");
  ASSERT_FALSE(traced.ok());
  EXPECT_NE(traced.error().find("No image file found"), std::string::npos) << traced.error();
  // A refused input leaves no SVG behind.
  EXPECT_FALSE(fs::exists(dir / "cut.svg"));
}

TEST_F(TraceTest, AHeicNamedPngIsDecodedBySipsAndTraced) {
  auto build = build_with_sips();
  if (!build) GTEST_SKIP() << "the sips stand-in is not built (no build*/engines/sips): build target tool_sips";
  // Points the app at the build folder that holds engines/sips.
  app.exe_dir = *build;
  fs::path input = save(make_image(64, 48,
                                   [](int x, int y) {
                                     return x < 32 ? Rgb{250, 250, 250} : Rgb{20, 120, 40};
                                   }),
                        dir / "camera.png", "heifsave");
  ASSERT_FALSE(trace_file(input, dir / "direct.svg").ok());  // the tracer alone cannot read it

  fs::path output = dir / "camera.svg";
  auto result = convert_with_tracer(app, input, output);
  ASSERT_TRUE(result.ok()) << result.error().text();
  expect_valid_svg(output);
  // Two paths, one per half: near-white on the left and green on the right.
  EXPECT_EQ(count_paths(test::read_file(output)), 2);
  // The fallback's work folders are removed once the conversion returns.
  EXPECT_TRUE(leftover_work_folders().empty());
}

TEST_F(TraceTest, UnreadableInputsNameTheirExtension) {
  auto build = build_with_sips();
  if (build) app.exe_dir = *build;  // with sips the fallback runs and fails too
  struct Case {
    const char* name;
    const char* word;
  } cases[] = {{"broken.JPG", "jpg"}, {"broken", "image"}, {"notes.png", "png"}};
  for (const Case& c : cases) {
    fs::path input = test::write_file(dir / c.name, "this is not a picture at all");
    auto result = convert_with_tracer(app, input, dir / "out.svg");
    ASSERT_FALSE(result.ok()) << c.name;
    // Each case gives a Failed error whose text puts conversion failed: before decode_message's
    // wording; the extension is lowercased, and a file without one is called an image file.
    EXPECT_EQ(result.error().kind(), ConversionError::Kind::Failed);
    EXPECT_EQ(result.error().text(),
              std::string("conversion failed: could not read this ") + c.word + " file, its encoding is not supported");
  }
  // No failed attempt leaves an output or a work folder.
  EXPECT_FALSE(fs::exists(dir / "out.svg"));
  EXPECT_TRUE(leftover_work_folders().empty());
}

TEST_F(TraceTest, AMissingInputIsReportedAsSuch) {
  auto result = convert_with_tracer(app, dir / "gone.png", dir / "gone.svg");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), ConversionError::input_not_found((dir / "gone.png").string()));
  // There are no progress events at all: the missing input is found before conversion begins.
  EXPECT_TRUE(app.events_named("conversion-progress").empty());
}

}  // namespace
}  // namespace pw
