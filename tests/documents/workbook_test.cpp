/*
 * Exercises the workbook page-orientation code at two levels: patch_worksheet_orientation on
 * single worksheet XML strings, and set_workbook_orientation on whole archives built by write_zip
 * and read back by read_zip. The archive test checks that only worksheet parts are rewritten and
 * that every other entry is copied with its compressed bytes, CRC and timestamp unchanged. A last
 * case checks the error text for input that is not an archive.
 */
#include <gtest/gtest.h>
#include <unzip.h>
#include <zip.h>

#include <map>

#include "converters/documents/documents.h"
#include "helpers.h"

namespace fs = std::filesystem;
using namespace pw;
using namespace pw::test;

namespace {

// One archive entry as read back, kept in both forms so a test can tell a byte-for-byte copy from
// one that was recompressed.
struct Entry {
  std::string data;      // uncompressed
  std::string raw;       // as stored
  unz_file_info64 info{};
};

// Each entry is opened twice: once normally for the inflated bytes, then with raw set to 1 in
// unzOpenCurrentFile2 for the stored, still-compressed bytes. An archive that fails to open gives
// an empty map after the failed expectation.
std::map<std::string, Entry> read_zip(const fs::path& p) {
  std::map<std::string, Entry> out;
  unzFile z = unzOpen64(p.c_str());
  EXPECT_NE(z, nullptr);
  if (!z) return out;
  char buf[4096];
  for (int r = unzGoToFirstFile(z); r == UNZ_OK; r = unzGoToNextFile(z)) {
    Entry e;
    char name[512];
    // Names longer than the 512-byte buffer are cut, so two long names sharing a prefix would land
    // on one map key.
    unzGetCurrentFileInfo64(z, &e.info, name, sizeof name, nullptr, 0, nullptr, 0);
    unzOpenCurrentFile(z);
    for (int n; (n = unzReadCurrentFile(z, buf, sizeof buf)) > 0;) e.data.append(buf, n);
    unzCloseCurrentFile(z);
    int method, level;
    unzOpenCurrentFile2(z, &method, &level, 1);
    for (int n; (n = unzReadCurrentFile(z, buf, sizeof buf)) > 0;) e.raw.append(buf, n);
    unzCloseCurrentFile(z);
    out[name] = e;
  }
  unzClose(z);
  return out;
}

// Every entry is deflated at level 9 with the same fixed DOS timestamp, so the tests can compare
// the copied entries' dates and CRCs with the source exactly.
void write_zip(const fs::path& p, const std::vector<std::pair<std::string, std::string>>& entries) {
  zipFile z = zipOpen64(p.c_str(), APPEND_STATUS_CREATE);
  // ASSERT_NE only returns from this void helper, so the calling test carries on after a failure
  // here.
  ASSERT_NE(z, nullptr);
  for (auto& [name, data] : entries) {
    zip_fileinfo zi{};
    zi.dosDate = 0x5a8b6000;  // some day in 2025
    zipOpenNewFileInZip64(z, name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, 0);
    zipWriteInFileInZip(z, data.data(), static_cast<unsigned>(data.size()));
    zipCloseFileInZip(z);
  }
  zipClose(z, nullptr);
}

}  // namespace

// The cases cover, in order: replacing an existing orientation, adding the attribute to a
// pageSetup that lacks it, inserting a new pageSetup after the last child (pageMargins here),
// inserting into a sheet without pageMargins, and leaving a non-worksheet root untouched.
TEST(WorksheetPatch, SetsReplacesOrInsertsThePageSetup) {
  struct Case {
    std::string in, orientation, out;
  };
  std::vector<Case> cases = {
      {R"(<worksheet><pageSetup orientation="portrait" paperSize="9"/></worksheet>)", "landscape",
       R"(<worksheet><pageSetup orientation="landscape" paperSize="9"/></worksheet>)"},
      {R"(<worksheet><pageSetup paperSize="9"/></worksheet>)", "landscape",
       R"(<worksheet><pageSetup orientation="landscape" paperSize="9"/></worksheet>)"},
      {R"(<worksheet><sheetData/><pageMargins left="0.7"/></worksheet>)", "landscape",
       R"(<worksheet><sheetData/><pageMargins left="0.7"/><pageSetup orientation="landscape"/></worksheet>)"},
      {R"(<worksheet><sheetData/></worksheet>)", "portrait",
       R"(<worksheet><sheetData/><pageSetup orientation="portrait"/></worksheet>)"},
      {R"(<other/>)", "portrait", R"(<other/>)"},
      // Malformed: left alone.
      {R"(<worksheet><pageSetup orientation="portrait)", "landscape", R"(<worksheet><pageSetup orientation="portrait)"},
  };
  for (const auto& c : cases) EXPECT_EQ(patch_worksheet_orientation(c.in, c.orientation), c.out) << c.in;
}

TEST(WorksheetPatch, RewritesOnlyWorksheetsAndCopiesTheRestRaw) {
  TestHome home;
  fs::path src = home.path() / "book.xlsx", dst = home.path() / "book.oriented.xlsx";
  const std::string sheet = R"(<worksheet><sheetData/><pageMargins left="0.7"/></worksheet>)";
  // 2000 repeated characters compress well, so this entry's raw bytes differ clearly from its
  // data, and an entry that had been recompressed on the way through would show up.
  const std::string rels = "<Relationships>" + std::string(2000, 'r') + "</Relationships>";
  write_zip(src, {{"[Content_Types].xml", "<Types/>"},
                  {"xl/worksheets/sheet1.xml", sheet},
                  {"xl/worksheets/_rels/sheet1.xml.rels", rels},
                  {"xl/chartsheets/sheet1.xml", sheet}});
  ASSERT_TRUE(set_workbook_orientation(src, dst, "landscape").ok());

  auto before = read_zip(src), after = read_zip(dst);
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after["xl/worksheets/sheet1.xml"].data,
            R"(<worksheet><sheetData/><pageMargins left="0.7"/><pageSetup orientation="landscape"/></worksheet>)");
  // The rewritten entry does not keep the source timestamp; it carries the fixed value 33 << 16.
  EXPECT_EQ(after["xl/worksheets/sheet1.xml"].info.dosDate, 33u << 16);
  // The rewritten entry's external attributes hold the Unix mode 0100644 in their high 16 bits.
  EXPECT_EQ(after["xl/worksheets/sheet1.xml"].info.external_fa, 0100644u << 16);
  // The rels file under xl/worksheets and the chartsheet holding the same XML as the worksheet
  // must both come through untouched, so the rewrite is keyed to the worksheet XML parts
  // themselves.
  for (std::string name : {"[Content_Types].xml", "xl/worksheets/_rels/sheet1.xml.rels", "xl/chartsheets/sheet1.xml"}) {
    EXPECT_EQ(after[name].raw, before[name].raw) << name;
    EXPECT_EQ(after[name].data, before[name].data) << name;
    EXPECT_EQ(after[name].info.dosDate, before[name].info.dosDate) << name;
    EXPECT_EQ(after[name].info.crc, before[name].info.crc) << name;
  }
}

TEST(WorksheetPatch, ANonArchiveFails) {
  TestHome home;
  fs::path src = write_file(home.path() / "book.xlsx", "not a zip");
  auto r = set_workbook_orientation(src, home.path() / "out.xlsx", "portrait");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().text().starts_with("conversion failed: could not set page orientation: ")) << r.error().text();
}
