// File names that tools could read as more than a name: every engine route
// converts them and leaves nothing of its own behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "converters/detect.h"
#include "converters/pipeline/pipeline.h"
#include "core/process.h"
#include "core/workfiles.h"
#include "fixture.h"

using namespace pw;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using test::run_tool;

// Fixtures are made under a plain name and then given the hostile one.
struct Route {
  // engine is the name the result must report; in_ext is the fixture's extension and out_format
  // the one requested.
  std::string engine, in_ext, out_format;
  // Creates the fixture at the plain path it is given and returns whether that succeeded.
  std::function<bool(const fs::path& plain)> make;
  std::function<void(ConvertRequest&)> adjust = [](ConvertRequest&) {};
  // Initialised from engine, which is declared before it, so a route given no label is named after
  // its engine.
  std::string label = engine;  // the test's name, where one engine has two routes
};

// Builds the list of routes, with fixture makers that write their helper files under scratch.
std::vector<Route> routes(const fs::path& scratch) {
  auto png = [](const fs::path& p) {
    return run_tool("/usr/bin/convert", {"-size", "160x60", "xc:white", "-fill", "black", "-pointsize", "36",
                                         "-annotate", "+10+45", "Hello", p.string()});
  };
  auto md = [&](const fs::path& p) {
    test::write_file(p, "# Title\n\nSome words.\n");
    return true;
  };
  auto via_pandoc = [&](const std::string& ext) {
    // Writes a Markdown source in scratch and lets pandoc pick the output type from the path's
    // extension.
    return [&, ext](const fs::path& p) {
      fs::path src = scratch / "src.md";
      md(src);
      return run_tool("/usr/bin/pandoc", {src.string(), "-o", p.string()});
    };
  };
  // The sips and imagemagick routes share a PNG to JPEG conversion; only the crop in the second's
  // adjust differs, and the engine-name check expects that crop to choose ImageMagick.
  return {
      {"sips", "png", "jpg", png},
      {"imagemagick", "png", "jpg", png, [](ConvertRequest& r) { r.crop_x = r.crop_y = 0, r.crop_w = 40, r.crop_h = 30; }},
      {"tracer", "png", "svg", png},
      {"tesseract", "png", "txt", png},
      {"ffmpeg", "wav", "mp3",
       [](const fs::path& p) {
         return run_tool("/usr/bin/ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                             "sine=frequency=440:duration=1", p.string()});
       }},
      {"ghostscript", "pdf", "png",
       [&](const fs::path& p) {
         fs::path ps = scratch / "page.ps";
         test::write_file(ps, "%!PS\n/Helvetica findfont 24 scalefont setfont 72 700 moveto (Hello) show showpage\n");
         return run_tool("/usr/bin/gs", {"-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite",
                                         "-sOutputFile=" + p.string(), ps.string()});
       }},
      {"pandoc", "md", "html", md},
      {"textutil", "txt", "docx", [](const fs::path& p) { test::write_file(p, "Plain words.\n"); return true; }},
      {"textutil", "docx", "odt", via_pandoc("docx"), [](ConvertRequest&) {}, "textutil_office"},
      {"libreoffice", "docx", "pdf", via_pandoc("docx")},
      {"calibre", "epub", "mobi", via_pandoc("epub")},
      {"in_process", "zip", "tar",
       [&](const fs::path& p) {
         // Writes a.txt in scratch/z and runs zip inside that folder, so the archive holds the
         // bare name a.txt.
         test::write_file(scratch / "z" / "a.txt", "alpha");
         return run_tool("/usr/bin/zip", {"-q", p.string(), "a.txt"}, scratch / "z");
       }},
  };
}

// Collects full paths, at any depth below folder, of entries that work::is_work_name recognises;
// an empty list means no route left work files behind.
std::vector<std::string> work_names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(folder))
    if (work::is_work_name(e.path().filename().string())) out.push_back(e.path().string());
  return out;
}

// One test per engine route, so ctest runs them side by side.
struct Names : test::ConversionTest, ::testing::WithParamInterface<std::string> {};

}  // namespace

// Each pair is a subfolder and a stem: five stems that look like format codes, brackets, options,
// percent signs or wildcards, or hold bytes that are not valid UTF-8, in the route's own folder,
// and a plain stem in a folder whose name is not UTF-8.
TEST_P(Names, EveryEngineRouteTakesNamesLiterally) {
  // Hostile names, and a plain name in a folder whose name is not UTF-8.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"", "%d%s"}, {"", "frame[1]"}, {"", "caf\xe9 \xff"}, {"", "-dash"}, {"", "50% off*?"}, {"Gr\xfc\xdfe", "notes"}};
  const fs::path scratch = home.path() / "scratch";
  fs::create_directories(scratch);
  const auto all = routes(scratch);
  auto it = std::find_if(all.begin(), all.end(), [](const Route& r) { return r.label == GetParam(); });
  ASSERT_NE(it, all.end());
  const Route& route = *it;
  for (const auto& [sub, stem] : names) {
    // The trace goes through utf8_lossy because these names need not be valid UTF-8.
    SCOPED_TRACE(route.label + " " + text::utf8_lossy(sub + "/" + stem));
    const fs::path folder = dir / route.label / sub;
    fs::create_directories(folder);
    // The fixture is made under a plain name and renamed, so the maker tools never see the hostile
    // name; the remove makes sure make starts without a file in place.
    const fs::path plain = scratch / ("plain." + route.in_ext);
    fs::remove(plain);
    ASSERT_TRUE(route.make(plain));
    const fs::path input = folder / (stem + "." + route.in_ext);
    fs::rename(plain, input);

    ConvertRequest r;
    r.input_path = input.string();
    r.output_format = route.out_format;
    route.adjust(r);
    auto result = convert_blocking(app, r);
    // A missing tool skips this name rather than failing the test.
    if (!result && result.error().kind() == ConversionError::Kind::ToolNotFound) continue;
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(engine_name(result->engine), route.engine);
    // The output sits beside the input with the same stem, e.g. folder/-dash.png gives
    // folder/-dash.jpg.
    EXPECT_EQ(result->output_path, (folder / (stem + "." + route.out_format)).string());
    // The output's format is read from its content, not assumed from its extension.
    auto made = detect_format_at(result->output_path, result->output_path);
    EXPECT_TRUE(made && *made == route.out_format) << (made ? *made : made.error());
    EXPECT_EQ(work_names_in(folder), std::vector<std::string>{});
  }
}

// Each label becomes its own test, named by the label itself, so labels must be valid parts of a
// gtest name; the list must match the labels routes() gives, or the find in the test fails.
INSTANTIATE_TEST_SUITE_P(EngineRoutes, Names,
                         ::testing::Values("sips", "imagemagick", "tracer", "tesseract", "ffmpeg", "ghostscript",
                                           "pandoc", "textutil", "textutil_office", "libreoffice", "calibre", "in_process"),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });
