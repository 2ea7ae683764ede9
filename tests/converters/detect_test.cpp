// Content sniffing, the detect_format command and folder expansion.
#include "converters/detect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <string>

#include "recording_app.h"

namespace fs = std::filesystem;

namespace pw {
namespace {

// Builds a string from integer byte values, each narrowed to char, so a signature can hold 0x00 or
// bytes above 0x7F without a literal being cut short at a NUL. For example, bytes({0, 0, 0, 0x20})
// is four characters long and begins with a NUL.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

// An ISO-BMFF header: size, "ftyp", the brand.
std::string ftyp(std::string brand) { return bytes({0, 0, 0, 0x20}) + "ftyp" + brand + bytes({0, 0, 0, 0}); }
// Writes "RIFF", a four-byte size field and then the four-character form. In the table below, only
// the form changes what the expected format is.
std::string riff(std::string form) { return "RIFF" + bytes({0x24, 0, 0, 0}) + form; }

// Each test holds a test::TestHome, and put writes its files into a "files" folder under that
// home's path.
class DetectTest : public testing::Test {
 protected:
  test::TestHome home;
  fs::path dir = home.path() / "files";
  // Returns the path that test::write_file hands back, and the tests sniff that exact path.
  fs::path put(const std::string& name, const std::string& content) { return test::write_file(dir / name, content); }
};

// Holds one table row: the file name, the bytes written into it and the format that
// detect_format_at must return. The name's extension may disagree with the content.
struct SniffCase {
  const char* name;
  std::string content;
  const char* format;
};

// The rows show that content beats the name when a signature matches: "photo.jpg" holding PNG
// bytes is "png". ZIP, TIFF and RAR content is narrowed by the extension: a ZIP is "docx" as
// "report.DOCX", "zip" as "archive" and "foo" as "bundle.foo". For ftyp headers the brand decides
// the format, and the unlisted brand "M4A_" falls back to "mp4". When no signature matches, the
// lower-cased extension is the answer, even for an empty file.
TEST_F(DetectTest, SignaturesAndRefinements) {
  const std::string png = bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
  const std::string zip = bytes({'P', 'K', 3, 4, 20, 0});
  const std::string tiff_le = bytes({'I', 'I', 0x2A, 0});
  const std::string tiff_be = bytes({'M', 'M', 0, 0x2A});
  const SniffCase cases[] = {
      {"photo.jpg", png, "png"},
      {"a.png", bytes({0xFF, 0xD8, 0xFF, 0xE0}), "jpg"},
      {"a.bin", "GIF89a", "gif"},
      {"a.bin", "%PDF-1.7\n", "pdf"},
      {"a.zip", zip, "zip"},
      {"archive", zip, "zip"},
      {"report.DOCX", zip, "docx"},
      {"book.epub", zip, "epub"},
      {"bundle.foo", zip, "foo"},
      {"a.bin", "BM6", "bmp"},
      {"shot.NEF", tiff_le, "nef"},
      {"scan.tif", tiff_le, "tiff"},
      {"scan.dng", tiff_be, "dng"},
      {"scan.cr3", tiff_be, "tiff"},  // cr3 is not TIFF-based
      {"a.bin", "fLaC", "flac"},
      {"a.bin", "OggS", "ogg"},
      {"a.bin", bytes({0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}), "7z"},
      {"comic.cbr", "Rar!\x1A\x07", "cbr"},
      {"a.rar", "Rar!\x1A\x07", "rar"},
      {"a.cbz", "Rar!\x1A\x07", "rar"},
      {"a.bin", bytes({0x1F, 0x8B, 8}), "gz"},
      {"a.bin", "BZh9", "bz2"},
      {"a.bin", bytes({0xFF, 0xFB, 0x90}), "mp3"},
      {"a.bin", bytes({0xFF, 0xF3, 0x90}), "mp3"},
      {"a.bin", bytes({0xFF, 0xF2, 0x90}), "mp3"},
      {"song.bin", bytes({0xFF, 0xFA, 0x90}), "bin"},  // FF FA is not an MP3 frame here
      {"a.bin", "ID3\x04", "mp3"},
      {"a.bin", riff("WEBPVP8 "), "webp"},
      {"a.bin", riff("WAVEfmt "), "wav"},
      {"a.bin", riff("AVI LIST"), "avi"},
      {"a.bin", riff("CDXAfmt "), "bin"},  // another RIFF form goes on to the later tests
      {"a.bin", ftyp("M4A "), "m4a"},
      {"a.bin", ftyp("M4B "), "m4a"},
      {"a.bin", ftyp("M4V "), "mp4"},
      {"a.bin", ftyp("avif"), "avif"},
      {"a.bin", ftyp("avis"), "avif"},
      {"a.bin", ftyp("heic"), "heic"},
      {"a.bin", ftyp("heix"), "heic"},
      {"a.bin", ftyp("mif1"), "heic"},
      {"a.bin", ftyp("qt  "), "mov"},
      {"a.bin", ftyp("qt x"), "mp4"},
      {"a.bin", ftyp("isom"), "mp4"},
      {"a.bin", ftyp("M4A_"), "mp4"},
      {"notes.TXT", "", "txt"},
      {"Résumé.MD", "# hi", "md"},
      {"a.\xC3\x89PUB", "x", "\xC3\xA9pub"},  // full Unicode lower-casing
  };
  // Each row writes its file, sniffs it and removes it again, so rows that reuse a name such as
  // "a.bin" find no leftover file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path p = put(c.name, c.content);
    // Passing the same path twice makes the file's own name supply the extension.
    auto r = detect_format_at(p, p);
    // ASSERT ends the whole test at the first failing row and prints the error text. Rows after
    // that one do not run.
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), c.format);
    fs::remove(p);
  }
}

// "BM" followed by other bytes is enough for "bmp", even under a ".dat" name.
TEST_F(DetectTest, BmpSignature) {
  fs::path p = put("image.dat", "BM\x36\x10");
  EXPECT_EQ(detect_format_at(p, p).value(), "bmp");
}

// None of these names yields an extension: no dot, a leading dot only, a trailing dot, or a byte
// that is not valid UTF-8 after the dot. With plain text content the result is the error "unknown
// format", not a guess.
TEST_F(DetectTest, UnknownFormats) {
  for (const char* name : {"README", ".hidden", "trailing.", "x.\xFF"}) {
    SCOPED_TRACE(name);
    fs::path p = put(name, "just some text");
    auto r = detect_format_at(p, p);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "unknown format");
  }
}

// The first path is read for content, and the second supplies only the name whose extension
// refines the result. A ZIP judged by "sheet.xlsx" is "xlsx" but by its own dot-name is "zip".
// Signature-less text judged by "notes.md" is "md".
TEST_F(DetectTest, TheSecondPathNamesTheExtension) {
  fs::path work = put(".work-1234", bytes({'P', 'K', 3, 4}));
  EXPECT_EQ(detect_format_at(work, dir / "sheet.xlsx").value(), "xlsx");
  EXPECT_EQ(detect_format_at(work, work).value(), "zip");
  fs::path text = put(".work-5678", "plain");
  EXPECT_EQ(detect_format_at(text, dir / "notes.md").value(), "md");
}

// Read failures report the system's message, not "unknown format". The cases are a missing file, a
// directory and an unreadable file.
TEST_F(DetectTest, IoErrors) {
  auto missing = detect_format_at(dir / "missing.png", dir / "missing.png");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
  fs::create_directories(dir / "folder.png");
  auto folder = detect_format_at(dir / "folder.png", dir / "folder.png");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "Is a directory");
  // The check is skipped when running as root, because root can still open a mode-0 file and no
  // permission error would occur.
  if (::geteuid() != 0) {
    fs::path locked = put("locked.png", "x");
    ::chmod(locked.c_str(), 0);
    EXPECT_EQ(detect_format_at(locked, locked).error(), "Permission denied");
  }
}

// A named pipe with no writer must not hold the caller (the command runs
// on the main thread): it is refused at once, like a device.
TEST_F(DetectTest, NamedPipesAndDevicesAreRefusedAtOnce) {
  fs::create_directories(dir);
  fs::path fifo = dir / "pipe.mp4";
  // Opening a FIFO for reading blocks until a writer appears, so a reader that opens this pipe
  // naively would hang here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // detect_format runs on another thread so the test body can time out instead of hanging. The 20
  // seconds are only an upper limit.
  auto answer = std::async(std::launch::async, [&] { return detect_format(fifo); });
  if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Release the stuck reader so the test can end, then fail.
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    // While a reader is stuck in open, this non-blocking write open succeeds and releases it, and
    // closing at once gives that reader end of file. With no reader the open fails and nothing is
    // closed.
    if (fd >= 0) ::close(fd);
    // FAIL returns from the test, and the future's destructor then waits for the async task, which
    // the writer above has released.
    FAIL() << "detect_format waited on the pipe";
  }
  auto r = answer.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "not a regular file");
  // /dev/null is a character device, and a ".png" second path does not make it acceptable.
  EXPECT_EQ(detect_format_at("/dev/null", "/dev/null.png").error(), "not a regular file");
}

// The detect_format command pairs the sniffed format with the file size in bytes. Four signature
// bytes plus 96 filler bytes make 100, and the ".jpg" name is overruled by the content.
TEST_F(DetectTest, DetectFormatCommand) {
  fs::path p = put("photo.jpg", bytes({0x89, 'P', 'N', 'G'}) + std::string(96, 'x'));
  auto r = detect_format(p);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), (FormatResult{"png", 100}));
  // The JSON holds the keys "format" and "size", in that order.
  EXPECT_EQ(to_json(r.value()).dump(), R"({"format":"png","size":100})");

  // The link reports the target's format and size, so detect_format follows the link rather than
  // judging the link itself.
  fs::create_symlink(p, dir / "link.jpg");
  EXPECT_EQ(detect_format(dir / "link.jpg").value(), (FormatResult{"png", 100}));  // links followed

  auto missing = detect_format(dir / "nothing.png");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
  // A dangling link gives the same text as a path that is missing outright.
  fs::create_symlink(dir / "gone", dir / "dangling.png");
  EXPECT_EQ(detect_format(dir / "dangling.png").error(), "No such file or directory");
}

// expand_paths replaces a folder argument with the entries directly inside it and passes other
// arguments through unchanged. Dot-names are dropped, whether file or folder, and so are
// subfolders, links to folders and dangling links; links to files stay. Entries come in byte
// order: 'A' (0x41) sorts before '_' (0x5F), which sorts before 'b' (0x62).
TEST_F(DetectTest, ExpandPathsOnATree) {
  fs::path folder = dir / "drop";
  const std::string png = bytes({0x89, 'P', 'N', 'G'});
  test::write_file(folder / ".DS_Store", "x");
  test::write_file(folder / "b.png", png);
  test::write_file(folder / "A.png", png);
  test::write_file(folder / "photo.jpg", png);  // a PNG named .jpg
  test::write_file(folder / "_under.txt", "u");
  test::write_file(folder / "sub" / "inner.png", png);
  test::write_file(folder / ".hidden" / "x.png", png);
  fs::create_symlink(folder / "b.png", folder / "c-link.png");
  fs::create_symlink(folder / "sub", folder / "d-link-folder");
  fs::create_symlink(folder / "gone", folder / "e-dangling.png");
  fs::path lone = test::write_file(dir / "lone.txt", "t");

  // The arguments are a file, the folder, a missing path and the same folder with a trailing
  // slash. The output follows the argument order.
  auto out = expand_paths({lone.string(), folder.string(), (dir / "missing.png").string(), folder.string() + "/"});
  const std::vector<std::string> expected_files = {(folder / "A.png").string(), (folder / "_under.txt").string(),
                                                   (folder / "b.png").string(), (folder / "c-link.png").string(),
                                                   (folder / "photo.jpg").string()};
  std::vector<std::string> expected = {lone.string()};
  expected.insert(expected.end(), expected_files.begin(), expected_files.end());
  expected.push_back((dir / "missing.png").string());                             // kept, though it does not exist
  expected.insert(expected.end(), expected_files.begin(), expected_files.end());  // not de-duplicated
  EXPECT_EQ(out, expected);

  // What each expanded file is.
  EXPECT_EQ(detect_format(folder / "photo.jpg").value().format, "png");
  // The kept link sniffs as the PNG it points to.
  EXPECT_EQ(detect_format(folder / "c-link.png").value().format, "png");
  // The content "u" has no signature, so the ".txt" name decides.
  EXPECT_EQ(detect_format(folder / "_under.txt").value().format, "txt");
  // A folder is refused by detect_format, which matches "sub" being left out of the expansion.
  EXPECT_FALSE(detect_format(folder / "sub").ok());
}

// No arguments give an empty result. A folder that is empty, or holds only dot-files, expands to
// nothing and is not kept as the folder path itself. A missing path, by contrast, was kept above.
TEST_F(DetectTest, ExpandPathsEdges) {
  EXPECT_TRUE(expand_paths({}).empty());
  // A Latin-1 name from an old archive names that file, not a replaced one.
  fs::path latin1 = test::write_file(dir / "legacy" / "H\xF6rbuch.wav", "RIFF");
  // The expanded entry equals the written path byte for byte.
  EXPECT_EQ(expand_paths({(dir / "legacy").string()}), std::vector<std::string>{latin1.string()});
  fs::create_directories(dir / "empty");
  EXPECT_TRUE(expand_paths({(dir / "empty").string()}).empty());
  test::write_file(dir / "only-hidden" / ".a", "x");
  EXPECT_TRUE(expand_paths({(dir / "only-hidden").string()}).empty());
  // A link to a folder is a folder.
  test::write_file(dir / "real" / "z.png", "z");
  fs::create_symlink(dir / "real", dir / "alias");
  // The result keeps the link's spelling, dir/alias/z.png, and does not resolve to the real
  // folder.
  EXPECT_EQ(expand_paths({(dir / "alias").string()}), std::vector<std::string>{(dir / "alias" / "z.png").string()});
  // Skipped as root, who could still list the folder. With mode 0 the folder cannot be listed, and
  // the expansion yields nothing rather than an error or the folder path.
  if (::geteuid() != 0) {
    test::write_file(dir / "closed" / "x.png", "x");
    ::chmod((dir / "closed").c_str(), 0);
    EXPECT_TRUE(expand_paths({(dir / "closed").string()}).empty());
    ::chmod((dir / "closed").c_str(), 0700);
  }
}

}  // namespace
}  // namespace pw
