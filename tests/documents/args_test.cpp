#include <gtest/gtest.h>

#include <algorithm>

#include "converters/documents/documents.h"
#include "helpers.h"

namespace fs = std::filesystem;
using namespace pw;
using namespace pw::test;

namespace {

std::vector<std::string> args_for(const PandocOptions& o, const std::string& out = "/o/out.docx",
                                  std::optional<std::string> custom = std::nullopt) {
  auto r = build_args("/i/in.md", out, &o, custom);
  EXPECT_TRUE(r.ok()) << r.error().text();
  return r.ok() ? *r : std::vector<std::string>{};
}

// The arguments after input, "-o", output.
std::vector<std::string> tail(std::vector<std::string> v) { return {v.begin() + 3, v.end()}; }

// PATH holding only a folder with the given fake engines.
class FakePath {
 public:
  FakePath(const fs::path& folder, std::initializer_list<const char*> engines) {
    fs::create_directories(folder);
    for (auto e : engines) fake_tool(folder, e, "exit 0");
    const char* old = std::getenv("PATH");
    saved_ = old ? old : "";
    ::setenv("PATH", folder.c_str(), 1);
  }
  ~FakePath() { ::setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

}  // namespace

TEST(PandocArgs, OptionsMapAsDocumented) {
  struct Case {
    PandocOptions options;
    std::vector<std::string> expected;
  };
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
         o.standalone = true;
         o.citeproc = true;
         o.number_sections = true;
         o.page_orientation = "landscape";
       }),
       {"--standalone", "--citeproc", "--number-sections"}},
      {with([](auto& o) {
         o.standalone = false;
         o.font_size = std::nullopt;
       }),
       {}},
  };
  for (const auto& c : cases) EXPECT_EQ(tail(args_for(c.options)), c.expected);
  EXPECT_EQ(tail(*build_args("/i/in.md", "/o/out.docx", nullptr, "  --toc   --toc-depth=2 ")),
            (std::vector<std::string>{"--toc", "--toc-depth=2"}));
}

TEST(PandocArgs, PdfOutputNamesAnEngineBeforeTheFreeArguments) {
  TestHome home;
  FakePath path(home.path() / "bin", {"pdflatex", "xelatex"});
  const std::string bin = (home.path() / "bin").string();
  PandocOptions blank;
  blank.pdf_engine = "   ";
  EXPECT_EQ(tail(args_for(blank, "/o/Report.PDF", "  --toc   --toc-depth=2 ")),
            (std::vector<std::string>{"--pdf-engine=" + bin + "/pdflatex", "--toc", "--toc-depth=2"}));
  PandocOptions font;
  font.font_family = "serif";
  EXPECT_EQ(args_for(font, "/o/r.pdf").back(), "--pdf-engine=" + bin + "/xelatex");
  PandocOptions chosen;
  chosen.pdf_engine = " lualatex ";
  EXPECT_EQ(args_for(chosen, "/o/r.pdf").back(), "--pdf-engine=lualatex");
  EXPECT_TRUE(has_pandoc_pdf_engine(&chosen));
}

TEST(PandocArgs, FindsEnginesInOrderOnThePath) {
  TestHome home;
  {
    FakePath path(home.path() / "a", {"wkhtmltopdf", "xelatex"});
    EXPECT_EQ(find_pdf_engine(false), (home.path() / "a" / "xelatex").string());
    EXPECT_EQ(find_pdf_engine(true), (home.path() / "a" / "xelatex").string());
  }
  {
    // Not executable: not an engine.
    FakePath path(home.path() / "b", {});
    write_file(home.path() / "b" / "pdflatex", "");
    EXPECT_EQ(find_pdf_engine(false), std::nullopt);
    EXPECT_FALSE(has_pandoc_pdf_engine(nullptr));
    auto r = build_args("/i/in.md", "/o/x.pdf", nullptr, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "tool not found: pdflatex (or xelatex/wkhtmltopdf)");
  }
}

TEST(PandocArgs, RefusesArgumentsThatRunProgramsOrWriteElsewhere) {
  for (std::string bad : {"--filter=x", "--filter x", "-F x", "-Fx", "--lua-filter=a.lua", "-L a.lua", "-sL a.lua",
                          "-o /tmp/x", "-o/tmp/x", "--output=/tmp/x", "--out=/tmp/x", "--defaults=d.yaml", "-d d.yaml",
                          "--log=/tmp/log", "--pdf-engine-opt=-shell-escape", "--pdf-engine=/tmp/evil",
                          "--pdf-engine sh", "--pdf-eng=xelatex", "--extract-media=/tmp/m",
                          "--extract-media ../m", "+RTS -S/tmp/x -RTS"}) {
    auto r = build_args("/i/in.md", "/o/out.docx", nullptr, bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().kind(), ConversionError::Kind::Failed) << bad;
    EXPECT_NE(r.error().text().find("is not allowed"), std::string::npos) << r.error().text();
  }
  PandocOptions evil;
  evil.pdf_engine = "/tmp/x/run-me";
  EXPECT_FALSE(build_args("/i/in.md", "/o/out.pdf", &evil, std::nullopt).ok());
}

TEST(PandocArgs, KeepsHarmlessArgumentsAndPinsMediaBesideTheOutput) {
  EXPECT_EQ(tail(*build_args("/i/in.md", "/o/out.md", nullptr,
                             "-s --toc -N --extract-media=media --pdf-engine xelatex --wrap=none")),
            (std::vector<std::string>{"-s", "--toc", "-N", "--extract-media=/o/media", "--pdf-engine=xelatex",
                                      "--wrap=none"}));
}
