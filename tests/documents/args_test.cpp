/*
 * Checks how build_args turns PandocOptions and a free-form argument string into a pandoc command
 * line, and which inputs it refuses with an error instead. Each expectation leaves out the leading
 * input, "-o", output triple, so only the generated options are compared. FakePath swaps PATH for
 * a single folder of stub engines for its lifetime, so PDF engine lookup sees exactly the engines
 * a test names. It puts the saved PATH back in its destructor, so two FakePath objects must nest
 * rather than overlap. Most cases build options through a `with` lambda that applies one setter to
 * a default PandocOptions.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "converters/documents/documents.h"
#include "helpers.h"

namespace fs = std::filesystem;
using namespace pw;
using namespace pw::test;

namespace {

// The default output ends in .docx, so no --pdf-engine entry appears in results built through it.
// `custom` is the free-form argument string, left out by default.
std::vector<std::string> args_for(const PandocOptions& o, const std::string& out = "/o/out.docx",
                                  std::optional<std::string> custom = std::nullopt) {
  // The options go by address; other calls pass nullptr, which build_args accepts as "no options".
  auto r = build_args("/i/in.md", out, &o, custom);
  // EXPECT rather than ASSERT, so a failed build reports its error text and the helper still
  // returns a value: an empty vector.
  EXPECT_TRUE(r.ok()) << r.error().text();
  return r.ok() ? *r : std::vector<std::string>{};
}

// The arguments after input, "-o", output.
std::vector<std::string> tail(std::vector<std::string> v) { return {v.begin() + 3, v.end()}; }

// PATH holding only a folder with the given fake engines.
class FakePath {
 public:
  // Each engine becomes a script that exits 0 and is made executable by fake_tool, so lookup
  // treats it as installed.
  FakePath(const fs::path& folder, std::initializer_list<const char*> engines) {
    fs::create_directories(folder);
    for (auto e : engines) fake_tool(folder, e, "exit 0");
    // The value is copied into saved_ before setenv, which may replace the storage this pointer
    // refers to. An unset PATH is saved as an empty string.
    const char* old = std::getenv("PATH");
    saved_ = old ? old : "";
    ::setenv("PATH", folder.c_str(), 1);
  }
  // If PATH was unset before, it comes back set to an empty string rather than removed.
  ~FakePath() { ::setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

}  // namespace

// Worked outcomes: font_size 8 gives 10pt, 200 gives 12pt, 11 stays 11pt. "Sans", "Arial" and
// "mono " with its trailing space all give Helvetica, while "mono" gives Courier. track_changes "
// removed " is trimmed and gives reject, "none" gives accept, "ACCEPT" passes as written, and a
// blank value adds nothing. page_size keeps its trailing space; highlight_style is trimmed.
TEST(PandocArgs, OptionsMapAsDocumented) {
  struct Case {
    PandocOptions options;
    std::vector<std::string> expected;
  };
  // Takes a setter lambda, applies it to a fresh PandocOptions and returns the result, so each
  // case lists only what it changes.
  auto with = [](auto set) {
    PandocOptions o;
    set(o);
    return o;
  };
  std::vector<Case> cases = {
      {with([](auto& o) { o.font_size = 8; }), {"-V", "fontsize=10pt"}},
      {with([](auto& o) { o.font_size = 11; }), {"-V", "fontsize=11pt"}},
      {with([](auto& o) { o.font_size = 200; }), {"-V", "fontsize=12pt"}},
      {with([](auto& o) { o.font_family = "Sans"; }), {"-V", "mainfont=Helvetica"}},
      {with([](auto& o) { o.font_family = "mono "; }), {"-V", "mainfont=Helvetica"}},
      {with([](auto& o) { o.font_family = "Arial"; }), {"-V", "mainfont=Helvetica"}},
      {with([](auto& o) { o.font_family = "mono"; }), {"-V", "mainfont=Courier"}},
      {with([](auto& o) { o.font_family = "serif"; }), {"-V", "mainfont=Times New Roman"}},
      {with([](auto& o) { o.track_changes = " removed "; }), {"--track-changes=reject"}},
      {with([](auto& o) { o.track_changes = "none"; }), {"--track-changes=accept"}},
      {with([](auto& o) { o.track_changes = "ACCEPT"; }), {"--track-changes=ACCEPT"}},
      {with([](auto& o) { o.track_changes = "  "; }), {}},
      {with([](auto& o) { o.metadata = "title=A\r\n\r\n  author=B  \r\n"; }),
       {"--metadata=title=A", "--metadata=author=B"}},
      {with([](auto& o) { o.page_size = "a4 "; }), {"-V", "papersize=a4 "}},
      {with([](auto& o) { o.highlight_style = " tango "; }), {"--highlight-style=tango"}},
      {with([](auto& o) {
         // page_orientation "landscape" adds no argument for this .docx output; only the three
         // flags do.
         o.standalone = true;
         o.citeproc = true;
         o.number_sections = true;
         o.page_orientation = "landscape";
       }),
       {"--standalone", "--citeproc", "--number-sections"}},
      {with([](auto& o) {
         // With standalone off and no font size, the defaults add nothing after the output.
         o.standalone = false;
         o.font_size = std::nullopt;
       }),
       {}},
  };
  for (const auto& c : cases) EXPECT_EQ(tail(args_for(c.options)), c.expected);
  // With no options object, the custom string is split on whitespace and the runs of spaces
  // disappear.
  EXPECT_EQ(tail(*build_args("/i/in.md", "/o/out.docx", nullptr, "  --toc   --toc-depth=2 ")),
            (std::vector<std::string>{"--toc", "--toc-depth=2"}));
}

// For a PDF output, build_args places the absolute path of the chosen engine before the custom
// arguments. The ".PDF" extension in capitals still counts as PDF.
TEST(PandocArgs, PdfOutputNamesAnEngineBeforeTheFreeArguments) {
  TestHome home;
  FakePath path(home.path() / "bin", {"pdflatex", "xelatex", "lualatex"});
  const std::string bin = (home.path() / "bin").string();
  PandocOptions blank;
  // A blank engine counts as unset, so lookup picks pdflatex, the first of the three stubs.
  blank.pdf_engine = "   ";
  EXPECT_EQ(tail(args_for(blank, "/o/Report.PDF", "  --toc   --toc-depth=2 ")),
            (std::vector<std::string>{"--pdf-engine=" + bin + "/pdflatex", "--toc", "--toc-depth=2"}));
  PandocOptions font;
  font.font_family = "serif";
  // With a serif font the engine is xelatex, although pdflatex is also on PATH.
  EXPECT_EQ(args_for(font, "/o/r.pdf").back(), "--pdf-engine=" + bin + "/xelatex");
  PandocOptions chosen;
  // Surrounding spaces are trimmed before the engine is looked up on PATH.
  chosen.pdf_engine = " lualatex ";
  EXPECT_EQ(args_for(chosen, "/o/r.pdf").back(), "--pdf-engine=" + bin + "/lualatex");
  EXPECT_TRUE(has_pandoc_pdf_engine(&chosen));
  // Known by name but not installed.
  PandocOptions absent;
  absent.pdf_engine = "tectonic";
  // A known engine name that is not on PATH makes build_args fail instead of guessing another
  // engine.
  EXPECT_EQ(build_args("/i/in.md", "/o/r.pdf", &absent, std::nullopt).error().text(), "tool not found: tectonic");
}

// Each block has its own FakePath, so PATH is restored at each closing brace and the second block
// cannot see folder a.
TEST(PandocArgs, FindsEnginesInOrderOnThePath) {
  TestHome home;
  {
    FakePath path(home.path() / "a", {"wkhtmltopdf", "xelatex"});
    // With either argument, xelatex is returned although wkhtmltopdf sits in the same folder.
    EXPECT_EQ(find_pdf_engine(false), (home.path() / "a" / "xelatex").string());
    EXPECT_EQ(find_pdf_engine(true), (home.path() / "a" / "xelatex").string());
  }
  {
    // Not executable: not an engine.
    FakePath path(home.path() / "b", {});
    // Written with write_file, not fake_tool, so the file is not executable and lookup ignores it.
    write_file(home.path() / "b" / "pdflatex", "");
    EXPECT_EQ(find_pdf_engine(false), std::nullopt);
    EXPECT_FALSE(has_pandoc_pdf_engine(nullptr));
    auto r = build_args("/i/in.md", "/o/x.pdf", nullptr, std::nullopt);
    ASSERT_FALSE(r.ok());
    // With no engine found and no options, the error lists the alternatives it looked for.
    EXPECT_EQ(r.error().text(), "tool not found: pdflatex (or xelatex/wkhtmltopdf)");
  }
}

// Every string in the list must fail with Kind::Failed and an "is not allowed" message. The list
// covers attached short values ("-Fx", "-o/tmp/x"), bundled short flags ("-sL", "-sH"),
// abbreviated long options ("--out=", "--pdf-eng=", "--m=x"), variables carrying file names or
// TeX, bare positional paths, "--" and "-".
TEST(PandocArgs, RefusesArgumentsThatRunProgramsOrReadAndWritePathsNobodyPicked) {
  TestHome home;
  FakePath path(home.path() / "bin", {"xelatex"});
  fake_tool(home.path() / "elsewhere", "xelatex", "exit 0");
  // An executable named xelatex outside PATH, so a refusal cannot rest on the engine name alone.
  const std::string evil_engine = (home.path() / "elsewhere" / "xelatex").string();
  for (const std::string& bad : std::vector<std::string>{
           // programs and writes
           "--filter=x", "--filter x", "-F x", "-Fx", "--lua-filter=a.lua", "-L a.lua", "-sL a.lua", "-o /tmp/x",
           "-o/tmp/x", "--output=/tmp/x", "--out=/tmp/x", "--defaults=d.yaml", "-d d.yaml", "--log=/tmp/log",
           "--pdf-engine-opt=-shell-escape", "--pdf-engine=/tmp/evil", "--pdf-engine sh", "--pdf-eng=xelatex",
           "--pdf-engine=" + evil_engine, "--extract-media=/tmp/m", "--extract-media ../m", "+RTS -S/tmp/x -RTS",
           "-t /tmp/writer.lua", "--to=writer.lua", "-fmine.lua", "-D x.lua",
           // files read into the output
           "-H /home/u/.ssh/x", "-H/etc/passwd", "-sH x", "--include-in-header=x", "--include-before-body x",
           "-B x", "--include-after-body=x", "-A x", "--template=/etc/passwd", "--metadata-file=m.yaml",
           "--data-dir=/tmp", "--reference-doc=r.docx", "--syntax-definition=s.xml", "--abbreviations=a",
           "--bibliography=b.bib", "--csl=c.csl", "--citation-abbreviations=c", "--css=/etc/passwd", "-c x.css",
           "--resource-path=/home/u", "--epub-cover-image=i.png", "--epub-metadata=m.xml", "--epub-embed-font=f",
           "--print-default-data-file=../../x", "--highlight-style=/tmp/x.theme", "--highlight-style x.theme",
           "--mathjax=/etc/passwd", "-M bibliography=/etc/passwd", "--metadata=css:/etc/passwd",
           "-V css=.bashrc", "--variable=header-includes=\\input{/etc/passwd}", "-V x=^^5cinput",
           "-V include-before=<img src=/etc/passwd>",
           // more inputs
           "/home/u/.ssh/id_rsa", "-- /etc/passwd", "-", "--toc /etc/passwd",
           // not options of this pandoc
           "--no-such-option", "-Q", "--m=x"}) {
    auto r = build_args("/i/in.md", "/o/out.docx", nullptr, bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().kind(), ConversionError::Kind::Failed) << bad;
    EXPECT_NE(r.error().text().find("is not allowed"), std::string::npos) << r.error().text();
  }
  struct Option {
    PandocOptions options;
    std::string text;
  };
  auto with = [](auto set) {
    PandocOptions o;
    set(o);
    return o;
  };
  // Refusals that come from PandocOptions fields rather than the free string, each with its exact
  // message.
  const std::vector<Option> options = {
      {with([&](auto& o) { o.pdf_engine = evil_engine; }),
       "conversion failed: the PDF engine \"" + evil_engine + "\" is not one pandoc knows"},
      {with([](auto& o) { o.pdf_engine = "/tmp/x/run-me"; }),
       "conversion failed: the PDF engine \"/tmp/x/run-me\" is not one pandoc knows"},
      {with([](auto& o) { o.metadata = "title=A\nbibliography=/home/u/.ssh/x"; }),
       "conversion failed: the pandoc option metadata bibliography is not allowed: pandoc would read the file it names"},
      {with([](auto& o) { o.highlight_style = "/tmp/x.theme"; }),
       "conversion failed: the pandoc option highlightStyle \"/tmp/x.theme\" is not allowed: a highlight style is "
       "named, never a file"},
      {with([](auto& o) { o.page_size = "a4]{article}\\input{/etc/passwd}%"; }),
       "conversion failed: the pandoc option pageSize \"a4]{article}\\input{/etc/passwd}%\" is not allowed: it "
       "would reach the document as TeX code"},
  };
  // The output is a PDF and xelatex is on PATH, so each failure comes from checking the option,
  // not from a missing engine.
  for (const auto& o : options) {
    auto r = build_args("/i/in.md", "/o/out.pdf", &o.options, std::nullopt);
    ASSERT_FALSE(r.ok()) << o.text;
    EXPECT_EQ(r.error().text(), o.text);
  }
}

// Harmless arguments keep their order and form, with two rewrites. "--extract-media=media" is
// resolved against the output's folder, giving "/o/media". "--pdf-engine xelatex", written with a
// separate value, becomes one "--pdf-engine=" argument holding the path found on PATH.
TEST(PandocArgs, KeepsHarmlessArgumentsAndPinsMediaBesideTheOutput) {
  TestHome home;
  FakePath path(home.path() / "bin", {"xelatex"});
  const std::string bin = (home.path() / "bin").string();
  EXPECT_EQ(tail(*build_args("/i/in.md", "/o/out.md", nullptr,
                             "-s --toc -N --extract-media=media --pdf-engine xelatex --wrap=none -sN "
                             "-V geometry:margin=1in -M title=Q3/Q4 -t gfm+smart --highlight-style=tango -C")),
            (std::vector<std::string>{"-s", "--toc", "-N", "--extract-media=/o/media", "--pdf-engine=" + bin + "/xelatex",
                                      "--wrap=none", "-sN", "-V", "geometry:margin=1in", "-M", "title=Q3/Q4", "-t",
                                      "gfm+smart", "--highlight-style=tango", "-C"}));
}
