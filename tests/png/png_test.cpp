// The PNG pass on fixtures made with ImageMagick: lossless runs keep every
// pixel and never grow the file; quantised runs give a smaller palette image
// that keeps the source's ICC profile.
#include <gtest/gtest.h>

#include <cstring>

#include "converters/png/png_pass.h"
#include "core/process.h"
#include "recording_app.h"

using namespace pw;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

const char* kConvert = "/usr/bin/convert-im6.q16";
const char* kIcc = "/usr/share/color/icc/ghostscript/a98.icc";

void im(std::vector<std::string> a) {
  auto r = run_capture(Command(kConvert, std::move(a)));
  ASSERT_TRUE(r.ok() && r->status.success()) << (r.ok() ? r->err : r.error());
}

Bytes bytes_of(const fs::path& p) {
  std::string s = test::read_file(p);
  return Bytes(s.begin(), s.end());
}

void put_bytes(const fs::path& p, const Bytes& b) {
  test::write_file(p, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// Pixels differing between two images (ImageMagick's absolute error count).
std::string differing_pixels(const fs::path& a, const fs::path& b) {
  auto r = run_capture(Command("/usr/bin/compare-im6.q16", {"-metric", "AE", a.string(), b.string(), "null:"}));
  return r.ok() ? r->err : r.error();
}

// The chunk types of a PNG, in order.
std::vector<std::string> chunks(const Bytes& png) {
  std::vector<std::string> out;
  size_t a = 8;
  while (a + 8 <= png.size()) {
    std::uint32_t len = static_cast<std::uint32_t>(png[a] << 24 | png[a + 1] << 16 | png[a + 2] << 8 | png[a + 3]);
    out.emplace_back(reinterpret_cast<const char*>(&png[a + 4]), 4);
    a += 12 + len;
  }
  return out;
}
bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

struct PngPass : ::testing::Test {
  test::TestHome home;
  fs::path at(const std::string& name) { return home.path() / name; }
};

}  // namespace

TEST_F(PngPass, LosslessKeepsPixelsAndNeverGrows) {
  struct Fixture {
    std::string name;
    std::vector<std::string> make;  // convert-im6 arguments before the output
  };
  std::vector<Fixture> fixtures = {
      {"gradient.png", {"-size", "200x120", "gradient:red-blue", "-depth", "8", "-define", "png:compression-level=1"}},
      {"alpha.png", {"-size", "90x60", "radial-gradient:#ff000080-#0000ff00", "-depth", "8",
                     "-define", "png:compression-level=0"}},
      {"grey16.png", {"-size", "64x64", "gradient:black-white", "-depth", "16", "-colorspace", "Gray"}},
      {"eightin16.png", {"-size", "64x64", "gradient:black-white", "-depth", "8", "-depth", "16",
                         "-define", "png:color-type=2"}},
      {"fewcolours.png", {"-size", "120x80", "xc:white", "-fill", "red", "-draw", "rectangle 10,10 60,40",
                          "-define", "png:color-type=6", "-define", "png:compression-level=0"}},
      {"bilevel.png", {"-size", "64x64", "pattern:checkerboard", "-define", "png:color-type=2"}},
      {"interlaced.png", {"-size", "100x100", "plasma:", "-seed", "3", "-interlace", "PNG"}},
  };
  for (auto& f : fixtures) {
    auto p = at(f.name), original = at("orig-" + f.name);
    auto args = f.make;
    args.push_back(p.string());
    im(args);
    fs::copy_file(p, original);
    const auto before = fs::file_size(p);
    auto r = compress_png(p, 100);
    ASSERT_TRUE(r.ok()) << f.name << ": " << r.error().text();
    EXPECT_LE(fs::file_size(p), before) << f.name;
    EXPECT_EQ(differing_pixels(original, p), "0") << f.name;
  }
  // The few-colour picture becomes a small palette image.
  auto few = bytes_of(at("fewcolours.png"));
  EXPECT_EQ(few[25], 3) << "colour type";
  EXPECT_LT(few.size(), fs::file_size(at("orig-fewcolours.png")));
  // A file the optimiser cannot shrink further stays byte for byte the same.
  auto again = bytes_of(at("gradient.png"));
  ASSERT_TRUE(compress_png(at("gradient.png"), 100).ok());
  EXPECT_EQ(bytes_of(at("gradient.png")), again);
}

TEST_F(PngPass, QuantisedKeepsProfileAndShrinks) {
  auto p = at("photo.png");
  im({"-size", "256x256", "-seed", "7", "plasma:", "-blur", "0x2", "-profile", kIcc, p.string()});
  auto before = bytes_of(p);
  ASSERT_TRUE(has(chunks(before), "iCCP"));
  ASSERT_TRUE(compress_png(p, 80).ok());
  auto after = bytes_of(p);
  EXPECT_LT(after.size(), before.size());
  EXPECT_EQ(after[25], 3) << "palette-based";
  auto c = chunks(after);
  EXPECT_TRUE(has(c, "iCCP"));
  EXPECT_TRUE(has(c, "PLTE"));
  EXPECT_FALSE(has(c, "tRNS"));  // every entry opaque
}

TEST_F(PngPass, PaletteCandidateCarriesTheSourceIccChunk) {
  auto src = at("src.png"), pal = at("pal.png");
  im({"-size", "16x16", "xc:red", "-profile", kIcc, src.string()});
  im({"-size", "16x16", "xc:red", "-define", "png:color-type=3", pal.string()});
  auto s = bytes_of(src), n = bytes_of(pal);
  auto merged = with_source_iccp(n, s);
  // Find the source's chunk and expect it verbatim at byte 33.
  size_t a = 8;
  while (std::string(reinterpret_cast<const char*>(&s[a + 4]), 4) != "iCCP")
    a += 12 + (s[a] << 24 | s[a + 1] << 16 | s[a + 2] << 8 | s[a + 3]);
  size_t len = 12 + (s[a] << 24 | s[a + 1] << 16 | s[a + 2] << 8 | s[a + 3]);
  ASSERT_EQ(merged.size(), n.size() + len);
  EXPECT_TRUE(std::equal(s.begin() + a, s.begin() + a + len, merged.begin() + 33));
  EXPECT_EQ(with_source_iccp(n, n), n);                     // no iCCP
  EXPECT_EQ(with_source_iccp(Bytes(n.begin(), n.begin() + 20), s), Bytes(n.begin(), n.begin() + 20));
}

TEST_F(PngPass, LimitsAndFailures) {
  // An IHDR claiming 5000x4000: left alone at any quality, without decoding.
  Bytes fake = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                0,    0,   0x13, 0x88, 0, 0, 0x0F, 0xA0, 8, 6, 0, 0, 0};
  put_bytes(at("huge.png"), fake);
  EXPECT_TRUE(compress_png(at("huge.png"), 50).ok());
  EXPECT_EQ(bytes_of(at("huge.png")), fake);

  put_bytes(at("junk.png"), Bytes(20, 'x'));
  auto r = compress_png(at("junk.png"), 50);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().detail().rfind("decode png for quantize: ", 0), 0u) << r.error().detail();
  EXPECT_EQ(bytes_of(at("junk.png")), Bytes(20, 'x'));
  // Lossless only: an undecodable file is kept as it is.
  EXPECT_TRUE(compress_png(at("junk.png"), 100).ok());

  EXPECT_EQ(compress_png(at("missing.png"), 100).error().kind(), ConversionError::Kind::Io);
  EXPECT_EQ(qerr("remap", 101).text(), "conversion failed: libimagequant remap failed: LIQ_OUT_OF_MEMORY");
}

TEST_F(PngPass, TranslucentPaletteGetsTrns) {
  auto p = at("t.png");
  im({"-size", "128x128", "-seed", "5", "plasma:", "-alpha", "set", "-channel", "A", "-evaluate", "set", "50%",
      "+channel", p.string()});
  ASSERT_TRUE(compress_png(p, 60).ok());
  auto c = chunks(bytes_of(p));
  EXPECT_TRUE(has(c, "PLTE"));
  EXPECT_TRUE(has(c, "tRNS"));
}

// The palette must not depend on how many threads the quantiser gets (the
// machine's cores, its load): the same photo, quantised in processes whose
// OpenMP teams are 1 and 8 wide, gives the same bytes.
TEST_F(PngPass, SameBytesWhateverTheThreadCount) {
  auto src = at("photo.png");
  im({"/usr/share/doc/opencv-doc/examples/data/fruits.jpg", src.string()});
  std::vector<Bytes> outputs;
  for (const char* threads : {"1", "8"}) {
    auto p = at(std::string("photo-") + threads + ".png");
    fs::copy_file(src, p);
    Command cmd(PW_PNG_PASS_HOST, {p.string(), "80"});
    cmd.setenv("OMP_THREAD_LIMIT", threads).setenv("OMP_NUM_THREADS", threads).setenv("OMP_DYNAMIC", "false");
    auto r = run_capture(cmd);
    ASSERT_TRUE(r.ok() && r->status.success()) << (r.ok() ? r->err : r.error());
    outputs.push_back(bytes_of(p));
  }
  EXPECT_EQ(outputs[0][25], 3) << "palette-based";
  EXPECT_EQ(outputs[0], outputs[1]);
}
