// The converters with the real pandoc, LibreOffice and calibre on small
// fixtures made here. LibreOffice takes a few seconds per run, so each test
// keeps its runs few.
#include <gtest/gtest.h>

#include <thread>

#include "converters/documents/documents.h"
#include "converters/runner/runner.h"
#include "core/paths.h"
#include "core/process.h"
#include "helpers.h"
#include "loopback.h"
#include "processes.h"

namespace fs = std::filesystem;
using namespace pw;
using namespace pw::test;
using namespace std::chrono_literals;

namespace {

std::string run_ok(const Command& cmd) {
  auto r = run_capture(cmd, std::chrono::minutes(2));
  EXPECT_TRUE(r.ok() && r->status.success()) << cmd.program << ": " << (r.ok() ? r->err : r.error());
  return r.ok() ? r->out : "";
}

std::string pdf_text(const fs::path& pdf) { return run_ok(Command("pdftotext", {pdf.string(), "-"})); }

std::string docx_text(const fs::path& docx) {
  return run_ok(Command("pandoc", {docx.string(), "-t", "plain", "--wrap=none"}));
}

// Width and height in points of the first page.
std::pair<double, double> page_size(const fs::path& pdf) {
  std::string info = run_ok(Command("pdfinfo", {pdf.string()}));
  double w = 0, h = 0;
  auto at = info.find("Page size:");
  if (at != std::string::npos) std::sscanf(info.c_str() + at, "Page size: %lf x %lf", &w, &h);
  return {w, h};
}

// The live processes whose command line mentions `needle`, with a bit of
// it each.
std::vector<std::string> processes_mentioning(const std::string& needle) {
  std::vector<std::string> out;
  for (const ProcessInfo& p : live_processes())
    if (p.args.find(needle) != std::string::npos) out.push_back(std::to_string(p.pid) + " " + p.args.substr(0, 80));
  return out;
}

struct Tools : ::testing::Test {
  TestHome home;
  RecordingApp app{home.path()};
  fs::path docs = home.path() / "docs";
  void SetUp() override {
    fs::create_directories(docs);
    app.states().manage(std::make_shared<ActiveConversions>());
  }
  // A LibreOffice run for making a fixture, with its own profile.
  void soffice(const std::string& target, const fs::path& input, const fs::path& outdir) {
    run_ok(Command("soffice", {"-env:UserInstallation=file://" + (home.path() / "fixture-profile").string(),
                               "--headless", "--convert-to", target, "--outdir", outdir.string(), input.string()}));
  }
  fs::path markdown(const std::string& name, const std::string& text) { return write_file(docs / name, text); }
};

}  // namespace

TEST_F(Tools, DocxToPdfLeavesTheUsersPdfAlone) {
  fs::path md = markdown("report.md", "# Quarterly report\n\nRevenue grew nicely.\n");
  fs::path docx = docs / "report.docx";
  run_ok(Command("pandoc", {md.string(), "-o", docx.string()}));
  write_file(docs / "report.pdf", "keep me");

  auto r = convert_with_libreoffice(app, docx, "pdf", docs / "report_1.pdf", std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_NE(pdf_text(docs / "report_1.pdf").find("Revenue grew nicely."), std::string::npos);
  EXPECT_EQ(read_file(docs / "report.pdf"), "keep me");
  // Profile and output folder went with the run.
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(*private_temp_dir()))
    if (e.path().filename().string().starts_with("pw-")) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{});
}

TEST_F(Tools, SpreadsheetToPdfInBothOrientations) {
  fs::path csv = write_file(home.path() / "src" / "sheet.csv", "Name,Amount\nAda,10\nGrace,20\n");
  soffice("ods", csv, docs);
  fs::path ods = docs / "sheet.ods";
  ASSERT_TRUE(fs::exists(ods));

  fs::path portrait_dir = home.path() / "portrait", landscape_dir = home.path() / "landscape";
  fs::create_directories(portrait_dir);
  fs::create_directories(landscape_dir);
  const fs::path portrait = portrait_dir / "sheet.pdf", landscape = landscape_dir / "sheet.pdf";
  auto made = convert_with_libreoffice(app, ods, "pdf", portrait, std::string("portrait"));
  ASSERT_TRUE(made.ok()) << made.error().text();
  made = convert_with_libreoffice(app, ods, "pdf", landscape, std::string("landscape"));
  ASSERT_TRUE(made.ok()) << made.error().text();

  auto [pw_, ph] = page_size(portrait);
  auto [lw, lh] = page_size(landscape);
  EXPECT_LT(pw_, ph);
  EXPECT_GT(lw, lh);
  EXPECT_NE(pdf_text(landscape).find("Grace"), std::string::npos);
  // The private work folders are gone; only the products are left.
  EXPECT_EQ(std::distance(fs::directory_iterator(portrait_dir), {}), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(docs), {}), 1);
}

TEST_F(Tools, WorkbookToCsvAndTsv) {
  fs::path csv = write_file(home.path() / "src" / "book.csv", "City,Rain\nBergen,2250\nOslo,760\n");
  soffice("xlsx", csv, docs);
  fs::path xlsx = docs / "book.xlsx";
  ASSERT_TRUE(fs::exists(xlsx));

  const fs::path as_csv = docs / "book.csv", as_tsv = docs / "book.tsv";
  auto made = convert_with_libreoffice(app, xlsx, "csv", as_csv, std::nullopt);
  ASSERT_TRUE(made.ok()) << made.error().text();
  EXPECT_NE(read_file(as_csv).find("Bergen,2250"), std::string::npos) << read_file(as_csv);

  made = convert_with_libreoffice(app, xlsx, "tsv", as_tsv, std::nullopt);
  ASSERT_TRUE(made.ok()) << made.error().text();
  EXPECT_NE(read_file(as_tsv).find("\"Bergen\"\t2250"), std::string::npos) << read_file(as_tsv);
  EXPECT_NE(read_file(docs / "book.csv").find("Bergen,2250"), std::string::npos);
}

// Text tables as people save them: UTF-8 or the old Western charset, with
// commas, semicolons (with decimal commas) or tabs between the cells.
TEST_F(Tools, TextTablesKeepTheirCellsAndLetters) {
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> cells;
  } cases[] = {
      {"semicolons.csv", "Name;Preis\nÄpfel;1,50\n", {"Name", "Preis", "Äpfel"}},  // 1,50 is a number
      {"commas.csv", "Name,Preis\n\"Äpfel, rot\",2\n", {"Name", "Preis", "Äpfel, rot"}},
      {"tabs.tsv", "Name\tPreis\nÄpfel\t3\n", {"Name", "Preis", "Äpfel"}},
      {"western.csv", "Name,Preis\n\xC4pfel,2\n", {"Name", "Preis", "Äpfel"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path in = write_file(docs / c.name, c.text);
    fs::path out = docs / (in.stem().string() + ".xlsx");
    auto made = convert_with_libreoffice(app, in, "xlsx", out, std::nullopt);
    ASSERT_TRUE(made.ok()) << made.error().text();
    // The text cells, in the order they were first met.
    std::string strings = run_ok(Command("unzip", {"-p", out.string(), "xl/sharedStrings.xml"}));
    std::vector<std::string> cells;
    for (auto at = strings.find("<t"); at != std::string::npos; at = strings.find("<t", at + 1)) {
      auto open = strings.find('>', at), close = strings.find("</t>", at);
      if (open == std::string::npos || close == std::string::npos || open > close) break;
      cells.push_back(strings.substr(open + 1, close - open - 1));
    }
    EXPECT_EQ(cells, c.cells);
  }
}

// A cell of the first sheet of an XLSX: its number, or "text: ..." for a
// text cell.
std::string xlsx_cell(const fs::path& xlsx, const std::string& ref) {
  const std::string sheet = run_ok(Command("unzip", {"-p", xlsx.string(), "xl/worksheets/sheet1.xml"}));
  const auto at = sheet.find("<c r=\"" + ref + "\"");
  if (at == std::string::npos) return "(none)";
  const auto end = sheet.find("</c>", at), open = sheet.find("<v>", at), close = sheet.find("</v>", at);
  if (open == std::string::npos || open > end) return "(empty)";
  const std::string v = sheet.substr(open + 3, close - open - 3);
  if (sheet.substr(at, open - at).find("t=\"s\"") == std::string::npos) return v;
  const std::string strings = run_ok(Command("unzip", {"-p", xlsx.string(), "xl/sharedStrings.xml"}));
  std::size_t from = 0;
  for (int n = std::stoi(v); n >= 0; --n) from = strings.find("<si>", from) + 1;
  const auto t = strings.find('>', strings.find("<t", from)) + 1;
  return "text: " + strings.substr(t, strings.find("</t>", t) - t);
}

// A table's numbers are numbers whichever decimal mark it writes and
// whichever locale the user runs: soffice went by its own (under de_DE
// "1.50" stayed text, under C a semicolon table's "1,50" did).
TEST_F(Tools, TextTablesReadTheirOwnDecimalMark) {
  const struct {
    const char* name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> cells;
  } cases[] = {
      {"preise.csv", "Artikel;Preis;Menge\nÄpfel;1,50;3\nSumme;1.234,56;13\n",
       {{"B2", "1.5"}, {"C2", "3"}, {"B3", "1234.56"}, {"A3", "text: Summe"}}},
      {"prices.csv", "Item,Price\nApples,1.50\nTotal,\"1,234.50\"\n", {{"B2", "1.5"}, {"B3", "1234.5"}}},
      {"quoted.csv", "Item,Price\nApples,\"2,25\"\n", {{"B2", "2.25"}}},
  };
  const char* before = std::getenv("LC_ALL");
  const std::string saved = before ? before : "";
  for (const char* locale : {"C.UTF-8", "de_DE.UTF-8"}) {
    ::setenv("LC_ALL", locale, 1);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(locale) + " " + c.name);
      fs::path in = write_file(docs / c.name, c.text);
      fs::path out = docs / (in.stem().string() + ".xlsx");
      auto made = convert_with_libreoffice(app, in, "xlsx", out, std::nullopt);
      ASSERT_TRUE(made.ok()) << made.error().text();
      for (const auto& [ref, value] : c.cells) EXPECT_EQ(xlsx_cell(out, ref), value) << ref;
    }
  }
  before ? ::setenv("LC_ALL", saved.c_str(), 1) : ::unsetenv("LC_ALL");
}

// What soffice does never depends on the user's locale: under one the C
// library lacks it could not open a name beyond ASCII, and under de_DE it
// wrote "5,1" in a CSV; the CSV is UTF-8, not the old Western charset.
TEST_F(Tools, OfficeRunsDoNotDependOnTheUsersLocale) {
  fs::path csv = write_file(docs / "Äpfel.csv", "Name,Wert,Anteil\nÄpfel,5.1,3.5\nBirnen,12,0.25\n");
  const char* before = std::getenv("LC_ALL");
  const std::string saved = before ? before : "";
  ::setenv("LC_ALL", "xx_YY.UTF-8", 1);
  fs::path xlsx = docs / "Übersicht.xlsx";
  auto made = convert_with_libreoffice(app, csv, "xlsx", xlsx, std::nullopt);
  ASSERT_TRUE(made.ok()) << made.error().text();
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  fs::path out = docs / "Übersicht.csv";
  auto back = convert_with_libreoffice(app, xlsx, "csv", out, std::nullopt);
  before ? ::setenv("LC_ALL", saved.c_str(), 1) : ::unsetenv("LC_ALL");
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(read_file(out), "Name,Wert,Anteil\nÄpfel,5.1,3.5\nBirnen,12,0.25\n");
}

// RTF stores letters beyond ASCII as \uN escapes with a fallback; pandoc's
// reader also dropped the character after each one.
TEST_F(Tools, RtfKeepsItsLettersThroughPandoc) {
  fs::path rtf = write_file(docs / "gruss.rtf", "{\\rtf1\\ansi\\uc1 Gr\\u252?\\u223?e aus K\\u246?ln, 1,50 \\u8364?.\\par}");
  for (const char* format : {"md", "pdf"}) {
    SCOPED_TRACE(format);
    fs::path out = docs / (std::string("gruss.") + format);
    auto made = convert_with_pandoc(app, rtf, out, std::nullopt, std::nullopt);
    ASSERT_TRUE(made.ok()) << made.error().text();
    const std::string text = std::string(format) == "pdf" ? pdf_text(out) : read_file(out);
    EXPECT_NE(text.find("Grüße aus Köln, 1,50 €."), std::string::npos) << text;
  }
}

// A web page LibreOffice turns into a document: opened as a web page, its
// PDF was a blank page and its DOCX was never written.
TEST_F(Tools, HtmlBecomesADocumentWithItsText) {
  fs::path html = write_file(docs / "seite.html",
                             "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Seite</title></head>"
                             "<body><h1>Grüße</h1><p>aus Köln</p></body></html>");
  for (const char* format : {"pdf", "docx"}) {
    SCOPED_TRACE(format);
    fs::path out = docs / (std::string("seite.") + format);
    auto made = convert_with_libreoffice(app, html, format, out, std::nullopt);
    ASSERT_TRUE(made.ok()) << made.error().text();
    const std::string text = std::string(format) == "pdf" ? pdf_text(out) : docx_text(out);
    EXPECT_NE(text.find("Grüße"), std::string::npos) << text;
    EXPECT_NE(text.find("aus Köln"), std::string::npos) << text;
  }
}

// A document's pictures that are only linked stay out of what it becomes:
// a linked file may lie anywhere on the disk, a linked address would be
// fetched from the network.
TEST_F(Tools, LinkedPicturesAreNeitherFetchedNorCopiedIn) {
  LoopbackListener listener;
  ASSERT_TRUE(listener.listening());
  const fs::path secret = home.path() / "secret.png";
  run_ok(Command("convert", {"-size", "8x8", "xc:#ff0000", secret.string()}));
  fs::path html = write_file(docs / "angebot.html",
                             "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><p>Angebot</p>"
                             "<img src=\"file://" + secret.string() + "\" width=\"8\" height=\"8\">"
                             "<img src=\"" + listener.url("/x.png") + "\" width=\"8\" height=\"8\"></body></html>");
  // The same links in a Word document (its making fetches them).
  run_ok(Command("soffice", {"-env:UserInstallation=file://" + (home.path() / "fixture-profile").string(), "--headless",
                             "--infilter=HTML (StarWriter)", "--convert-to", "docx:MS Word 2007 XML", "--outdir",
                             home.path().string(), html.string()}));
  const fs::path docx = docs / "angebot-links.docx";
  fs::rename(home.path() / "angebot.docx", docx);
  ASSERT_TRUE(listener.connected()) << "the fixture's links did not reach the listener";
  for (const fs::path& input : {html, docx}) {
    SCOPED_TRACE(input.filename().string());
    const fs::path out = docs / (input.stem().string() + ".pdf");
    auto made = convert_with_libreoffice(app, input, "pdf", out, std::nullopt);
    ASSERT_TRUE(made.ok()) << made.error().text();
    EXPECT_NE(pdf_text(out).find("Angebot"), std::string::npos);
    EXPECT_EQ(run_ok(Command("pdfimages", {"-list", out.string()})).find("image"), std::string::npos)
        << run_ok(Command("pdfimages", {"-list", out.string()}));
    EXPECT_FALSE(listener.connected());
  }
}

// A Markdown file someone sent names files elsewhere on the disk as its
// pictures: what lies outside the file scope (or is no picture) stays out of
// every container pandoc writes, the picture beside it goes in, and the
// notice names what was left out.
TEST_F(Tools, DocumentsCarryOnlyPicturesInsideTheScope) {
  RecordingApp scoped(docs);  // the file scope is docs/ alone
  scoped.states().manage(std::make_shared<ActiveConversions>());
  const fs::path secret = home.path() / "secret";
  const std::string canary = "CANARY-9d1c";
  write_file(secret / "canary.txt", canary + "\n");
  run_ok(Command("convert", {"-size", "6x6", "xc:#00ff00", "-comment", canary, (secret / "away.png").string()}));
  const fs::path received = docs / "received";
  fs::create_directories(received);
  run_ok(Command("convert", {"-size", "5x4", "xc:#c03080", (received / "inside.png").string()}));
  const std::string inside = read_file(received / "inside.png");
  write_file(docs / "notes.txt", "inside the scope, but no picture\n");
  const fs::path md = write_file(received / "notes.md",
                                 "# Notes\n\n![inside](inside.png)\n\n![up](../../secret/canary.txt)\n\n![abs](" +
                                     (secret / "away.png").string() + ")\n\n![text](../notes.txt)\n");
  for (const char* ext : {"docx", "odt", "epub", "pptx"}) {
    SCOPED_TRACE(ext);
    const fs::path out = docs / (std::string("notes.") + ext);
    std::string notice;
    auto made = convert_with_pandoc(scoped, md, out, std::nullopt, std::nullopt, &notice);
    ASSERT_TRUE(made.ok()) << made.error().text();
    const std::string all = run_ok(Command("bsdtar", {"-xOf", out.string()}));
    EXPECT_EQ(all.find(canary), std::string::npos);
    EXPECT_EQ(all.find("no picture"), std::string::npos);
    EXPECT_NE(all.find(inside), std::string::npos) << run_ok(Command("bsdtar", {"-tf", out.string()}));
    for (const std::string& name : {std::string("../../secret/canary.txt"), (secret / "away.png").string(), std::string("../notes.txt")})
      EXPECT_NE(notice.find(name), std::string::npos) << notice;
    EXPECT_EQ(notice.find("inside.png"), std::string::npos) << notice;
  }
}

// Names as people's files have them, with punctuation or a percent escape
// just before a digit: a download's "(1)", a "+2". Each picture goes in and
// the conversion succeeds (such a name once broke the run's own filter).
TEST_F(Tools, PicturesWithEveryKindOfNameGoIn) {
  const struct {
    const char* file;     // on the disk
    const char* written;  // in the document
  } cases[] = {
      {"Foto (1).png", "Foto%20(1).png"},
      {"Scan+2.png", "Scan+2.png"},
      {"my pic 2.png", "my%20pic%202.png"},
      {"50%.png", "50%25.png"},
  };
  const fs::path folder = docs / "named";
  fs::create_directories(folder);
  std::string text = "# Names\n";
  std::vector<std::string> pictures;
  int shade = 0;
  for (const auto& c : cases) {
    const fs::path picture = folder / c.file;
    char colour[16];
    std::snprintf(colour, sizeof colour, "xc:#%02x4080", 40 + 50 * shade++);
    run_ok(Command("convert", {"-size", "4x3", colour, picture.string()}));
    pictures.push_back(read_file(picture));
    text += std::string("\n![") + c.file + "](" + c.written + ")\n";
  }
  const fs::path md = write_file(folder / "names.md", text);
  for (const char* ext : {"docx", "odt", "epub"}) {
    SCOPED_TRACE(ext);
    const fs::path out = docs / (std::string("names.") + ext);
    std::string notice;
    auto made = convert_with_pandoc(app, md, out, std::nullopt, std::nullopt, &notice);
    ASSERT_TRUE(made.ok()) << made.error().text();
    EXPECT_EQ(notice, "");
    const std::string all = run_ok(Command("bsdtar", {"-xOf", out.string()}));
    for (std::size_t i = 0; i < pictures.size(); ++i)
      EXPECT_NE(all.find(pictures[i]), std::string::npos) << cases[i].file;
  }
}

// A citing document names its bibliography "refs.bib": what pandoc writes of
// its metadata names that file, never the copy the run read it from (a
// folder of ours, gone after the run), and the citation is still resolved.
// Pictures keep their own names in the outputs that link them.
TEST_F(Tools, CitingDocumentsNameTheirOwnFiles) {
  const fs::path folder = docs / "paper";
  write_file(folder / "refs.bib",
             "@book{knuth84, author = {Donald Knuth}, title = {The TeXbook}, year = {1984}, publisher = {Addison-Wesley}}\n");
  run_ok(Command("convert", {"-size", "5x4", "xc:#c03080", (folder / "bild.png").string()}));
  const fs::path md = write_file(folder / "aufsatz.md", "---\ntitle: Aufsatz\nbibliography: refs.bib\n---\n\n"
                                                        "Wie gezeigt [@knuth84].\n\n![Ein Bild](bild.png)\n\n"
                                                        "# Literatur\n");
  const struct {
    const char* ext;
    bool names_bibliography;  // the writer puts the metadata in the output
    bool lists_references;    // Markdown keeps the citation for its reader instead
    bool links_picture;
  } cases[] = {
      {"docx", true, true, false}, {"odt", true, true, false}, {"pptx", true, true, false},
      {"epub", false, true, false}, {"html", false, true, true}, {"md", true, false, true},
  };
  PandocOptions cite;
  cite.citeproc = true;
  cite.standalone = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    const fs::path out = docs / (std::string("aufsatz.") + c.ext);
    std::string notice;
    auto made = convert_with_pandoc(app, md, out, cite, std::nullopt, &notice);
    ASSERT_TRUE(made.ok()) << made.error().text();
    EXPECT_EQ(notice, "");
    const bool container = read_file(out).starts_with("PK");
    const std::string all = container ? run_ok(Command("bsdtar", {"-xOf", out.string()})) : read_file(out);
    EXPECT_EQ(all.find("pw-pandoc-"), std::string::npos) << all.substr(0, 4000);
    EXPECT_EQ(all.find("plexiwander-kept"), std::string::npos);
    if (c.names_bibliography) EXPECT_NE(all.find("refs.bib"), std::string::npos);
    if (c.lists_references) EXPECT_NE(all.find("The TeXbook"), std::string::npos);
    if (c.links_picture) EXPECT_NE(all.find("bild.png"), std::string::npos) << all;
  }
}

// Markdown written with its citations rendered keeps the metadata as the
// document wrote it: a list of bibliographies, one beside it, one outside
// the file scope (left out and named in the notice) and one that is missing.
TEST_F(Tools, BibliographyListsComeBackAsWritten) {
  RecordingApp scoped(docs);  // the file scope is docs/ alone
  scoped.states().manage(std::make_shared<ActiveConversions>());
  write_file(docs / "paper" / "refs.bib", "@book{knuth84, author = {Donald Knuth}, title = {The TeXbook}, year = {1984}}\n");
  write_file(home.path() / "secret" / "private.bib", "@book{hidden, author = {A Person}, title = {CANARY-7f3e}, year = {2001}}\n");
  const std::string front = "bibliography:\n- refs.bib\n- ../../secret/private.bib\n- gone.bib\n";
  const fs::path md = write_file(docs / "paper" / "liste.md", "---\n" + front + "---\n\nWie gezeigt [@knuth84; @hidden].\n");
  PandocOptions cite;
  cite.citeproc = true;
  cite.standalone = true;
  const fs::path out = docs / "liste.out.md";
  std::string notice;
  auto made = convert_with_pandoc(scoped, md, out, cite, std::string("-t markdown-citations"), &notice);
  ASSERT_TRUE(made.ok()) << made.error().text();
  const std::string text = read_file(out);
  EXPECT_TRUE(text.starts_with("---\n" + front)) << text;
  EXPECT_NE(text.find("The TeXbook"), std::string::npos) << text;
  EXPECT_EQ(text.find("CANARY"), std::string::npos) << text;
  EXPECT_NE(notice.find("../../secret/private.bib"), std::string::npos) << notice;
}

TEST_F(Tools, SlidesToPdf) {
  fs::path md = markdown("deck.md", "# Launch plan\n\n- Ship the rocket\n");
  fs::path pptx = docs / "deck.pptx";
  run_ok(Command("pandoc", {md.string(), "-o", pptx.string()}));
  auto r = convert_with_libreoffice(app, pptx, "pdf", docs / "deck.pdf", std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_NE(pdf_text(docs / "deck.pdf").find("Ship the rocket"), std::string::npos);
}

TEST_F(Tools, MarkdownToDocxAndHtmlToEpub) {
  fs::path md = markdown("notes.md", "# Notes\n\nA *little* text.\n");
  PandocOptions o;
  o.standalone = true;
  o.metadata = "title=Field notes";
  ASSERT_TRUE(convert_with_pandoc(app, md, docs / "notes.docx", o, std::nullopt).ok());
  EXPECT_NE(docx_text(docs / "notes.docx").find("A little text."), std::string::npos);

  fs::path html = write_file(docs / "story.html", "<html><head><title>Story</title></head><body><h1>Chapter</h1>"
                                                  "<p>Once upon a time.</p></body></html>");
  auto epub = convert_with_pandoc(app, html, docs / "story.epub", std::nullopt, std::nullopt);
  ASSERT_TRUE(epub.ok()) << epub.error().text();
  std::string bytes = read_file(docs / "story.epub");
  EXPECT_EQ(bytes.substr(0, 2), "PK");
  EXPECT_NE(bytes.find("application/epub+zip"), std::string::npos);
}

// HTML made without options (the Convert Wheel, a watched folder) is a whole
// page that names its charset, so a browser shows the accents as written.
TEST_F(Tools, HtmlOutputsAreWholeUtf8Pages) {
  const std::string words = "Grüße aus Köln";
  fs::path md = markdown("gruss.md", "# " + words + "\n\nÄpfel und Öl.\n");
  fs::path rst = markdown("gruss.rst", words + "\n==============\n\nÄpfel und Öl.\n");
  fs::path epub = docs / "gruss.epub";
  ASSERT_TRUE(convert_with_pandoc(app, md, epub, std::nullopt, std::nullopt).ok());
  for (const fs::path& in : {md, rst, epub}) {
    SCOPED_TRACE(in.filename().string());
    fs::path out = docs / (in.extension().string().substr(1) + "-out.html");
    auto r = convert_with_pandoc(app, in, out, std::nullopt, std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().text();
    const std::string html = read_file(out);
    for (const char* piece : {"<html", "<head>", "<meta charset=\"utf-8\""})
      EXPECT_NE(html.find(piece), std::string::npos) << piece << " in\n" << html;
    EXPECT_NE(html.find("Äpfel und Öl."), std::string::npos) << html;
  }
}

// Markdown from a document keeps its tables in a form every Markdown reader
// shows as a table: pipe tables, or HTML for cells of several paragraphs.
TEST_F(Tools, DocumentTablesStayTablesInMarkdown) {
  const struct {
    const char* name;
    const char* source;  // Markdown that pandoc turns into the DOCX
    std::vector<std::string> expect;
  } cases[] = {
      {"simple", "Before\n\n| Name | Qty |\n|---|---|\n| Apple | 3 |\n| Pear | 5 |\n\nAfter\n",
       {"| Name", "| Apple | 3", "| Pear  | 5", "After"}},
      {"paragraphs",
       "+-------+--------+\n| Name  | Notes  |\n+=======+========+\n| Apple | Red.   |\n|       |        |\n"
       "|       | Crisp. |\n+-------+--------+\n",
       {"<table>", "<td>Apple</td>", "<p>Crisp.</p>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path docx = docs / (std::string(c.name) + ".docx");
    run_ok(Command("pandoc", {markdown(std::string(c.name) + ".src.md", c.source).string(), "-o", docx.string()}));
    fs::path out = docs / (std::string(c.name) + ".md");
    auto r = convert_with_pandoc(app, docx, out, std::nullopt, std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().text();
    const std::string md = read_file(out);
    for (const auto& piece : c.expect) EXPECT_NE(md.find(piece), std::string::npos) << piece << " in\n" << md;
    EXPECT_EQ(md.find("-----------"), std::string::npos) << md;  // no pandoc-only table rules
  }
}

// A text file holds the words alone: no Markdown marks, raw HTML markers or
// metadata block, which pandoc writes under a ".txt" name by default.
TEST_F(Tools, TextOutputsArePlainText) {
  fs::path md = markdown("memo.md", "---\ntitle: Memo\n---\n\n# Heading\n\nSome *words* and <b>bold</b> ones.\n");
  PandocOptions o;
  o.standalone = true;
  ASSERT_TRUE(convert_with_pandoc(app, md, docs / "memo.txt", o, std::nullopt).ok());
  const std::string text = read_file(docs / "memo.txt");
  EXPECT_NE(text.find("Some words and bold ones."), std::string::npos) << text;
  for (const char* mark : {"*", "{=html}", "<b>", "---", "# "}) EXPECT_EQ(text.find(mark), std::string::npos) << mark << " in " << text;
}

// A secret file pulled into the output by an option: refused before pandoc
// runs, nothing written. Harmless options still reach the real pandoc.
TEST_F(Tools, OptionsThatReadOtherFilesNeverReachPandoc) {
  fs::path md = markdown("plan.md", "# Plan\n\nPaint the fence.\n");
  const std::string secret = write_file(home.path() / "home" / ".ssh" / "x", "SECRET-KEY").string();
  struct Case {
    const char* out;
    std::string args;
  } cases[] = {
      {"plan.html", "-s -H " + secret},
      {"plan.html", "--include-before-body=" + secret},
      {"plan.epub", "--css=" + secret},
      {"plan.epub", "-M cover-image=" + secret},
      {"plan.html", "--template " + secret},
      {"plan.html", secret},
  };
  for (const auto& c : cases) {
    auto r = convert_with_pandoc(app, md, docs / c.out, std::nullopt, c.args);
    ASSERT_FALSE(r.ok()) << c.args;
    EXPECT_NE(r.error().text().find("is not allowed"), std::string::npos) << r.error().text();
    EXPECT_FALSE(fs::exists(docs / c.out)) << c.args;
  }
  ASSERT_TRUE(convert_with_pandoc(app, md, docs / "plan.html", std::nullopt, "-s -M title=Fences --toc").ok());
  std::string html = read_file(docs / "plan.html");
  EXPECT_NE(html.find("<title>Fences</title>"), std::string::npos);
  EXPECT_EQ(html.find("SECRET"), std::string::npos);
}

TEST_F(Tools, MarkdownToPdfThroughHtmlWithoutTex) {
  if (find_pdf_engine(false)) GTEST_SKIP() << "a PDF engine is installed";
  fs::path md = markdown("plan.md", "# Plan\n\nPaint the fence.\n");
  auto r = convert_with_pandoc(app, md, docs / "plan.pdf", std::nullopt, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_NE(pdf_text(docs / "plan.pdf").find("Paint the fence."), std::string::npos);

  double pandoc_max = 0, other_max = 0;
  for (auto& e : app.events_named("conversion-progress")) {
    double p = e.payload["progress"].get<double>();
    if (e.payload["filePath"] == md.string()) pandoc_max = std::max(pandoc_max, p);
    else other_max = std::max(other_max, p);
  }
  EXPECT_GT(pandoc_max, 0.1);
  EXPECT_LE(pandoc_max, 0.5);
  EXPECT_GT(other_max, 0.1);  // LibreOffice's run, keyed by the HTML file
  EXPECT_EQ(std::distance(fs::directory_iterator(docs), {}), 2);
}

TEST_F(Tools, EbookToMobiAndPdf) {
  fs::path md = markdown("tale.md", "---\ntitle: A tale\n---\n\n# One\n\nThe dragon slept.\n");
  run_ok(Command("pandoc", {md.string(), "-o", (docs / "tale.epub").string()}));
  ASSERT_TRUE(convert_with_calibre(app, docs / "tale.epub", docs / "tale.mobi").ok());
  std::string mobi = read_file(docs / "tale.mobi");
  ASSERT_GT(mobi.size(), 68u);
  EXPECT_EQ(mobi.substr(60, 8), "BOOKMOBI");

  auto pdf = convert_with_calibre(app, docs / "tale.epub", docs / "tale.pdf");
  ASSERT_TRUE(pdf.ok()) << pdf.error().text();
  EXPECT_NE(pdf_text(docs / "tale.pdf").find("The dragon slept."), std::string::npos);
}

TEST_F(Tools, CancellingLibreOfficeEndsAllItsProcesses) {
  std::string body;
  for (int i = 0; i < 400; ++i) body += "Paragraph " + std::to_string(i) + " of a long document.\n\n";
  fs::path md = markdown("long.md", body);
  fs::path docx = docs / "long.docx";
  run_ok(Command("pandoc", {md.string(), "-o", docx.string()}));

  // Polls until `done` or the limit; the limits only bound a broken run.
  auto within = [](std::chrono::seconds limit, const auto& done) {
    for (auto end = std::chrono::steady_clock::now() + limit; !done() && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(20ms);
    return done();
  };
  // Every process of this run carries the test's temporary folder in its
  // profile argument; other soffice runs on the machine do not.
  auto ours = [&] { return processes_mentioning(home.path().string()); };

  ConvStatus result;
  // Joined on every way out, an early one too.
  std::jthread worker([&] { result = convert_with_libreoffice(app, docx, "pdf", docs / "long.pdf", std::nullopt); });
  auto active = app.state<ActiveConversions>();
  // The version probe comes first, and on a busy machine it alone takes seconds.
  ASSERT_TRUE(within(120s, [&] { return !active->children(docx.string()).empty(); }));
  // The launcher has started soffice.bin: the cancel has to reach it too.
  EXPECT_TRUE(within(60s, [&] {
    for (const std::string& p : ours())
      if (p.find("soffice.bin") != std::string::npos) return true;
    return false;
  }));
  std::this_thread::sleep_for(300ms);
  auto cancelled = cancel_conversion(app, docx.string());
  worker.join();
  ASSERT_TRUE(cancelled.ok());
  EXPECT_TRUE(*cancelled);
  EXPECT_FALSE(result.ok());

  std::vector<std::string> left;
  EXPECT_TRUE(within(30s, [&] { return (left = ours()).empty(); })) << left.front();
  EXPECT_FALSE(fs::exists(docs / "long.pdf"));
}
