// Whole conversions: round trips through bsdtar-made archives, the bytes the
// writers produce, and the errors convert_archive answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "converters/archive/archive.h"
#include "core/process.h"
#include "craft.h"
#include "recording_app.h"

namespace fs = std::filesystem;
using pw::convert_archive;
using pw::test::write_file;

namespace {

pw::Captured run(std::vector<std::string> argv) {
  pw::Command cmd(argv.front(), {argv.begin() + 1, argv.end()});
  auto r = pw::run_capture(cmd, std::chrono::seconds(60));
  if (!r) throw std::runtime_error(r.error());
  return r.value();
}

// A small tree with nesting, a hidden file, a non-ASCII name, an empty file.
void make_tree(const fs::path& root) {
  write_file(root / "readme.txt", "hello\n");
  write_file(root / ".hidden", "secret");
  write_file(root / "nested" / "deeper" / "data.bin", std::string(100'000, '\x7f') + "end");
  write_file(root / "nested" / "caf\xc3\xa9.txt", "accent");
  write_file(root / "empty.txt", "");
}

void expect_same_tree(const fs::path& a, const fs::path& b) {
  auto d = run({"diff", "-r", a.string(), b.string()});
  EXPECT_TRUE(d.status.success()) << d.out << d.err;
}

std::string error_of(const pw::ConvResult<fs::path>& r) { return r ? "" : r.error().text(); }

bool has_work_folder(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind(".plexiwander_archive_", 0) == 0) return true;
  return false;
}

class ConvertArchive : public ::testing::Test {
 protected:
  pw::test::TestHome home;
  fs::path src = home.path() / "src";
  fs::path out = home.path() / "out";
  void SetUp() override {
    make_tree(src);
    fs::create_directories(src / "empty-folder");
    fs::create_directories(out);
  }
  fs::path unpack_with_bsdtar(const fs::path& archive, const std::string& name) {
    fs::path dir = home.path() / ("check-" + name);
    fs::create_directories(dir);
    auto r = run({"bsdtar", "-xf", archive.string(), "-C", dir.string()});
    EXPECT_TRUE(r.status.success()) << r.err;
    return dir;
  }
};

TEST_F(ConvertArchive, RoundTripsKeepTheTree) {
  struct Case {
    std::string input, output;
    std::vector<std::string> bsdtar_flags;
  };
  const std::vector<Case> cases = {
      {"in.zip", "x.tar.gz", {"--format", "zip"}},
      {"in.tar.gz", "x.zip", {"-z"}},
      {"in.tar.bz2", "x.zip", {"-j"}},
      {"in.tgz", "x.tar", {"-z"}},
  };
  // The reference: what should survive (empty folders do not).
  fs::path expected = home.path() / "expected";
  make_tree(expected);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input + " -> " + c.output);
    fs::path input = home.path() / c.input;
    std::vector<std::string> argv = {"bsdtar", "-c", "-f", input.string()};
    argv.insert(argv.end(), c.bsdtar_flags.begin(), c.bsdtar_flags.end());
    argv.insert(argv.end(), {"-C", src.string(), "."});
    ASSERT_TRUE(run(argv).status.success());

    auto r = convert_archive(input, out / c.output);
    ASSERT_EQ(error_of(r), "");
    EXPECT_EQ(r.value(), out / c.output);
    EXPECT_FALSE(has_work_folder(out));
    fs::path back = unpack_with_bsdtar(out / c.output, c.input);
    expect_same_tree(expected, back);
    EXPECT_FALSE(fs::exists(back / "empty-folder"));
  }
}

std::uint16_t le16(const std::string& s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}
std::uint32_t le32(const std::string& s, std::size_t at) { return le16(s, at) | (std::uint32_t{le16(s, at + 2)} << 16); }

// Central-directory records: name, DOS time, DOS date, external attributes.
struct CentralEntry {
  std::string name;
  std::uint16_t time, date, method, flags, extra_len;
  std::uint32_t external;
};
std::vector<CentralEntry> central_directory(const std::string& zip) {
  std::vector<CentralEntry> out;
  for (std::size_t at = zip.find("PK\x01\x02"); at != std::string::npos; at = zip.find("PK\x01\x02", at + 4)) {
    CentralEntry e;
    e.flags = le16(zip, at + 8);
    e.method = le16(zip, at + 10);
    e.time = le16(zip, at + 12);
    e.date = le16(zip, at + 14);
    const auto name_len = le16(zip, at + 28);
    e.extra_len = le16(zip, at + 30);
    e.external = le32(zip, at + 38);
    e.name = zip.substr(at + 46, name_len);
    out.push_back(e);
  }
  return out;
}

TEST_F(ConvertArchive, ZipEntriesCarry1980AndMode644InAnyTimeZone) {
  fs::path input = home.path() / "in.tar";
  ASSERT_TRUE(run({"bsdtar", "-cf", input.string(), "-C", src.string(), "."}).status.success());
  fs::permissions(src / "readme.txt", fs::perms::owner_all);  // a mode the zip must not carry
  const char* old_tz = std::getenv("TZ");
  std::string saved = old_tz ? old_tz : "";
  for (const char* tz : {"UTC", "Pacific/Kiritimati"}) {
    SCOPED_TRACE(tz);
    ::setenv("TZ", tz, 1);
    ::tzset();
    fs::path zip = out / (std::string("x-") + (tz[0] == 'U' ? "utc" : "kiritimati") + ".zip");
    ASSERT_EQ(error_of(convert_archive(input, zip)), "");
    auto entries = central_directory(pw::test::read_file(zip));
    ASSERT_EQ(entries.size(), 5u);
    for (const auto& e : entries) {
      SCOPED_TRACE(e.name);
      EXPECT_EQ(e.date, (0 << 9) | (1 << 5) | 1);  // 1980-01-01
      EXPECT_EQ(e.time, 0);                        // 00:00:00
      EXPECT_EQ(e.external >> 16, 0100644u);
      EXPECT_EQ(e.method, 8);                      // deflate
      EXPECT_EQ(e.extra_len, 0);                   // no ZIP64 or time-stamp extras
      EXPECT_EQ(e.flags & 0x8, 0);                 // sizes in the local header
    }
    auto listing = run({"zipinfo", "-T", zip.string()});
    EXPECT_NE(listing.out.find("19800101.000000"), std::string::npos) << listing.out;
    EXPECT_EQ(listing.out.find("rwx"), std::string::npos) << listing.out;
  }
  if (old_tz) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

TEST_F(ConvertArchive, TarAndGzipBytes) {
  fs::path input = home.path() / "in.zip";
  ASSERT_TRUE(run({"bsdtar", "-c", "--format", "zip", "-f", input.string(), "-C", src.string(), "."}).status.success());
  ASSERT_EQ(error_of(convert_archive(input, out / "x.tar")), "");
  ASSERT_EQ(error_of(convert_archive(input, out / "x.gz")), "");
  const std::string tar = pw::test::read_file(out / "x.tar");
  ASSERT_EQ(tar.size() % 512, 0u);
  EXPECT_EQ(tar.substr(tar.size() - 1024), std::string(1024, '\0'));
  EXPECT_NE(tar.substr(tar.size() - 1536, 512), std::string(512, '\0'));  // no extra padding
  const std::string gz = pw::test::read_file(out / "x.gz");
  ASSERT_GE(gz.size(), 10u);
  EXPECT_EQ(gz.substr(0, 3), "\x1f\x8b\x08");
  EXPECT_EQ(gz[3], 0);                       // no name, comment or extra
  EXPECT_EQ(gz.substr(4, 4), std::string(4, '\0'));  // no time stamp
  auto listing = run({"bsdtar", "-tzf", (out / "x.gz").string()});
  EXPECT_NE(listing.out.find("nested/deeper/data.bin"), std::string::npos) << listing.out;
}

TEST_F(ConvertArchive, Errors) {
  write_file(home.path() / "junk.zip", "not an archive");
  write_file(home.path() / "movie.rar", "Rar!");
  write_file(home.path() / "pack.7z", "7z");
  write_file(home.path() / "data.tbz", "x");
  write_file(home.path() / "noext", "x");
  struct Case {
    std::string input, output, error;
  };
  const std::vector<Case> cases = {
      {"absent.zip", "x.zip", "input file not found: " + (home.path() / "absent.zip").string()},
      {"noext", "x.zip", "conversion failed: could not determine archive format"},
      {"movie.rar", "x.zip", "tool not found: 7-Zip CLI (required for rar extraction)"},
      {"pack.7z", "x.zip", "tool not found: 7-Zip CLI (required for 7z extraction)"},
      {"data.tbz", "x.zip", "unsupported conversion: tbz -> directory"},
      // The output is judged before the (unreadable) input is unpacked.
      {"junk.zip", "x.tgz", "unsupported conversion: zip -> tgz"},
      {"junk.zip", "x", "unsupported conversion: zip -> "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input + " -> " + c.output);
    EXPECT_EQ(error_of(convert_archive(home.path() / c.input, out / c.output)), c.error);
    EXPECT_FALSE(fs::exists(out / c.output));
    EXPECT_FALSE(has_work_folder(out));
  }
  auto r = convert_archive(home.path() / "junk.zip", out / "x.zip");
  EXPECT_EQ(error_of(r).rfind("conversion failed: failed to read zip archive: ", 0), 0u) << error_of(r);
  EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(ConvertArchive, FailedUnpackLeavesNothing) {
  fs::path input = home.path() / "big.tar.gz";
  pw::test::craft_archive(input, "tar.gz", {{pw::test::CraftMember::File, "a.bin", std::string(300'000, 'a')},
                                            {pw::test::CraftMember::File, "b.bin", std::string(300'000, 'b')}});
  fs::resize_file(input, fs::file_size(input) - 20);  // cut the gzip trailer
  EXPECT_FALSE(convert_archive(input, out / "x.zip").ok());
  EXPECT_TRUE(fs::is_empty(out));
}

// Devices, pipes, links and names that climb out are never made, and the
// user hears which were left out; the files around them pass.
TEST_F(ConvertArchive, SpecialAndEscapingEntriesAreLeftOutAndNamed) {
  using pw::test::CraftMember;
  for (const std::string format : {"tar", "zip"}) {
    SCOPED_TRACE(format);
    const fs::path in = home.path() / ("odd." + format);
    // libarchive writes no pipes or devices into a ZIP.
    std::vector<CraftMember> members{{CraftMember::File, "keep.txt", "kept"}};
    if (format == "tar") members.insert(members.end(), {{CraftMember::Fifo, "pipe"}, {CraftMember::CharDevice, "dev/null"}});
    members.insert(members.end(), {{CraftMember::Symlink, "link", "keep.txt"},
                                   {CraftMember::File, "../escape.txt", "out"},
                                   {CraftMember::File, "/abs.txt", "abs"}});
    pw::test::craft_archive(in, format, members);
    const fs::path target = out / ("odd-" + format + ".tar");
    std::string notice;
    auto r = convert_archive(in, target, {}, &notice);
    ASSERT_TRUE(r) << error_of(r);
    const fs::path back = unpack_with_bsdtar(target, format);
    std::vector<std::string> names;
    for (auto it = fs::recursive_directory_iterator(back); it != fs::recursive_directory_iterator(); ++it) {
      EXPECT_TRUE(it->is_regular_file() || it->is_directory()) << it->path();
      names.push_back(fs::relative(it->path(), back).string());
    }
    std::sort(names.begin(), names.end());
    // tar drops ".." steps, so "../escape.txt" lands inside as escape.txt.
    const std::vector<std::string> kept =
        format == "tar" ? std::vector<std::string>{"escape.txt", "keep.txt"} : std::vector<std::string>{"keep.txt"};
    EXPECT_EQ(names, kept) << notice;
    EXPECT_EQ(notice, format == "tar"
                          ? "Left out of the archive: pipe (a named pipe), dev/null (a device), link (a link), "
                            "/abs.txt (outside the archive's folder)"
                          : "Left out of the archive: link (a link), ../escape.txt (outside the archive's folder), "
                            "/abs.txt (outside the archive's folder)");
  }
}

TEST(ArchiveFormat, FromTheFileName) {
  using pw::archive::input_archive_format;
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Photos.TGZ", "tar.gz"}, {"a.Tar.Gz", "tar.gz"}, {"backup.tbz2", "tar.bz2"}, {"b.tar.bz2", "tar.bz2"},
      {"x.ZIP", "zip"}, {"data.tbz", "tbz"}, {"y.gz", "gz"}, {"noext", std::nullopt},
      {".zip", std::nullopt}, {"bad.\xff", std::nullopt},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(input_archive_format(fs::path("/d") / name), want) << name;
}

TEST(PackLinks, OnlyLinksToFilesInsideAreFollowed) {
  pw::test::TestHome home;
  fs::path src = home.path() / "src";
  write_file(src / "real.txt", "real");
  write_file(home.path() / "outside.txt", "outside");
  fs::create_symlink(src / "real.txt", src / "inner-link");
  fs::create_symlink(home.path() / "outside.txt", src / "outer-link");
  fs::create_symlink(home.path(), src / "dir-link");
  ASSERT_TRUE(pw::archive::create_zip_from_dir(src, home.path() / "x.zip").ok());
  ASSERT_TRUE(pw::archive::create_tar_from_dir(src, home.path() / "x.tar").ok());
  for (const char* name : {"x.zip", "x.tar"}) {
    std::vector<std::string> names;
    for (const auto& e : central_directory(pw::test::read_file(home.path() / name))) names.push_back(e.name);
    auto listing = run({"bsdtar", "-tf", (home.path() / name).string()});
    EXPECT_NE(listing.out.find("real.txt"), std::string::npos) << name;
    EXPECT_NE(listing.out.find("inner-link"), std::string::npos) << name;
    EXPECT_EQ(listing.out.find("outer-link"), std::string::npos) << name;
    EXPECT_EQ(listing.out.find("dir-link"), std::string::npos) << name;
  }
}

}  // namespace
