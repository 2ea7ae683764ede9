// The signature table on small hand-made heads and ZIP containers. Real
// tools' outputs against the same table are in the pipeline's tests.
#include "converters/signature.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "../archive/craft.h"
#include "recording_app.h"

namespace fs = std::filesystem;

namespace pw {
namespace {

// Each int is cast to char, so values above 0x7F such as 0x89 or 0xFF end up as the single byte
// they name.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

// Only the head bytes are tested here: the string is wrapped as a ContentSample and no file is
// read.
SignatureMatch match(const std::string& head, std::string_view format) {
  return match_signature(ContentSample{head}, format);
}

// A stored first member, as ODF and EPUB write their "mimetype".
std::string stored_mimetype(std::string_view type) {
  // "PK" with 3, 4 opens a ZIP local file header, followed by version 10 and compression method
  // zero (stored). The name length of 8 is the length of "mimetype", so the type text follows the
  // name uncompressed, where a reader looks for it.
  std::string h = "PK" + bytes({3, 4, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0});
  return h + "mimetype" + std::string(type);
}

TEST(Signature, EachFormatKnowsItsOwnBytesAndNoOthers) {
  const std::string png = bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
  const std::string jpeg = bytes({0xFF, 0xD8, 0xFF, 0xE0});
  // This is an 18-byte TGA header: image type 2, a width and height of 16 at offsets 12 and 14,
  // and 32 bits per pixel at offset 16.
  std::string tga(18, '\0');
  tga[2] = 2, tga[12] = 16, tga[14] = 16, tga[16] = 32;
  // Transport-stream packets are 188 bytes long, so the 0x47 sync byte is put at the start of the
  // first packet and of the next.
  std::string ts(189, '\0');
  ts[0] = ts[188] = 0x47;
  // "BOOKMOBI" is the type and creator pair at offset 60 of a Palm database header.
  std::string mobi(68, '\0');
  mobi.replace(60, 8, "BOOKMOBI");
  // Every row is expected to match. JPEG is listed under both "jpg" and "jpeg", and JPEG XL under
  // both its bare codestream and its boxed container.
  const struct {
    std::string head;
    const char* format;
  } cases[] = {
      {png, "png"},
      {jpeg, "jpg"},
      {jpeg, "jpeg"},
      {bytes({0xFF, 0x0A, 0xFA}), "jxl"},
      {bytes({0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A}), "jxl"},
      {bytes({0, 0, 1, 0, 1, 0}), "ico"},
      {"8BPS" + bytes({0, 1}), "psd"},
      {"P6\n2 2\n255\n", "ppm"},
      {tga, "tga"},
      {"<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "svg"},
      {"%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 1 1\n", "eps"},
      {"%PDF-1.7\n", "pdf"},
      {"{\\rtf1\\ansi", "rtf"},
      {bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}), "xls"},
      {stored_mimetype("application/vnd.oasis.opendocument.text"), "odt"},
      {stored_mimetype("application/epub+zip"), "epub"},
      {mobi, "azw3"},
      {"OggS" + std::string(24, '\0') + "OpusHead", "opus"},
      {bytes({0xFF, 0xF1, 0x50}), "aac"},
      {bytes({0x1A, 0x45, 0xDF, 0xA3}), "webm"},
      {ts, "ts"},
      {std::string(257, '\0') + "ustar", "tar"},
      {"WEBVTT\n\n", "vtt"},
  };
  // SCOPED_TRACE tags any failure in the loop with the format under test.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(match(c.head, c.format), SignatureMatch::matches);
  }
  // The mislabelled outputs seen in the wild: JPEG bytes under JPEG XL, PNG
  // under ICO, EPS and PDF, a DOCX under PDF, text under HTML's neighbours.
  EXPECT_EQ(match(jpeg, "jxl"), SignatureMatch::differs);
  EXPECT_EQ(match(png, "ico"), SignatureMatch::differs);
  EXPECT_EQ(match(png, "eps"), SignatureMatch::differs);
  EXPECT_EQ(match(png, "pdf"), SignatureMatch::differs);
  EXPECT_EQ(match(png, "tga"), SignatureMatch::differs);
  EXPECT_EQ(match("%!PS-Adobe-3.0\n", "eps"), SignatureMatch::differs);  // PostScript, but not encapsulated
  // Both containers start the same way, so only the text of the stored mimetype member tells EPUB
  // from ODT.
  EXPECT_EQ(match(stored_mimetype("application/epub+zip"), "odt"), SignatureMatch::differs);
  EXPECT_EQ(match("# Title\n", "rtf"), SignatureMatch::differs);
  // An empty head gives differs rather than none, because PNG has a signature and nothing in the
  // sample matches it.
  EXPECT_EQ(match("", "png"), SignatureMatch::differs);
  // Plain-text formats carry nothing to check.
  for (const char* text : {"txt", "md", "html", "csv", "json", "srt", "tex", "rst"}) {
    EXPECT_FALSE(has_signature(text)) << text;
    EXPECT_EQ(match(png, text), SignatureMatch::none) << text;
  }
}

TEST(Signature, OfficeContainersAreToldApartByTheirMembers) {
  test::TestHome home;
  // Each member holds the same "<x/>" text, so only the member names tell the containers apart.
  auto zip = [&](const std::string& name, std::vector<std::string> members) {
    fs::path p = home.path() / name;
    test::craft_archive(p, "zip", [&](const auto& add) {
      for (const auto& m : members) add({test::CraftMember::File, m, "<x/>"});
    });
    return p;
  };
  fs::path docx = zip("a.docx", {"[Content_Types].xml", "_rels/.rels", "word/document.xml"});
  fs::path xlsx = zip("b.xlsx", {"[Content_Types].xml", "xl/workbook.xml"});
  fs::path plain = zip("c.zip", {"word/document.xml"});  // no content types: not a document
  EXPECT_EQ(match_file_signature(docx, "docx").value(), SignatureMatch::matches);
  // A docx checked as xlsx differs: a shared [Content_Types].xml is not enough without the
  // format's own members.
  EXPECT_EQ(match_file_signature(docx, "xlsx").value(), SignatureMatch::differs);
  EXPECT_EQ(match_file_signature(xlsx, "xlsx").value(), SignatureMatch::matches);
  EXPECT_EQ(match_file_signature(plain, "docx").value(), SignatureMatch::differs);
  EXPECT_EQ(match_file_signature(plain, "zip").value(), SignatureMatch::matches);
  EXPECT_EQ(match_file_signature(plain, "md").value(), SignatureMatch::none);  // not even opened

  // The errors are the system's messages for the failed lookup, not a SignatureMatch value.
  auto missing = match_file_signature(home.path() / "none.png", "png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  EXPECT_EQ(match_file_signature(home.path(), "png").error(), "Is a directory");
  fs::path fifo = home.path() / "pipe.png";
  // A named pipe is given a .png name, so only its file type, not its extension, can turn it away.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(match_file_signature(fifo, "png").error(), "not a regular file");  // answered at once
}

}  // namespace
}  // namespace pw
