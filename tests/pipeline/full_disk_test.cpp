// A full disk: every engine route says "No space left on device" (which the
// page shows as "Your disk is full") and leaves nothing in the folder.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstring>
#include <functional>

#include "converters/pipeline/pipeline.h"
#include "core/process.h"
#include "fixture.h"

using namespace pw;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using test::run_tool;

// A 64 KiB tmpfs, unmounted when the test ends.
struct SmallDisk {
  // `mounted` is false when mount fails, which is usually for lack of privileges, and the test
  // then skips instead of failing.
  fs::path at;
  bool mounted = false;
  explicit SmallDisk(fs::path where) : at(std::move(where)) {
    fs::create_directories(at);
    mounted = ::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") == 0;
  }
  ~SmallDisk() {
    // MNT_DETACH detaches the mount even if something still holds it open, so the destructor does
    // not fail on a busy disk.
    if (mounted) ::umount2(at.c_str(), MNT_DETACH);
  }
};

struct Route {
  std::string name, input, out_format;
  // A route defaults to a no-op `adjust`, and only routes that need extra request fields give one.
  std::function<void(ConvertRequest&)> adjust = [](ConvertRequest&) {};
};

using FullDisk = test::ConversionTest;

}  // namespace

TEST_F(FullDisk, EveryRouteSaysNoSpaceAndLeavesNothing) {
  SmallDisk disk(home.path() / "small");
  if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs needs CAP_SYS_ADMIN: " << std::strerror(errno);

  const fs::path src = dir / "src";
  fs::create_directories(src);
  ASSERT_TRUE(run_tool("/usr/bin/ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "sine=d=10",
                                           (src / "tone.wav").string()}));
  ASSERT_TRUE(run_tool("/usr/bin/convert", {"-size", "1000x1000", "plasma:fractal", (src / "big.png").string()}));
  // Words that compress badly, so every document made of them outgrows the disk.
  std::string words;
  char hex[16];
  // A linear congruential sequence gives 30000 eight-digit hex words, with a paragraph break
  // before every 40th word. That comes to about 270 KB, far over the 64 KiB disk.
  for (std::uint32_t x = 7, i = 0; i < 30000; ++i) {
    std::snprintf(hex, sizeof hex, "%08x", x = x * 1664525u + 1013904223u);
    words += std::string(hex) + (i % 40 ? " " : "\n\n");
  }
  test::write_file(src / "big.md", words);
  test::write_file(src / "big.txt", words);
  ASSERT_TRUE(run_tool("/usr/bin/pandoc", {(src / "big.md").string(), "-o", (src / "big.docx").string()}));
  std::string noise;
  // The top byte of each step of a different sequence makes 200000 bytes that compression cannot
  // shrink.
  for (std::uint32_t x = 1, i = 0; i < 200000; ++i) noise.push_back(static_cast<char>((x = x * 1103515245u + 12345u) >> 24));
  test::write_file(src / "blob.bin", noise);
  // Running zip in `src` stores the member as plain "blob.bin", and -0 keeps it uncompressed, so
  // the archive also outgrows the disk.
  Command zip("/usr/bin/zip", {"-q", "-0", (src / "big.zip").string(), "blob.bin"});
  zip.cwd = src;
  ASSERT_TRUE(run_capture(zip, 60s));
  // A page of grey noise: its picture cannot shrink below the disk's size.
  std::string page = "%!PS\n100 100 translate 400 400 scale\n"
                     "300 300 8 [300 0 0 -300 0 300] {currentfile 300 string readhexstring pop} image\n";
  char hex_byte[4];
  // The image needs 300 x 300 = 90000 samples, written as 180000 hex digits with a line break
  // after every 40 samples.
  for (std::uint32_t x = 3, i = 0; i < 300 * 300; ++i) {
    std::snprintf(hex_byte, sizeof hex_byte, "%02x", (x = x * 1103515245u + 12345u) >> 24);
    page += hex_byte;
    if (i % 40 == 39) page += "\n";
  }
  page += "\nshowpage\n";
  const fs::path ps = src / "page.ps";
  test::write_file(ps, page);
  // Ghostscript's pdfwrite turns the PostScript page into the PDF used by the two PDF routes.
  ASSERT_TRUE(run_tool("/usr/bin/gs", {"-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite",
                                       "-sOutputFile=" + (src / "page.pdf").string(), ps.string()}));

  const std::vector<Route> routes = {
      {"ffmpeg", "tone.wav", "mp3"},
      {"sips", "big.png", "jpg"},
      {"imagemagick", "big.png", "bmp", [](ConvertRequest& r) { r.crop_x = r.crop_y = 0, r.crop_w = r.crop_h = 800; }},
      {"libreoffice", "big.docx", "pdf"},
      {"pandoc", "big.md", "html"},
      {"textutil", "big.txt", "docx"},
      {"archive", "big.zip", "tar"},
      {"pdf page", "page.pdf", "png"},
      {"pdf page through sips", "page.pdf", "jpg"},
  };
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    ConvertRequest r;
    r.input_path = (src / route.input).string();
    r.output_format = route.out_format;
    // Output goes to the small disk, so each route runs out of space while writing.
    r.output_dir = disk.at.string();
    route.adjust(r);
    auto result = convert_blocking(app, r);
    // A route whose tool is not installed is skipped, while any other failure is checked.
    if (!result && result.error().kind() == ConversionError::Kind::ToolNotFound) continue;
    ASSERT_FALSE(result) << result->output_path;
    EXPECT_NE(result.error().text().find("No space left on device"), std::string::npos) << result.error();
    // The failed route must leave the small disk empty, with no partial output or staged file.
    EXPECT_TRUE(fs::is_empty(disk.at));
  }
}
