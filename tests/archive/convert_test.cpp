// Whole conversions: round trips through bsdtar-made archives, the bytes the
// writers produce, and the errors convert_archive answers.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "converters/archive/archive.h"
#include "converters/output.h"
#include "core/process.h"
#include "craft.h"
#include "recording_app.h"

namespace fs = std::filesystem;
using pw::convert_archive;
using pw::test::write_file;

namespace {

// Runs a command with a 60-second limit and returns its status and output. Only a failure to run
// at all throws, so a non-zero exit reaches the caller as a status to check. argv must not be
// empty, since its front is the program.
pw::Captured run(std::vector<std::string> argv) {
  pw::Command cmd(argv.front(), {argv.begin() + 1, argv.end()});
  auto r = pw::run_capture(cmd, std::chrono::seconds(60));
  if (!r) throw std::runtime_error(r.error());
  return r.value();
}

// A small tree with nesting, a hidden file, a non-ASCII name, an empty file.
void make_tree(const fs::path& root) {
  // data.bin is 100,000 bytes plus "end", 100,003 in all, so a lost tail would show in the diff.
  // empty.txt checks that a zero-length member survives.
  write_file(root / "readme.txt", "hello\n");
  write_file(root / ".hidden", "secret");
  write_file(root / "nested" / "deeper" / "data.bin", std::string(100'000, '\x7f') + "end");
  write_file(root / "nested" / "caf\xc3\xa9.txt", "accent");
  write_file(root / "empty.txt", "");
}

// diff -r fails on any file found on one side only or any differing content, and its output is
// shown on failure.
void expect_same_tree(const fs::path& a, const fs::path& b) {
  auto d = run({"diff", "-r", a.string(), b.string()});
  EXPECT_TRUE(d.status.success()) << d.out << d.err;
}

// Through the output's owner, as a conversion runs it: a failed repack
// leaves nothing under the output's name.
pw::ConvResult<fs::path> convert(const fs::path& input, const fs::path& output, const pw::WorkTick& tick = {},
                                 std::string* notice = nullptr) {
  // write_output gives the converter a staged path and, on success, puts the result under the
  // output's name. Going through it means a failed conversion leaves nothing at output. The
  // returned path is what the tests compare with out / name.
  auto r = pw::write_output(output, [&](const fs::path& staged) { return pw::convert_archive(input, staged, tick, notice); });
  if (!r) return pw::fail(r.error());
  return fs::path(*r);
}

// Empty text means success, so ASSERT_EQ(error_of(r), "") prints the error itself when a
// conversion fails.
std::string error_of(const pw::ConvResult<fs::path>& r) { return r ? "" : r.error().text(); }

// Reports whether any entry in dir starts with the converter's work-folder prefix; rfind from
// position 0 is a starts-with test. A conversion must leave none, whether it failed or not.
bool has_work_folder(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind(".plexiwander_archive_", 0) == 0) return true;
  return false;
}

// Each test gets its own TestHome, the sample tree plus an empty folder in src, and an empty out
// folder for conversions.
class ConvertArchive : public ::testing::Test {
 protected:
  // Declared before src and out because their initializers read home.path(), and members are built
  // in declaration order.
  pw::test::TestHome home;
  fs::path src = home.path() / "src";
  fs::path out = home.path() / "out";
  void SetUp() override {
    make_tree(src);
    fs::create_directories(src / "empty-folder");
    fs::create_directories(out);
  }
  // Unpacks with bsdtar into check-<name> under the home, so each case gets its own folder. A
  // failed unpack is recorded, but the folder is still returned.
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
  // Each input is made by bsdtar from src, with flags picking ZIP format or gzip or bzip2
  // compression, and then converted into a different format.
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
    // Archiving "." under -C src gives member names relative to src, so they unpack straight into
    // the check folder.
    std::vector<std::string> argv = {"bsdtar", "-c", "-f", input.string()};
    argv.insert(argv.end(), c.bsdtar_flags.begin(), c.bsdtar_flags.end());
    argv.insert(argv.end(), {"-C", src.string(), "."});
    ASSERT_TRUE(run(argv).status.success());

    auto r = convert(input, out / c.output);
    ASSERT_EQ(error_of(r), "");
    EXPECT_EQ(r.value(), out / c.output);
    // The work folder must be gone after a successful conversion too.
    EXPECT_FALSE(has_work_folder(out));
    fs::path back = unpack_with_bsdtar(out / c.output, c.input);
    expect_same_tree(expected, back);
    EXPECT_FALSE(fs::exists(back / "empty-folder"));
  }
}

// Reads a little-endian 16-bit number at byte at, the way ZIP headers store numbers; bytes 0x34
// 0x12 give 0x1234. le32 joins two of these, low half first.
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
// Finds each central-directory header by its four-byte signature and reads fields at their fixed
// offsets from it. The name starts 46 bytes in, and its length is stored at offset 28. The search
// resumes 4 bytes past each hit.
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

// Converts a tar of src to ZIP under UTC and under a zone 14 hours ahead. A writer using local
// time would shift the date in one of them, so every entry must carry the same fixed stamp and
// mode in both.
TEST_F(ConvertArchive, ZipEntriesCarry1980AndMode644InAnyTimeZone) {
  fs::path input = home.path() / "in.tar";
  ASSERT_TRUE(run({"bsdtar", "-cf", input.string(), "-C", src.string(), "."}).status.success());
  fs::permissions(src / "readme.txt", fs::perms::owner_all);  // a mode the zip must not carry
  // TZ is saved and restored afterwards, or unset again if it had been unset, so later code sees
  // its starting zone.
  const char* old_tz = std::getenv("TZ");
  std::string saved = old_tz ? old_tz : "";
  for (const char* tz : {"UTC", "Pacific/Kiritimati"}) {
    SCOPED_TRACE(tz);
    ::setenv("TZ", tz, 1);
    ::tzset();
    // One output per zone, named from the zone's first letter, so the two runs never share a file.
    fs::path zip = out / (std::string("x-") + (tz[0] == 'U' ? "utc" : "kiritimati") + ".zip");
    ASSERT_EQ(error_of(convert(input, zip)), "");
    auto entries = central_directory(pw::test::read_file(zip));
    // Five entries are the five files of make_tree. Folders, the empty one included, get no
    // entries of their own.
    ASSERT_EQ(entries.size(), 5u);
    for (const auto& e : entries) {
      SCOPED_TRACE(e.name);
      // The DOS date packs years since 1980 from bit 9, the month from bit 5 and the day below, so
      // the value is 0 + 32 + 1 = 33.
      EXPECT_EQ(e.date, (0 << 9) | (1 << 5) | 1);  // 1980-01-01
      EXPECT_EQ(e.time, 0);                        // 00:00:00
      // The upper 16 bits of the external attributes hold a Unix mode: 0100644 is a regular file
      // readable by all and writable by its owner.
      EXPECT_EQ(e.external >> 16, 0100644u);
      EXPECT_EQ(e.method, 8);                      // deflate
      EXPECT_EQ(e.extra_len, 0);                   // no ZIP64 or time-stamp extras
      EXPECT_EQ(e.flags & 0x8, 0);                 // sizes in the local header
    }
    // zipinfo -T prints stamps as yyyymmdd.hhmmss. An absent "rwx" means no entry shows a full
    // owner mode such as the 0700 given to readme.txt.
    auto listing = run({"zipinfo", "-T", zip.string()});
    EXPECT_NE(listing.out.find("19800101.000000"), std::string::npos) << listing.out;
    EXPECT_EQ(listing.out.find("rwx"), std::string::npos) << listing.out;
  }
  if (old_tz) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

// Converts a ZIP of src to a plain tar and to .gz, then checks the tar's block layout and the gzip
// header fields that could vary from run to run.
TEST_F(ConvertArchive, TarAndGzipBytes) {
  fs::path input = home.path() / "in.zip";
  ASSERT_TRUE(run({"bsdtar", "-c", "--format", "zip", "-f", input.string(), "-C", src.string(), "."}).status.success());
  ASSERT_EQ(error_of(convert(input, out / "x.tar")), "");
  ASSERT_EQ(error_of(convert(input, out / "x.gz")), "");
  const std::string tar = pw::test::read_file(out / "x.tar");
  // tar data comes in 512-byte blocks and ends with two zero blocks. The block before them must
  // still hold data, so nothing pads the archive past its end marker.
  ASSERT_EQ(tar.size() % 512, 0u);
  EXPECT_EQ(tar.substr(tar.size() - 1024), std::string(1024, '\0'));
  EXPECT_NE(tar.substr(tar.size() - 1536, 512), std::string(512, '\0'));  // no extra padding
  const std::string gz = pw::test::read_file(out / "x.gz");
  ASSERT_GE(gz.size(), 10u);
  // The first three bytes are the gzip signature and the deflate method.
  EXPECT_EQ(gz.substr(0, 3), "\x1f\x8b\x08");
  EXPECT_EQ(gz[3], 0);                       // no name, comment or extra
  EXPECT_EQ(gz.substr(4, 4), std::string(4, '\0'));  // no time stamp
  // x.gz holds a gzip-compressed tar, so bsdtar -tz lists its members by path.
  auto listing = run({"bsdtar", "-tzf", (out / "x.gz").string()});
  EXPECT_NE(listing.out.find("nested/deeper/data.bin"), std::string::npos) << listing.out;
}

// Each failing case must leave neither the output nor a work folder. The cases are a missing file,
// an unknown extension, rar and 7z inputs that answer that the 7-Zip CLI is not found, an
// unsupported tbz, and unsupported output formats.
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
    // The staged name of an output without an extension would carry one:
    // that refusal is the repacker's own.
    const fs::path in = home.path() / c.input, to = out / c.output;
    EXPECT_EQ(error_of(c.output == "x" ? pw::convert_archive(in, to) : convert(in, to)), c.error);
    EXPECT_FALSE(fs::exists(out / c.output));
    EXPECT_FALSE(has_work_folder(out));
  }
  // junk.zip has a known extension but no valid data, so only reading it fails. The reader's text
  // after the prefix is not fixed, and out must still be empty after all the cases above.
  auto r = convert(home.path() / "junk.zip", out / "x.zip");
  EXPECT_EQ(error_of(r).rfind("conversion failed: failed to read zip archive: ", 0), 0u) << error_of(r);
  EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(ConvertArchive, FailedUnpackLeavesNothing) {
  fs::path input = home.path() / "big.tar.gz";
  // Two 300,000-byte members make an archive whose last 20 bytes can be cut, taking the gzip
  // trailer and some compressed data, so unpacking fails and nothing may reach out.
  pw::test::craft_archive(input, "tar.gz", {{pw::test::CraftMember::File, "a.bin", std::string(300'000, 'a')},
                                            {pw::test::CraftMember::File, "b.bin", std::string(300'000, 'b')}});
  fs::resize_file(input, fs::file_size(input) - 20);  // cut the gzip trailer
  EXPECT_FALSE(convert(input, out / "x.zip").ok());
  EXPECT_TRUE(fs::is_empty(out));
}

// Devices, pipes, links and names that climb out are never made, and the
// user hears which were left out; the files around them pass.
TEST_F(ConvertArchive, SpecialAndEscapingEntriesAreLeftOutAndNamed) {
  using pw::test::CraftMember;
  // The same odd members go into a tar and a ZIP; each is converted to tar and unpacked to see
  // what was kept.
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
    auto r = convert(in, target, {}, &notice);
    ASSERT_TRUE(r) << error_of(r);
    const fs::path back = unpack_with_bsdtar(target, format);
    std::vector<std::string> names;
    for (auto it = fs::recursive_directory_iterator(back); it != fs::recursive_directory_iterator(); ++it) {
      // Only regular files and folders may come back, so any extracted pipe, device or link fails
      // here.
      EXPECT_TRUE(it->is_regular_file() || it->is_directory()) << it->path();
      names.push_back(fs::relative(it->path(), back).string());
    }
    std::sort(names.begin(), names.end());
    // tar drops ".." steps, so "../escape.txt" lands inside as escape.txt.
    const std::vector<std::string> kept =
        format == "tar" ? std::vector<std::string>{"escape.txt", "keep.txt"} : std::vector<std::string>{"keep.txt"};
    // The notice names each left-out entry in input order with its reason.
    EXPECT_EQ(names, kept) << notice;
    EXPECT_EQ(notice, format == "tar"
                          ? "Left out of the archive: pipe (a named pipe), dev/null (a device), link (a link), "
                            "/abs.txt (outside the archive's folder)"
                          : "Left out of the archive: link (a link), ../escape.txt (outside the archive's folder), "
                            "/abs.txt (outside the archive's folder)");
  }
}

// Every file in an archive, in order, as libarchive reads it back.
struct Packed {
  std::string name, data;
  // Permission bits only, as archive_entry_perm returns them, with no file-type bits.
  unsigned perm = 0;
  std::int64_t uid = 0, gid = 0, mtime = 0;
  std::string uname;
  // Compared field by field, so a change in name, data, mode, owner ids, owner name or time fails
  // an EXPECT_EQ.
  bool operator==(const Packed&) const = default;
};
// Prints perm in octal for readable gtest messages, then switches the stream back to decimal for
// the ids and time.
std::ostream& operator<<(std::ostream& os, const Packed& p) {
  return os << p.name << "=" << p.data << " " << std::oct << p.perm << std::dec << " " << p.uid << ":" << p.gid
            << " " << p.uname << " @" << p.mtime;
}
// Accepts any format and compression libarchive knows, reads headers until the end or an error,
// and appends each entry's data in 4 KiB chunks. Opening failures throw with libarchive's message,
// and a missing owner name becomes an empty string so std::string is never built from null.
std::vector<Packed> packed(const fs::path& archive) {
  struct archive* a = archive_read_new();
  archive_read_support_format_all(a);
  archive_read_support_filter_all(a);
  std::vector<Packed> out;
  if (archive_read_open_filename(a, archive.c_str(), 65536) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
  archive_entry* e = nullptr;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    Packed p{archive_entry_pathname(e), "", archive_entry_perm(e), archive_entry_uid(e), archive_entry_gid(e),
             archive_entry_mtime(e), archive_entry_uname(e) ? archive_entry_uname(e) : ""};
    char buf[4096];
    for (la_ssize_t n; (n = archive_read_data(a, buf, sizeof buf)) > 0;) p.data.append(buf, static_cast<std::size_t>(n));
    out.push_back(p);
  }
  archive_read_free(a);
  return out;
}
// Drops the metadata so tests compare only names, contents and their order.
std::vector<std::pair<std::string, std::string>> names_and_data(const std::vector<Packed>& v) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& p : v) out.emplace_back(p.name, p.data);
  return out;
}

// A stream cannot know a later copy of a name is coming; the output still
// holds only the last copy, once, and a file that is also a folder fails
// as unpacking it would.
TEST_F(ConvertArchive, RepeatedNamesKeepTheLastCopy) {
  using pw::test::CraftMember;
  using M = CraftMember;
  struct Case {
    const char* label;
    std::string in_format, out_ext;
    std::vector<CraftMember> members;
    std::vector<std::pair<std::string, std::string>> kept;  // name, data
    std::string error;
  };
  // Output order follows where each name's last copy stands. In the zip case keep.txt, the second
  // member, precedes a.txt, the last member, though an earlier a.txt came first. Cases with an
  // error expect that I/O failure and an empty out.
  const std::vector<Case> cases = {
      {"tar.gz to zip", "tar.gz", "zip",
       {{M::File, "a.txt", "first"}, {M::File, "dir/b.txt", "b1"}, {M::Symlink, "link", "a.txt"},
        {M::File, "a.txt", "second"}, {M::File, "dir/b.txt", "b2"}, {M::File, "c.txt", "c"}},
       {{"a.txt", "second"}, {"dir/b.txt", "b2"}, {"c.txt", "c"}}, ""},
      {"zip to tar, the same name spelt two ways", "zip", "tar",
       {{M::File, "a.txt", "first"}, {M::File, "keep.txt", "k"}, {M::Symlink, "link", "a.txt"},
        {M::File, "x/../a.txt", "second"}}, {{"keep.txt", "k"}, {"a.txt", "second"}}, ""},
      {"no repeats, one pass", "tar", "gz", {{M::File, "a.txt", "a"}, {M::Symlink, "link", "a.txt"}, {M::File, "b.txt", "b"}},
       {{"a.txt", "a"}, {"b.txt", "b"}}, ""},
      {"file then folder", "tar", "zip", {{M::File, "a", "x"}, {M::File, "a/b", "y"}}, {}, "I/O error: Not a directory"},
      {"folder then file", "tar", "zip", {{M::Dir, "d"}, {M::File, "d", "x"}}, {}, "I/O error: Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // out is cleared between cases so each emptiness check sees only its own case.
    fs::remove_all(out);
    fs::create_directories(out);
    const fs::path in = home.path() / ("repeat." + c.in_format);
    pw::test::craft_archive(in, c.in_format, c.members);
    const fs::path target = out / ("x." + c.out_ext);
    std::vector<double> shares;
    std::string notice;
    // The callback records each share it is given and returns true so the conversion goes on.
    auto r = convert(in, target, [&](double f) { return shares.push_back(f), true; }, &notice);
    EXPECT_EQ(error_of(r), c.error);
    if (!c.error.empty()) {
      EXPECT_TRUE(fs::is_empty(out));
      continue;
    }
    EXPECT_EQ(names_and_data(packed(target)), c.kept);
    EXPECT_EQ(notice, "Left out of the archive: link (a link)");  // named once, though read twice
    EXPECT_FALSE(shares.empty());
    // Shares must never go backwards and must end at no more than 1.0, even when repeats make the
    // input be read twice.
    EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));
    EXPECT_LE(shares.back(), 1.0);
  }
}

// ZIP names without the UTF-8 flag: Windows writes them in code page 437,
// macOS in UTF-8. Each keeps its own name in the output, where replacement
// characters made "Grüße" and "Grüßf" one name and lost a file.
TEST_F(ConvertArchive, ZipNamesWithoutTheUtf8FlagKeepTheirLetters) {
  // The first two names hold bytes that are not valid UTF-8 and differ only in their last letter
  // before the extension; the third is valid UTF-8.
  const fs::path tree = home.path() / "dos";
  write_file(tree / "Gr\x81\xe1" "e.txt", "first");
  write_file(tree / "Gr\x81\xe1" "f.txt", "second");
  write_file(tree / "caf\xc3\xa9.txt", "utf8");
  const fs::path in = home.path() / "dos.zip";
  // bsdtar in the C locale stores the names' bytes as they are, unflagged.
  pw::Command zip("bsdtar", {"-c", "--format", "zip", "-f", in.string(), "-C", tree.string(), "."});
  zip.setenv("LC_ALL", "C");
  auto made = pw::run_capture(zip, std::chrono::seconds(60));
  ASSERT_TRUE(made && made->status.success());
  const fs::path target = out / "dos.tar";
  ASSERT_EQ(error_of(convert(in, target)), "");
  const fs::path back = home.path() / "back";
  fs::create_directories(back);
  pw::Command untar("bsdtar", {"-xf", target.string(), "-C", back.string()});
  // Unpacking under a UTF-8 locale lets names the converter stored as UTF-8 reach the disk
  // unchanged.
  untar.setenv("LC_ALL", "C.UTF-8");
  auto unpacked = pw::run_capture(untar, std::chrono::seconds(60));
  ASSERT_TRUE(unpacked && unpacked->status.success());
  std::vector<std::pair<std::string, std::string>> files;
  // Sorting the unpacked names and contents gives a fixed order to compare against.
  for (const auto& e : fs::directory_iterator(back)) files.emplace_back(e.path().filename().string(), pw::test::read_file(e.path()));
  std::sort(files.begin(), files.end());
  // Both unflagged names come back as two distinct UTF-8 names, each with its own content, and the
  // UTF-8 name is unchanged.
  EXPECT_EQ(files, (std::vector<std::pair<std::string, std::string>>{
                       {"Gr\xc3\xbc\xc3\x9f" "e.txt", "first"}, {"Gr\xc3\xbc\xc3\x9f" "f.txt", "second"}, {"caf\xc3\xa9.txt", "utf8"}}));
}

// A copy that is never written still counts against the size limit, as it
// did when every copy was unpacked; the limit trips on its header alone.
TEST_F(ConvertArchive, SkippedCopiesCountAgainstTheSizeLimit) {
  using pw::test::CraftMember;
  const fs::path in = home.path() / "bomb.tar";
  // This copy declares kMaxBytes through sparse_size, yet the archive stays under 1 MiB, as
  // checked below.
  CraftMember huge{CraftMember::File, "zeros.bin", std::string(1, '\0')};
  huge.sparse_size = static_cast<std::int64_t>(pw::archive::ExtractGuard::kMaxBytes);  // alone, it would pass
  // The first zeros.bin adds its 5 bytes, so the two copies total kMaxBytes + 5 and pass the
  // limit, though only the last copy would be written.
  pw::test::craft_archive(in, "pax", {{CraftMember::File, "zeros.bin", "small"}, huge});
  ASSERT_LT(fs::file_size(in), 1 << 20);
  EXPECT_EQ(error_of(convert(in, out / "x.zip")),
            "conversion failed: archive expands beyond the extraction size limit");
  EXPECT_TRUE(fs::is_empty(out));
}

// tar output carries each member's mode (without set-id bits), owner and
// time from the input; ZIP output keeps its fixed date and mode.
TEST_F(ConvertArchive, TarOutputKeepsModesOwnersAndTimes) {
  using pw::test::CraftMember;
  // Every member shares its content, owner ids, owner name and time, and differs only in name and
  // mode.
  auto member = [](std::string name, std::uint32_t perm) {
    CraftMember m{CraftMember::File, std::move(name), "#!/bin/sh\n"};
    m.perm = perm;
    m.uid = 1234;
    m.gid = 5678;
    m.uname = "builder";
    m.mtime = 1600000000;
    return m;
  };
  const fs::path in = home.path() / "modes.tar";
  pw::test::craft_archive(in, "tar", {member("run.sh", 0755), member("private", 0600), member("setid", 06755)});
  // Both outputs are tars, the gz one compressed, so packed reads each back. The 06755 member must
  // return as 0755.
  for (const char* ext : {"tar", "gz"}) {
    SCOPED_TRACE(ext);
    const fs::path target = out / (std::string("x.") + ext);
    ASSERT_EQ(error_of(convert(in, target)), "");
    const std::vector<Packed> want = {{"run.sh", "#!/bin/sh\n", 0755, 1234, 5678, 1600000000, "builder"},
                                      {"private", "#!/bin/sh\n", 0600, 1234, 5678, 1600000000, "builder"},
                                      {"setid", "#!/bin/sh\n", 0755, 1234, 5678, 1600000000, "builder"}};
    EXPECT_EQ(packed(target), want);
  }
  // A ZIP's own modes reach a tar too.
  const fs::path zip = home.path() / "modes.zip";
  // A ZIP member's Unix mode and time also pass into a tar, here 0750 and 1600000000.
  pw::test::craft_archive(zip, "zip", {member("run.sh", 0750)});
  ASSERT_EQ(error_of(convert(zip, out / "from-zip.tar")), "");
  auto back = packed(out / "from-zip.tar");
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].perm, 0750u);
  EXPECT_EQ(back[0].mtime, 1600000000);
}

// The extension picks the format without regard to case, with .tgz and .tbz2 mapped to their long
// forms and .tbz kept as its own name. A name that is only an extension, or whose extension is not
// valid UTF-8, gives no format.
TEST(ArchiveFormat, FromTheFileName) {
  using pw::archive::input_archive_format;
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Photos.TGZ", "tar.gz"}, {"a.Tar.Gz", "tar.gz"}, {"backup.tbz2", "tar.bz2"}, {"b.tar.bz2", "tar.bz2"},
      {"x.ZIP", "zip"}, {"data.tbz", "tbz"}, {"y.gz", "gz"}, {"noext", std::nullopt},
      {".zip", std::nullopt}, {"bad.\xff", std::nullopt},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(input_archive_format(fs::path("/d") / name), want) << name;
}

// src holds a link to a file inside it, a link to a file outside, and a link to the home folder,
// which contains src itself. Only the inside link may appear in the ZIP or the tar, as listed by
// bsdtar.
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
