// Unpacking under the guard: hostile names, links, limits, truncation.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <set>

#include "converters/archive/archive.h"
#include "craft.h"
#include "recording_app.h"

namespace fs = std::filesystem;
using pw::archive::ExtractGuard;
using pw::archive::extract_to_dir;
using pw::test::craft_archive;
using pw::test::CraftMember;

namespace {

// Every regular file, folder and link below `root`, as relative names.
std::set<std::string> tree(const fs::path& root) {
  // A missing root gives an empty set, so a victim folder that was never written to compares equal
  // to "nothing".
  std::set<std::string> out;
  if (!fs::exists(root)) return out;
  // The iterator does not descend into symlinked folders by default, so a link pointing at the
  // victim folder is listed once and its target is never walked.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    // The symlink check must come first because `is_directory` follows links. Without it, a link
    // to a folder would be listed as "name/", indistinguishable from a real folder.
    if (it->is_symlink()) rel += " -> link";
    else if (it->is_directory()) rel += "/";
    out.insert(rel);
  }
  return out;
}

long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // On Linux `ru_maxrss` is in kibibytes and is the peak for the whole process so far, not for one
  // call.
  return u.ru_maxrss;
}

// Success maps to the empty string, so tables can state "no error" as "".
std::string error_of(const pw::ConvStatus& r) { return r ? "" : r.error().text(); }

struct PathCase {
  const char* label;
  std::string format;
  std::vector<CraftMember> members;
  // Uses `tree()`'s naming: folders end in "/", links end in " -> link".
  std::set<std::string> kept;  // the destination afterwards
  std::string error;           // empty: success
};

class PathTable : public ::testing::Test {
 protected:
  pw::test::TestHome home;
  // The destination sits inside `work` so that anything written beside it shows up as an extra
  // entry of `work`.
  fs::path dest = home.path() / "work" / "dest";
  // A sibling folder that the link cases point at. Nothing may ever appear inside it.
  fs::path victim = home.path() / "victim";
};

TEST_F(PathTable, NothingLeavesTheDestinationAndOrdinaryNamesAreKept) {
  const std::string abs = (victim / "hosts").string();
  const std::string n255(255, 'n'), n256(256, 'n');
  // Builds a name with `depth` components, e.g. `deep(3)` is "d/d/d".
  auto deep = [](int depth) {
    std::string p;
    for (int i = 0; i < depth; ++i) p += (i ? "/d" : "d");
    return p;
  };
  using M = CraftMember;
  const std::vector<PathCase> cases = {
      {"tar climbing", "tar", {{M::File, "../../etc/hosts", "x"}}, {"etc/", "etc/hosts"}, ""},
      {"tar absolute", "tar", {{M::File, abs, "x"}}, {}, ""},
      {"tar a/../b", "tar", {{M::File, "a/../b.txt", "x"}}, {"a/", "a/b.txt"}, ""},
      {"tar backslash climb", "tar", {{M::File, "..\\..\\evil.txt", "x"}}, {"evil.txt"}, ""},
      {"tar link then file through it", "tar",
       {{M::Symlink, "link", victim.string()}, {M::File, "link/evil.txt", "x"}},
       {"link/", "link/evil.txt"}, ""},
      {"tar link out and hard link", "tar",
       {{M::Symlink, "up", "../../.."}, {M::Hardlink, "hard", "/etc/passwd"}, {M::File, "ok.txt", "x"}},
       {"ok.txt"}, ""},
      {"tar 255-byte name", "tar", {{M::File, n255, "x"}}, {n255}, ""},
      {"tar 256-byte name", "tar", {{M::File, n256, "x"}}, {}, "conversion failed: archive entry name too long"},
      {"tar depth 64", "tar", {{M::File, deep(64), "x"}}, {}, ""},
      {"tar depth 65", "tar", {{M::File, deep(65), "x"}}, {}, "conversion failed: archive nesting too deep"},
      {"tar a/./b counts two", "tar", {{M::File, "a/./" + deep(62), "x"}}, {}, ""},
      {"zip climbing", "zip", {{M::File, "../b.txt", "x"}, {M::File, "../../etc/hosts", "x"}}, {}, ""},
      {"zip absolute", "zip", {{M::File, abs, "x"}}, {}, ""},
      {"zip a/../b", "zip", {{M::File, "a/../b.txt", "x"}}, {"b.txt"}, ""},
      {"zip backslash climb", "zip", {{M::File, "a\\..\\..\\evil.txt", "x"}}, {}, ""},
      {"zip backslash folders", "zip", {{M::File, "dir\\sub\\f.txt", "x"}}, {"dir/", "dir/sub/", "dir/sub/f.txt"}, ""},
      {"zip link then file through it", "zip",
       {{M::Symlink, "link", victim.string()}, {M::File, "link/evil.txt", "x"}},
       {"link/", "link/evil.txt"}, ""},
      {"zip 255-byte name", "zip", {{M::File, n255, "x"}}, {n255}, ""},
      {"zip 256-byte name", "zip", {{M::File, n256, "x"}}, {}, "conversion failed: archive entry name too long"},
      {"zip depth 65", "zip", {{M::File, deep(65), "x"}}, {}, "conversion failed: archive nesting too deep"},
  };
  // Each case starts from empty `work` and `victim` folders, so files left by an earlier case
  // cannot satisfy or spoil a later one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(home.path() / "work");
    fs::remove_all(victim);
    fs::create_directories(dest);
    fs::create_directories(victim);
    // The input lives under `in`, outside `work`, so the check that `work` holds only the
    // destination is not tripped by the archive itself.
    const fs::path input = home.path() / "in" / (std::string("case.") + c.format);
    fs::create_directories(input.parent_path());
    craft_archive(input, c.format, c.members);

    auto r = extract_to_dir(input, c.format, dest);
    EXPECT_EQ(error_of(r), c.error);
    // Nothing beside the destination, nothing in the victim folder.
    for (const auto& entry : fs::directory_iterator(home.path() / "work")) EXPECT_EQ(entry.path(), dest);
    EXPECT_TRUE(tree(victim).empty());
    auto got = tree(dest);
    // These two cases produce a chain of 63 or more folders. Rather than list them, the check
    // counts the entries not ending in "/" and expects exactly one. For the second case, "a", "."
    // and 62 "d" components make 64, the same count as the depth-64 case.
    if (c.label == std::string("tar depth 64") || c.label == std::string("tar a/./b counts two")) {
      EXPECT_EQ(std::count_if(got.begin(), got.end(), [](auto& s) { return s.back() != '/'; }), 1);
    } else {
      EXPECT_EQ(got, c.kept);
    }
  }
}

TEST(ExtractGuardTest, NameRules) {
  struct Case {
    std::string path;
    std::string error;
  };
  // With the invalid byte counted as 3 bytes, 254 + 3 = 257 exceeds 255 and fails. The 252-byte
  // case gives 252 + 3 = 255 and passes.
  const std::string invalid254 = std::string(254, 'x') + "\xff";  // 254 + 3 bytes as UTF-8
  const std::vector<Case> cases = {
      {std::string(255, 'x'), ""},
      {std::string(256, 'x'), "conversion failed: archive entry name too long"},
      {invalid254, "conversion failed: archive entry name too long"},
      {std::string(252, 'x') + "\xff", ""},
      {"/a/./b/../c", ""},
  };
  // The path's size is streamed on failure so the failing row can be identified without printing a
  // 255-byte name.
  for (const auto& c : cases) EXPECT_EQ(error_of(ExtractGuard::check_path(c.path)), c.error) << c.path.size();
}

class Limits : public ::testing::Test {
 protected:
  pw::test::TestHome home;
};

TEST_F(Limits, HundredThousandEntriesPassOneMoreFails) {
  // Both archives share one layout and differ only in the file count, so the limit is the only
  // thing that changes.
  auto craft = [&](int files, const fs::path& out) {
    craft_archive(out, "tar", [&](const auto& add) {
      // Links are skipped and never counted.
      add(CraftMember{CraftMember::Symlink, "skipped-link", "anywhere"});
      for (int i = 0; i < files; ++i)
        add(CraftMember{CraftMember::File, "d" + std::to_string(i / 1000) + "/f" + std::to_string(i), ""});
    });
  };
  const fs::path ok = home.path() / "ok.tar", over = home.path() / "over.tar";
  craft(100'000, ok);
  craft(100'001, over);
  // Separate destinations keep the second extraction from meeting files the first one wrote.
  fs::create_directories(home.path() / "a");
  fs::create_directories(home.path() / "b");
  EXPECT_EQ(error_of(extract_to_dir(ok, "tar", home.path() / "a")), "");
  EXPECT_EQ(error_of(extract_to_dir(over, "tar", home.path() / "b")), "conversion failed: archive has too many entries");
}

TEST_F(Limits, TwoGibibytesPassOneByteMoreFailsInBoundedMemory) {
  const fs::path ok = home.path() / "ok.tar", over = home.path() / "over.tar";
  pw::test::craft_sparse_zeros_tar(ok, static_cast<std::int64_t>(ExtractGuard::kMaxBytes));
  pw::test::craft_sparse_zeros_tar(over, static_cast<std::int64_t>(ExtractGuard::kMaxBytes) + 1);
  // Guards the premise that the archive is stored sparse. If it were not, the test would write
  // gigabytes just to build its input.
  ASSERT_LT(fs::file_size(ok), 1 << 20);
  fs::create_directories(home.path() / "a");
  fs::create_directories(home.path() / "b");

  EXPECT_EQ(error_of(extract_to_dir(ok, "tar", home.path() / "a")), "");
  EXPECT_EQ(fs::file_size(home.path() / "a" / "zeros.bin"), ExtractGuard::kMaxBytes);
  EXPECT_EQ(error_of(extract_to_dir(over, "tar", home.path() / "b")),
            "conversion failed: archive expands beyond the extraction size limit");
  // The peak covers both extractions and everything else this process has done, so it bounds the
  // memory used while expanding 2 GiB.
  const long rss = peak_rss_kib();
  std::printf("peak RSS after unpacking 2 GiB twice: %ld KiB\n", rss);
  // 256 * 1024 KiB is 256 MiB, far below the size of the data written.
  EXPECT_LT(rss, 256 * 1024);
}

TEST(Truncation, ACutArchiveFails) {
  pw::test::TestHome home;
  // 200 000 bytes per member, large enough for a cut to land inside the data.
  const std::string body(200'000, 'q');
  struct Case {
    std::string format;
    std::function<std::uintmax_t(std::uintmax_t)> cut;  // full size -> kept size
  };
  const std::vector<Case> cases = {
      {"tar", [](auto n) { return n - 1024 - 100'000; }},             // inside the data
      {"tar", [&](auto n) { return 512 + ((body.size() + 511) / 512) * 512; }},  // between members
      {"tar.gz", [](auto n) { return n / 2; }},
      {"tar.bz2", [](auto n) { return n - 8; }},
      {"zip", [](auto n) { return n - 30; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const fs::path full = home.path() / ("full." + c.format);
    craft_archive(full, c.format, {{CraftMember::File, "one.bin", body}, {CraftMember::File, "two.bin", body}});
    auto dest = home.path() / ("out-" + c.format);
    fs::create_directories(dest);
    // The untouched archive must extract cleanly, so a failure after the cut can only come from
    // the cut.
    ASSERT_EQ(error_of(extract_to_dir(full, c.format, dest)), "");
    // Truncates the file in place to the size the case's lambda derives from the full size.
    fs::resize_file(full, c.cut(fs::file_size(full)));
    fs::create_directories(home.path() / ("cut-" + c.format));
    auto cut = extract_to_dir(full, c.format, home.path() / ("cut-" + c.format));
    EXPECT_FALSE(cut.ok());
    // The text is printed for the log only. Each format words its truncation error differently, so
    // only failure is asserted.
    if (!cut.ok()) std::printf("%s cut: %s\n", c.format.c_str(), cut.error().text().c_str());
  }
}

TEST(ExtractErrors, UnknownFormatAndMissingFile) {
  pw::test::TestHome home;
  // x.tbz is never created, yet the expected error is the unsupported-format one rather than an
  // I/O error.
  EXPECT_EQ(error_of(extract_to_dir(home.path() / "x.tbz", "tbz", home.path())),
            "unsupported conversion: tbz -> directory");
  auto r = extract_to_dir(home.path() / "absent.zip", "zip", home.path());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), pw::ConversionError::Kind::Io);
  pw::test::write_file(home.path() / "junk.zip", "this is not a zip file at all");
  // `rfind(..., 0) == 0` is a prefix test: only the fixed start of the message is checked, and the
  // reader's detail after it may vary. The destination "o" does not exist.
  EXPECT_EQ(error_of(extract_to_dir(home.path() / "junk.zip", "zip", home.path() / "o")).rfind(
                "conversion failed: failed to read zip archive: ", 0),
            0u);
}

}  // namespace
