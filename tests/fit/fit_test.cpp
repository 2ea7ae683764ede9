// Fitting a JPEG into a byte budget with real sips trials, and removing
// private metadata, checked with exiftool.
#include <gtest/gtest.h>

#include <cstdlib>

#include "converters/fit/fit.h"
#include "converters/runner/runner.h"
#include "core/process.h"
#include "recording_app.h"

using namespace pw;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Runs ImageMagick's convert with the arguments and fails the test if it cannot start or exits
// non-zero, showing its stderr.
void im(std::vector<std::string> a) {
  auto r = run_capture(Command("/usr/bin/convert-im6.q16", std::move(a)));
  ASSERT_TRUE(r.ok() && r->status.success()) << (r.ok() ? r->err : r.error());
}

// Returns exiftool's stdout, or an empty string if it could not run. The tests treat empty output
// as "no matching tags".
std::string exif(std::vector<std::string> a) {
  auto r = run_capture(Command("/usr/bin/exiftool", std::move(a)));
  EXPECT_TRUE(r.ok());
  return r.ok() ? r->out : std::string();
}

// Tags a picture with a location, XMP, a comment and orientation 6.
void tag_private(const fs::path& p) {
  auto r = run_capture(Command("/usr/bin/exiftool",
                               {"-q", "-overwrite_original", "-GPSLatitude=48.85", "-GPSLatitudeRef=N",
                                "-GPSLongitude=2.35", "-GPSLongitudeRef=E", "-XMP-dc:Creator=Someone",
                                "-Comment=secret", "-IFD0:Orientation#=6", "-Make=Camera", p.string()}));
  // On failure, both stderr and stdout are shown, because exiftool may report problems on either.
  ASSERT_TRUE(r.ok() && r->status.success()) << (r.ok() ? r->err + r->out : r.error());
}

Bytes bytes_of(const fs::path& p) {
  std::string s = test::read_file(p);
  return Bytes(s.begin(), s.end());
}

struct Fit : ::testing::Test {
  test::TestHome home;
  test::RecordingApp app{home.path()};
  // The conversion registry is managed by the app in SetUp, so that shrink_to_target can find it
  // through the app's state.
  std::shared_ptr<ActiveConversions> active = std::make_shared<ActiveConversions>();
  fs::path log = home.path() / "sips-runs.txt";
  void SetUp() override {
    app.states().manage(active);
#ifdef PW_TEST_HOOKS_ON
    // A sips that counts its runs and hands over to the real stand-in.
    auto dir = home.path() / "override";
    fs::create_directories(dir);
    auto real = fs::path(PW_BINARY_DIR) / "engines" / "sips";
    // The wrapper appends one line to the log for every call except a "-h" probe, then replaces
    // itself with the real engine. The line count therefore equals the number of real trials.
    test::write_file(dir / "sips", "#!/bin/sh\n[ \"$1\" = -h ] || echo run >> " + log.string() + "\nexec " +
                                       real.string() + " \"$@\"\n");
    fs::permissions(dir / "sips", fs::perms::owner_all);
    ::setenv("PW_TOOL_OVERRIDE_DIR", dir.c_str(), 1);
#endif
  }
  // This runs even when hooks are off, and then unsets a variable that was never set.
  void TearDown() override { ::unsetenv("PW_TOOL_OVERRIDE_DIR"); }
  int runs() {
    std::error_code ec;
    // When hooks are off, no log is ever written, so runs() reports 0.
    if (!fs::exists(log, ec)) return 0;
    auto s = test::read_file(log);
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
  }
  fs::path photo(const std::string& name) {
    auto p = home.path() / name;
    // A fixed seed makes the plasma noise the same on every run, so the file sizes and trial
    // counts are repeatable. Quality 95 leaves plenty of room to shrink.
    im({"-size", "400x300", "-seed", "11", "plasma:", "-quality", "95", p.string()});
    return p;
  }
};

}  // namespace

TEST_F(Fit, JpegUnderBudget) {
  auto p = photo("a.jpg");
  const auto before = fs::file_size(p);
  // A third of the original size is reachable, and the result must land at or under it with fits
  // set.
  const std::uint64_t budget = before / 3;
  auto r = shrink_to_target(app, p, "JPG", budget, 85);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_LE(fs::file_size(p), budget);
  EXPECT_TRUE(r->fits);
  EXPECT_EQ(r->size, fs::file_size(p));
  EXPECT_GT(fs::file_size(p), 0u);
#ifdef PW_TEST_HOOKS_ON
  EXPECT_GE(runs(), 1);
  // The number of trials stays within a bound of seven, so the search ends in a few steps rather
  // than trying each quality.
  EXPECT_LE(runs(), 7);
#endif
}

TEST_F(Fit, UnreachableBudgetWritesTheSmallest) {
  auto p = photo("b.jpeg");
  const auto before = fs::file_size(p);
  // A 100-byte budget is below anything the encoder reaches at this size. The smallest output is
  // still written and reported, with fits false.
  auto r = shrink_to_target(app, p, "jpeg", 100, 85);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_LT(fs::file_size(p), before);
  EXPECT_GT(fs::file_size(p), 100u);
  // Told, not passed off as a fit.
  EXPECT_FALSE(r->fits);
  EXPECT_EQ(r->size, fs::file_size(p));
#ifdef PW_TEST_HOOKS_ON
  EXPECT_EQ(runs(), 6);  // 42, 21, 10, 5, 2, 1
#endif
}

TEST(FitNotice, SaysTheSmallestSizeAsThePageWritesIt) {
  // Sizes under 1024 show in bytes. 4715 / 1024 is about 4.60, shown with one decimal as 4.6 KB.
  // An exact 3 MiB shows as 3 MB, with no ".0".
  EXPECT_EQ(missed_target_notice(900), "The smallest it gets at this size is 900 B. Resize it smaller in the editor to fit.");
  EXPECT_EQ(missed_target_notice(4715), "The smallest it gets at this size is 4.6 KB. Resize it smaller in the editor to fit.");
  EXPECT_EQ(missed_target_notice(3 * 1'048'576), "The smallest it gets at this size is 3 MB. Resize it smaller in the editor to fit.");
}

TEST_F(Fit, NothingToDo) {
  auto p = photo("c.jpg");
  auto before = bytes_of(p);
  // A budget equal to the current size is already met, so the JPEG is not touched.
  ASSERT_TRUE(shrink_to_target(app, p, "jpg", before.size(), 85).ok());
  auto png = home.path() / "c.png";
  im({"-size", "50x50", "xc:red", png.string()});
  auto png_before = bytes_of(png);
  // The PNG is left alone even with an impossible 10-byte budget, which shows that this format is
  // not shrunk by sips trials.
  ASSERT_TRUE(shrink_to_target(app, png, "png", 10, 85).ok());
  EXPECT_EQ(bytes_of(p), before);
  EXPECT_EQ(bytes_of(png), png_before);
  // Neither call ran the engine.
  EXPECT_EQ(runs(), 0);
}

TEST_F(Fit, StripLeavesNoPrivateDataAndKeepsOrientation) {
  for (std::string name : {"s.jpg", "s.png", "s.webp", "s.tiff", "s.avif"}) {
    auto p = home.path() / name;
    im({"-size", "40x20", "gradient:red-blue", p.string()});
    tag_private(p);
    // Tagging must have worked before stripping, or the empty-output check below would pass
    // trivially.
    ASSERT_NE(exif({"-GPS:all", p.string()}), "") << name;
    auto r = strip_file(p);
    ASSERT_TRUE(r.ok()) << name << ": " << r.error();
    EXPECT_EQ(exif({"-GPS:all", "-XMP:all", "-Comment", "-Make", p.string()}), "") << name;
    // Formats that are not encoded again keep the orientation tag, so the viewer still rotates
    // them.
    if (!strip_encodes_again(p.extension().string().substr(1))) {
      EXPECT_EQ(exif({"-s3", "-n", "-Orientation", p.string()}), "6\n") << name;
    } else {
      // Written again with the rotation applied to the pixels; a HEIF
      // picture turns by its own box, never by an Exif tag, so it stays.
      auto size = run_capture(Command("/usr/bin/identify-im6.q16", {"-format", "%wx%h", p.string()}));
      EXPECT_EQ(size->out, name == "s.avif" ? "40x20" : "20x40") << name;
      if (name == "s.avif") {
        // Still AV1, not the HEVC of a HEIC.
        auto kind = run_capture(Command("/usr/bin/file", {"-b", p.string()}));
        EXPECT_NE(kind->out.find("AVIF"), std::string::npos) << kind->out;
      }
    }
  }
}

TEST(StripJpeg, Segments) {
  // Builds a JPEG segment: marker bytes, then a big-endian length that counts itself plus the
  // payload. The 14-byte JFIF payload gives length 16, written 0x00 0x10.
  auto seg = [](std::uint8_t m, Bytes payload) {
    Bytes s = {0xFF, m, static_cast<std::uint8_t>((payload.size() + 2) >> 8),
               static_cast<std::uint8_t>(payload.size() + 2)};
    s.insert(s.end(), payload.begin(), payload.end());
    return s;
  };
  // Wraps a small TIFF block carrying the value o in an APP1 segment, in the big or little byte
  // order chosen by big.
  auto exif_with = [&](int o, bool big) {
    Bytes p = {'E', 'x', 'i', 'f', 0, 0};
    Bytes t = big ? Bytes{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0,
                          static_cast<std::uint8_t>(o), 0, 0, 0, 0, 0, 0}
                  : Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0,
                          static_cast<std::uint8_t>(o), 0, 0, 0, 0, 0, 0, 0};
    p.insert(p.end(), t.begin(), t.end());
    return seg(0xE1, p);
  };
  const Bytes app0 = seg(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
  const Bytes icc = seg(0xE2, {'I', 'C', 'C', '_', 'X'});
  const Bytes xmp = seg(0xE1, {'h', 't', 't', 'p', ':', '/', '/', 'n', 's'});
  const Bytes scan = {0xFF, 0xDA, 0, 2, 1, 2, 3, 0xFF, 0xD9, 'T', 'A', 'I', 'L'};
  const Bytes soi = {0xFF, 0xD8};
  auto join = [](std::vector<Bytes> parts) {
    Bytes out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const Bytes block6 = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8,
                        0,    1,    0x01, 0x12, 0,   3,   0,   0,   0, 1, 0, 6, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(block6.size(), 36u);
  // Returns block6 with the single byte at index 29 replaced by o.
  auto block = [&](int o) { Bytes b = block6; b[29] = static_cast<std::uint8_t>(o); return b; };

  struct Case {
    Bytes in, out;
  };
  // The expected outputs show the rules. An Exif segment carrying 6 becomes block6 in place, and
  // carrying 1 or 9 it is dropped. XMP, comment and 0xED segments go, while ICC and the scan to
  // the end are kept. With two Exif segments, only the first, 3, survives, as block(3) placed
  // before icc.
  std::vector<Case> cases = {
      {join({soi, app0, exif_with(6, true), xmp, icc, scan}), join({soi, app0, block6, icc, scan})},
      {join({soi, exif_with(1, false), seg(0xFE, {'h', 'i'}), seg(0xED, {1}), icc, scan}), join({soi, icc, scan})},
      {join({soi, exif_with(9, true), icc, scan}), join({soi, icc, scan})},
      {join({soi, icc, exif_with(3, false), exif_with(8, true), scan}), join({soi, block(3), icc, scan})},
  };
  for (auto& c : cases) {
    auto r = strip_jpeg(c.in);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.out);
  }
  EXPECT_EQ(strip_jpeg(Bytes{0x89, 'P', 'N', 'G'}).error(), "not a JPEG");
  // The length field claims 0x40 bytes but only two follow.
  EXPECT_EQ(strip_jpeg(join({soi, Bytes{0xFF, 0xE0, 0x00, 0x40, 1, 2}})).error(), "truncated JPEG segment");
  // The segments end without a scan, so the data stops before image data.
  EXPECT_EQ(strip_jpeg(join({soi, app0})).error(), "malformed JPEG segment");
}

TEST(StripFile, OtherFormatsAreLeftAlone) {
  test::TestHome home;
  auto p = test::write_file(home.path() / "notes.txt", "GPS 1 2");
  ASSERT_TRUE(strip_file(p).ok());
  // A format strip_file does not handle is left byte for byte and reported as success.
  EXPECT_EQ(test::read_file(p), "GPS 1 2");
  auto bad = test::write_file(home.path() / "bad.jfif", "nope");
  // The .jfif extension is treated as a JPEG, so bad content is refused, and the file is not
  // modified.
  EXPECT_EQ(strip_file(bad).error(), "not a JPEG");
  EXPECT_EQ(test::read_file(bad), "nope");
}
