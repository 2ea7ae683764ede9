/*
 * Exercises the pdf_commands entry points and the password and packing helpers on small PDFs that
 * the tests build themselves, then checks the results with qpdf, pdftotext and pandoc. The
 * PdfCommands fixture extends PdfTest with abc, a three-page PDF whose pages hold the letters A, B
 * and C, so page order can be read back as a string. One group of tests registers a password with
 * remember_pdf_password and then chains page steps on a locked file; it checks that each output
 * keeps the same lock and that no unlocked copy is left in the private temp folder.
 * make_loose_form writes by hand a form PDF with no object streams. kept_of captures what
 * pdf_pack_objects must preserve, so the state before and after packing can be compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

#include "converters/pdf/commands.h"
#include "converters/pdf/pdf.h"
#include "converters/pdf/pdfium.h"
#include "converters/pdf/unlocked.h"
#include "fixtures.h"
#include "recording_app.h"

namespace fs = std::filesystem;
using namespace pw;
using namespace pw::test;

namespace {

struct PdfCommands : PdfTest {
  fs::path abc;
  void SetUp() override {
    PdfTest::SetUp();
    abc = make_pdf(dir / "abc.pdf", {"A", "B", "C"});
  }
};

}  // namespace

TEST_F(PdfCommands, RenderAnswersPngBytesAndCleansUp) {
  // The expected 306 by 396 pixels match a 612 by 792 point page scaled by 36/72.
  auto bytes = pdf_commands::render_pdf_page(app, abc.string(), 0, 36);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(png_size_of_bytes(std::string(bytes->begin(), bytes->end())), std::pair(306u, 396u));
  auto temp = private_temp_dir().value();
  // Rendering goes through a temporary file, and none whose name contains plexiwander_pdfpage may
  // remain.
  for (auto& e : fs::directory_iterator(temp))
    EXPECT_EQ(e.path().filename().string().find("plexiwander_pdfpage"), std::string::npos) << e.path();
  // A missing input is reported as input_not_found before the page number or resolution matter.
  EXPECT_EQ(pdf_commands::render_pdf_page(app, (dir / "no.pdf").string(), 1, 72).error(),
            ConversionError::input_not_found((dir / "no.pdf").string()));
}

TEST_F(PdfCommands, CountAnswersANumber) {
  EXPECT_EQ(pdf_commands::get_pdf_page_count(app, abc.string()).value(), 3u);
}

TEST_F(PdfCommands, MetadataWritesStripsOrBoth) {
  PdfMetadata set{.title = "Old", .author = "Someone"};
  ASSERT_TRUE(pdf_commands::pdf_set_metadata(app, abc.string(), (dir / "old.pdf").string(), set).ok());
  EXPECT_EQ(pdf_info(dir / "old.pdf")["Title"], "Old");

  // remove_all drops the existing entries first, so Author is gone and only the new Title is
  // written.
  PdfMetadata replace{.title = "New", .remove_all = true};
  auto r = pdf_commands::pdf_set_metadata(app, (dir / "old.pdf").string(), (dir / "new.pdf").string(), replace);
  ASSERT_TRUE(r.ok()) << r.error();
  auto info = pdf_info(dir / "new.pdf");
  EXPECT_EQ(info["Title"], "New");
  EXPECT_EQ(info.count("Author"), 0u);

  // Starting again from old.pdf, an empty title with remove_all leaves no Title at all.
  PdfMetadata strip{.title = "", .remove_all = true};
  ASSERT_TRUE(pdf_commands::pdf_set_metadata(app, (dir / "old.pdf").string(), (dir / "bare.pdf").string(), strip).ok());
  EXPECT_EQ(pdf_info(dir / "bare.pdf").count("Title"), 0u);
}

TEST_F(PdfCommands, CompressChecksThePresetOnlyForAnExistingInput) {
  EXPECT_EQ(pdf_commands::compress_pdf(app, abc.string(), (dir / "x.pdf").string(), "high").error(),
            ConversionError::failed("invalid quality preset 'high': must be screen, ebook, printer, or prepress"));
  // An invalid preset on a missing file still reports the missing input, so the input is checked
  // before the preset.
  EXPECT_EQ(pdf_commands::compress_pdf(app, (dir / "no.pdf").string(), (dir / "x.pdf").string(), "high").error(),
            ConversionError::input_not_found((dir / "no.pdf").string()));
  EXPECT_EQ(pdf_commands::compress_pdf(app, abc.string(), (dir / "c.pdf").string(), "ebook").value(),
            (dir / "c.pdf").string());
}

TEST_F(PdfCommands, PageEditsAnswerTheOutputPath) {
  EXPECT_EQ(pdf_commands::pdf_split(app, abc.string(), 1, 2, (dir / "s.pdf").string()).value(),
            (dir / "s.pdf").string());
  // Pages {2, 1} are 1-based picks, which gives "BA"; the map {{1, 0}} sets a rotation of 0 for
  // page 1.
  EXPECT_EQ(pdf_commands::pdf_reorder_pages(app, abc.string(), (dir / "r.pdf").string(), {2, 1}, {{1, 0}})
                .value(),
            (dir / "r.pdf").string());
  EXPECT_EQ(pdf_letters(dir / "r.pdf"), "BA");
  // Merging abc with the two-page split gives five pages; only the returned path is checked.
  EXPECT_EQ(pdf_commands::pdf_merge(app, {abc.string(), (dir / "s.pdf").string()}, (dir / "m.pdf").string()).value(),
            (dir / "m.pdf").string());
  EXPECT_EQ(pdf_commands::pdf_extract_text(app, abc.string(), (dir / "t.txt").string()).value(),
            (dir / "t.txt").string());
}

namespace {

// qpdf's account of a file's lock, opened with `password`: the method, the
// restrictions and which password was given.
std::string lock_of(const fs::path& pdf, const std::string& password) {
  return run_ok({"qpdf", "--password=" + password, "--show-encryption", pdf.string()});
}

std::string letters_of_locked(const fs::path& pdf, const std::string& password) {
  // -upw gives the user password, and "-" sends the text to stdout for comparison.
  return run_ok({"pdftotext", "-upw", password, pdf.string(), "-"});
}

std::vector<std::string> unlocked_copies() {
  std::vector<std::string> left;
  // Copies whose names start with pw-unlocked must all be removed once a step on a locked PDF
  // finishes.
  for (auto& e : fs::directory_iterator(private_temp_dir().value()))
    if (e.path().filename().string().starts_with("pw-unlocked")) left.push_back(e.path().string());
  return left;
}

}  // namespace

// A PDF that opens only with its password, given once: every page step reads
// it, and each PDF it makes is locked as it was (the same passwords, method
// and restrictions) and opens with the same password for the next step.
TEST_F(PdfCommands, ALockedPdfGoesThroughEveryStepWithItsPasswordAndStaysLocked) {
  const fs::path locked = dir / "locked.pdf";
  const std::string password = "Kennwort ÄÖÜ 42";
  // 256-bit encryption with printing and modifying forbidden; owner-secret is the owner password.
  run_ok({"qpdf", "--encrypt", password, "owner-secret", "256", "--print=none", "--modify=none", "--", abc.string(),
          locked.string()});
  const std::string lock = lock_of(locked, password);
  // Confirms that the restriction is really in place before it is compared on the outputs.
  ASSERT_NE(lock.find("print low resolution: not allowed"), std::string::npos) << lock;
  // Before a password is remembered, even counting pages fails.
  EXPECT_FALSE(pdf_commands::get_pdf_page_count(app, locked.string()).ok());

  EXPECT_EQ(remember_pdf_password(app, locked, "wrong").error(),
            ConversionError::failed("the password does not open this PDF"));
  ASSERT_TRUE(remember_pdf_password(app, locked, password).ok());
  EXPECT_EQ(pdf_commands::get_pdf_page_count(app, locked.string()).value(), 3u);

  const fs::path r = dir / "r.pdf", c = dir / "c.pdf", m = dir / "m.pdf", s = dir / "s.pdf";
  // Reordering to {3, 1, 2} gives C A B, with page 1 turned by 90 degrees; each following step
  // reads the previous step's output.
  ASSERT_TRUE(pdf_commands::pdf_reorder_pages(app, locked.string(), r.string(), {3, 1, 2}, {{1, 90}}).ok());
  ASSERT_TRUE(pdf_commands::compress_pdf(app, r.string(), c.string(), "ebook").ok());
  ASSERT_TRUE(pdf_commands::pdf_set_metadata(app, c.string(), m.string(), PdfMetadata{.title = "Bericht"}).ok());
  // Pages 2 to 3 of C A B are A and B, which the letters check below expects as "AB".
  auto split = pdf_commands::pdf_split(app, m.string(), 2, 3, s.string());
  ASSERT_TRUE(split.ok()) << split.error();
  for (const auto& made : {r, c, m, s}) {
    SCOPED_TRACE(made.filename().string());
    // The lock seen with either password must match the original, so passwords, method and
    // restrictions all carry over.
    EXPECT_EQ(lock_of(made, password), lock);
    EXPECT_EQ(lock_of(made, "owner-secret"), lock_of(locked, "owner-secret"));
  }
  std::string letters;
  for (char ch : letters_of_locked(s, password))
    if (!std::isspace(static_cast<unsigned char>(ch))) letters.push_back(ch);
  EXPECT_EQ(letters, "AB");
  EXPECT_EQ(pdf_commands::get_pdf_page_count(app, s.string()).value(), 2u);
  EXPECT_TRUE(pdf_commands::render_pdf_page(app, s.string(), 1, 36).ok());
  ASSERT_TRUE(pdf_commands::pdf_extract_text(app, s.string(), (dir / "s.txt").string()).ok());
  EXPECT_NE(test::read_file(dir / "s.txt").find('A'), std::string::npos);
  EXPECT_EQ(unlocked_copies(), std::vector<std::string>{});
}

// Older locks hold the password in a single-byte encoding: qpdf writes a
// typed "ü" as PDFDoc, some tools as Windows' code page. Typed as UTF-8, it
// opens them all, and what is made from them opens with it again.
TEST_F(PdfCommands, ANonAsciiPasswordOpensOlderLocksWrittenInASingleByteEncoding) {
  const std::string typed = "Prüfer 42";
  struct Case {
    std::string name;
    std::string written;               // the password as qpdf is given it
    std::vector<std::string> options;  // qpdf's, the method's after the passwords
  };
  for (const Case& c : std::vector<Case>{
           {"rc4-128 pdfdoc", typed, {"128", "--use-aes=n"}},
           {"aes-128 pdfdoc", typed, {"128", "--use-aes=y"}},
           {"aes-128 win-ansi", "Pr\xfc" "fer 42", {"128", "--use-aes=y"}},
           {"aes-256 utf-8", typed, {"256"}}}) {
    SCOPED_TRACE(c.name);
    const fs::path locked = dir / (c.name + ".pdf"), reordered = dir / (c.name + " r.pdf");
    // Only the single-byte case has to be given to qpdf as raw bytes; the others let qpdf encode
    // the typed password itself.
    std::vector<std::string> argv = {"qpdf", "--allow-weak-crypto", "--password-mode=" + std::string(c.written == typed ? "auto" : "bytes"),
                                     "--encrypt", c.written, "owner-secret"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.insert(argv.end(), {"--", abc.string(), locked.string()});
    run_ok(argv);
    // The same password without the umlaut must fail, so a lossy match is not accepted.
    EXPECT_FALSE(remember_pdf_password(app, locked, "Prufer 42").ok());
    ASSERT_TRUE(remember_pdf_password(app, locked, typed).ok());
    EXPECT_EQ(pdf_commands::get_pdf_page_count(app, locked.string()).value(), 3u);
    ASSERT_TRUE(pdf_commands::pdf_reorder_pages(app, locked.string(), reordered.string(), {3, 1, 2}, {}).ok());
    // The reordered copy keeps the lock, and the typed password opens it too.
    EXPECT_EQ(lock_of(reordered, "owner-secret"), lock_of(locked, "owner-secret"));
    EXPECT_TRUE(remember_pdf_password(app, reordered, typed).ok());
  }
}

namespace {

// A page of text with a filled-in field, a signature field and thirty
// rectangles, each object on its own and none in an object stream, as
// PDFium's saver writes an annotated document.
fs::path make_loose_form(const fs::path& path) {
  // std::map keeps objects in ascending number order, so offsets grow as the bodies are appended.
  std::map<int, std::string> objects;
  std::string annots = "5 0 R 6 0 R";
  // Objects 10 to 39 are the thirty squares, object n spanning n to n+50 on both axes; each one is
  // also listed in the page's Annots.
  for (int n = 10; n < 40; ++n) {
    annots += " " + std::to_string(n) + " 0 R";
    objects[n] = "<< /Type /Annot /Subtype /Square /Rect [" + std::to_string(n) + " " + std::to_string(n) + " " +
                 std::to_string(n + 50) + " " + std::to_string(n + 50) + "] /C [1 0 0] /P 3 0 R >>";
  }
  const std::string content = "BT /F1 48 Tf 72 700 Td (ABC) Tj ET";
  objects[1] = "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 6 0 R] /DA (/Helv 0 Tf 0 g) >> >>";
  objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
  objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 7 0 R "
               ">> >> /Annots [" + annots + "] >>";
  // /Length must equal the exact byte count of the stream, which is taken from content.size().
  objects[4] = "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
  objects[5] = "<< /FT /Tx /T (Name) /V (Hallo Welt) /Type /Annot /Subtype /Widget /Rect [72 600 300 620] /P 3 0 R >>";
  objects[6] = "<< /FT /Sig /T (Signature) /V 9 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R >>";
  objects[7] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  objects[9] = "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 100 200 300] "
               "/Contents <308006092A864886F70D010702A0803080020101> >>";
  std::string pdf = "%PDF-1.7\n";
  std::map<int, std::size_t> offsets;
  for (const auto& [n, body] : objects) {
    offsets[n] = pdf.size();
    pdf += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
  }
  // startxref must point at the start of the "xref" keyword, which is the size of the text so far.
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 40\n";
  char entry[24];
  // The table covers numbers 0 to 39 to match /Size 40. Numbers with no object (0 and 8) get free
  // entries with generation 65535.
  for (int n = 0; n < 40; ++n) {
    // Each entry is exactly 20 bytes with its trailing space and newline, so the 24-byte buffer
    // holds it with its terminating NUL.
    if (offsets.contains(n)) std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offsets[n]);
    else std::snprintf(entry, sizeof entry, "0000000000 65535 f \n");
    pdf += entry;
  }
  pdf += "trailer\n<< /Size 40 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return write_file(path, pdf);
}

// What must come through a rewrite whole: the text, the field's value, the
// signature's contents, a clean check; and how many objects sit in streams.
struct Kept {
  // Empty field and signature strings mean not found; packed counts the objects stored in object
  // streams.
  std::string letters, check, field, signature;
  std::size_t packed = 0;
};

Kept kept_of(const fs::path& pdf, const std::string& password) {
  Kept k;
  // Whitespace is dropped so that only the letters' order is compared, whatever pdftotext puts
  // between them.
  for (char ch : run_ok({"pdftotext", "-upw", password, pdf.string(), "-"}))
    if (!std::isspace(static_cast<unsigned char>(ch))) k.letters.push_back(ch);
  k.check = run_ok({"qpdf", "--password=" + password, "--check", pdf.string()});
  const std::string json = run_ok({"qpdf", "--password=" + password, "--json", pdf.string()});
  // The field's value is looked for as a u: text string and the signature contents as a b:
  // lowercase hex string in qpdf's JSON output.
  k.field = json.find("\"value\": \"u:Hallo Welt\"") != std::string::npos ? "Hallo Welt" : "";
  k.signature = json.find("b:308006092a864886f70d010702a0803080020101") != std::string::npos ? "kept" : "";
  std::istringstream xref(run_ok({"qpdf", "--password=" + password, "--show-xref", pdf.string()}));
  // Each xref line marked compressed adds the bool's value (0 or 1) to the count.
  for (std::string line; std::getline(xref, line);) k.packed += line.find(": compressed;") != std::string::npos;
  return k;
}

}  // namespace

// An edited PDF is rewritten in place with its objects in object streams:
// smaller, its fields and signature as they were, and a locked one still
// locked as it was (the same passwords, method and restrictions).
TEST_F(PdfCommands, PackingPutsAnEditedPdfsObjectsInStreamsAndKeepsItsLock) {
  const fs::path loose = make_loose_form(dir / "loose.pdf");
  // The hand-built file starts with no object in a stream.
  ASSERT_EQ(kept_of(loose, "").packed, 0u);
  struct Case {
    std::string name;
    std::string password;              // the open password, empty for no lock
    std::vector<std::string> encrypt;  // qpdf's --encrypt arguments after the passwords
  };
  for (const Case& c : std::vector<Case>{{"plain", "", {}},
                                         {"aes-256", "Kennwort ÄÖÜ 42", {"256", "--print=none", "--modify=none"}},
                                         {"aes-128", "Kennwort 42", {"128", "--use-aes=y", "--extract=n"}}}) {
    SCOPED_TRACE(c.name);
    const fs::path pdf = dir / (c.name + ".pdf");
    const std::string& open = c.password;
    if (c.encrypt.empty()) {
      fs::copy_file(loose, pdf);
    } else {
      // --object-streams=disable keeps the encrypted copy loose as well, so packing has something
      // to do.
      std::vector<std::string> argv = {"qpdf", "--object-streams=disable", "--encrypt", open, "owner-secret"};
      argv.insert(argv.end(), c.encrypt.begin(), c.encrypt.end());
      argv.insert(argv.end(), {"--", loose.string(), pdf.string()});
      run_ok(argv);
      // Packing a locked file needs its password to be remembered first.
      ASSERT_TRUE(remember_pdf_password(app, pdf, open).ok());
    }
    const std::string lock = lock_of(pdf, open), owner_lock = lock_of(pdf, "owner-secret");
    const Kept before = kept_of(pdf, open);
    const auto size = fs::file_size(pdf);

    auto packed = pdf_pack_objects(app, pdf);
    ASSERT_TRUE(packed.ok()) << packed.error().text();
    // The returned value is the new size of the file that was rewritten in place.
    EXPECT_EQ(*packed, fs::file_size(pdf));
    // The packed file must be under 60% of the old size: for 10000 bytes, it must be under 6000.
    EXPECT_LT(*packed, size * 6 / 10);
    const Kept after = kept_of(pdf, open);
    // pdftotext also prints the field's value, which gives "ABC" followed by "HalloWelt".
    EXPECT_EQ(after.letters, "ABCHalloWelt");
    EXPECT_EQ(after.check, before.check);
    EXPECT_EQ(after.field, "Hallo Welt");
    EXPECT_EQ(after.signature, "kept");
    // At least the thirty rectangles must now sit in object streams.
    EXPECT_GE(after.packed, 30u);
    EXPECT_EQ(lock_of(pdf, open), lock);
    EXPECT_EQ(lock_of(pdf, "owner-secret"), owner_lock);

    // Packed once, the file stays as it is.
    const std::string once = test::read_file(pdf);
    // A second pack returns the same size and leaves the bytes unchanged.
    EXPECT_EQ(pdf_pack_objects(app, pdf).value(), once.size());
    EXPECT_EQ(test::read_file(pdf), once);
  }
}

// A file that cannot be packed is left whole: locked with no password given,
// no PDF at all, or missing.
TEST_F(PdfCommands, PackingLeavesWhatItCannotReadUntouched) {
  const fs::path locked = dir / "locked.pdf";
  // No password is remembered for this file, so packing cannot read it.
  run_ok({"qpdf", "--object-streams=disable", "--encrypt", "secret", "owner", "256", "--",
          make_loose_form(dir / "l.pdf").string(), locked.string()});
  const fs::path text = write_file(dir / "notes.pdf", "not a PDF at all\n");
  for (const fs::path& pdf : {locked, text}) {
    SCOPED_TRACE(pdf.filename().string());
    const std::string bytes = test::read_file(pdf);
    auto packed = pdf_pack_objects(app, pdf);
    ASSERT_FALSE(packed.ok());
    // Both failures are of kind Failed, and each file keeps its exact bytes.
    EXPECT_EQ(packed.error().kind(), ConversionError::Kind::Failed) << packed.error().text();
    EXPECT_EQ(test::read_file(pdf), bytes);
  }
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  // No temporary or partial output is left next to the inputs.
  EXPECT_EQ(left, (std::vector<std::string>{"abc.pdf", "l.pdf", "locked.pdf", "notes.pdf"}));
  // A missing file is reported as input_not_found rather than as Failed.
  EXPECT_EQ(pdf_pack_objects(app, dir / "none.pdf").error(),
            ConversionError::input_not_found((dir / "none.pdf").string()));
}
