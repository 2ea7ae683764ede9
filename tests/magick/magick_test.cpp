// The ImageMagick converter: its argument list, the SVG sizing, the option
// screening, the policy file, and real conversions through tools/magick.
#include <gtest/gtest.h>
#include <unistd.h>

#include "converters/magick/magick.h"
#include "converters/runner/runner.h"
#include "core/paths.h"
#include "core/process.h"
#include "fixtures.h"
#include "loopback.h"
#include "recording_app.h"

using namespace pw;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

namespace {

const Args kLimits = {"-limit", "memory", "1GiB", "-limit", "map",    "2GiB", "-limit",
                      "disk",   "4GiB",   "-limit", "width", "30000", "-limit", "height",
                      "30000",  "-limit", "area",   "1GP",   "-limit", "time", "300"};

Args with_limits(Args rest) {
  Args a = kLimits;
  a.insert(a.end(), rest.begin(), rest.end());
  return a;
}

struct Opts {
  std::optional<std::uint32_t> quality, width, height;
  std::optional<std::string> filters, custom;
  std::optional<std::uint32_t> cx, cy, cw, ch, rotate;
  std::optional<bool> fh, fv;
  std::optional<PdfImageOptions> pdf;
  std::optional<fs::path> overlay;
  std::uint32_t left = 0, top = 0;
  MagickOptions record() const {
    return {quality, width, height, filters, custom, cx, cy, cw, ch, rotate, fh, fv, pdf, overlay, left, top};
  }
};

ConvResult<Args> args_for(const fs::path& in, const Opts& o, const fs::path& out = "/o/out.png") {
  return build_magick_args(in, out, o.record());
}

std::string failure(const ConvResult<Args>& r) { return r.ok() ? std::string("(ok)") : r.error().detail(); }

}  // namespace

TEST(MagickArgs, OrderOfEverything) {
  Opts o;
  o.quality = 80;
  o.width = 800;
  o.filters = "  -blur   0x2  -modulate 110 ";
  o.custom = "-strip";
  o.cx = 1, o.cy = 2, o.cw = 30, o.ch = 40, o.rotate = 90, o.fh = true, o.fv = true;
  auto r = args_for("/i/a.png", o);
  ASSERT_TRUE(r.ok()) << failure(r);
  EXPECT_EQ(*r, with_limits({"PNG:/i/a.png", "-auto-orient", "-crop", "30x40+1+2", "+repage", "-rotate", "90", "-flop", "-flip",
                             "-quality", "80", "-resize", "800x", "-blur", "0x2", "-modulate", "110", "-strip",
                             "/o/out.png"}));
  o.overlay = "/t/marks.png", o.left = 3, o.top = 4;
  EXPECT_EQ(*args_for("/i/a.png", o),
            with_limits({"PNG:/i/a.png", "-auto-orient", "-crop", "30x40+1+2", "+repage", "-rotate", "90", "-flop", "-flip",
                         "PNG:/t/marks.png", "-geometry", "+3+4", "-composite", "-quality", "80", "-resize", "800x",
                         "-blur", "0x2", "-modulate", "110", "-strip", "/o/out.png"}));
  Opts h;
  h.height = 600;
  h.cw = 5;  // one crop value missing: no crop
  h.rotate = 0;
  EXPECT_EQ(*args_for("/i/a.png", h), with_limits({"PNG:/i/a.png", "-auto-orient", "-resize", "x600", "/o/out.png"}));
}

TEST(MagickArgs, DimensionLimit) {
  Opts ok;
  ok.width = 30000;
  ok.cx = 0, ok.cy = 0, ok.cw = 30000, ok.ch = 30000;
  EXPECT_TRUE(args_for("/i/a.png", ok).ok());
  Opts w, ch;
  w.width = 30001;
  ch.cx = 0, ch.cy = 0, ch.cw = 10, ch.ch = 40000;
  EXPECT_EQ(failure(args_for("/i/a.png", w)), "requested dimension 30001 exceeds the 30000px limit");
  EXPECT_EQ(failure(args_for("/i/a.png", ch)), "requested dimension 40000 exceeds the 30000px limit");
}

TEST(MagickArgs, PdfOptions) {
  struct Case {
    std::optional<PdfImageOptions> pdf;
    Args expect;  // after the limits; empty means a failure with `error`
    std::string error;
  };
  auto page = [](std::string s) { PdfImageOptions p; p.page_selection = s; return p; };
  PdfImageOptions full;
  full.density = 150;
  full.compression = 60;
  full.resize_dimensions = " 1024 x 768 ";
  full.color_space = "Gray";
  full.alpha_handling = "background";
  full.flatten = true;
  PdfImageOptions remove_cap;
  remove_cap.alpha_handling = "Remove";
  PdfImageOptions upper_x;
  upper_x.resize_dimensions = "1024X768";
  PdfImageOptions no_h;
  no_h.resize_dimensions = "1024x";
  const std::string ranges = "PDF page ranges are not supported for single-file export. Choose one page number.";
  const std::string invalid = "Invalid PDF page selection. Use a single page number such as 1.";
  std::vector<Case> cases = {
      {std::nullopt, {"-density", "300", "/i/d.pdf[0]", "/o/out.png"}, ""},
      {page(" 3 "), {"-density", "300", "/i/d.pdf[2]", "/o/out.png"}, ""},
      {page("+3"), {"-density", "300", "/i/d.pdf[2]", "/o/out.png"}, ""},
      {page("   "), {"-density", "300", "/i/d.pdf[0]", "/o/out.png"}, ""},
      {page("0"), {}, "PDF page number must be 1 or greater"},
      {page("2-4"), {}, ranges},
      {page("-1"), {}, ranges},
      {page("1,3"), {}, invalid},
      {page("abc"), {}, invalid},
      {full,
       {"-density", "150", "/i/d.pdf[0]", "-quality", "60", "-resize", "1024x768", "-colorspace", "Gray",
        "-background", "white", "-alpha", "background", "-background", "white", "-flatten", "/o/out.png"},
       ""},
      {remove_cap, {"-density", "300", "/i/d.pdf[0]", "-quality", "90", "/o/out.png"}, ""},
      {upper_x, {}, "Invalid resize dimensions. Use WIDTHxHEIGHT, for example 1024x768."},
      {no_h, {}, "Invalid resize dimensions. Use WIDTHxHEIGHT with numeric values."},
  };
  for (auto& c : cases) {
    Opts o;
    o.pdf = c.pdf;
    o.width = 500;  // never used for a PDF
    if (c.pdf == remove_cap) o.quality = 90;
    auto r = args_for("/i/d.pdf", o);
    if (c.expect.empty()) {
      EXPECT_EQ(failure(r), c.error);
    } else {
      ASSERT_TRUE(r.ok()) << failure(r);
      EXPECT_EQ(*r, with_limits(c.expect));
    }
  }
  // The options are ignored for other inputs; PSD reads its flattened layer.
  Opts o;
  o.pdf = page("0");
  EXPECT_EQ(*args_for("/i/a.PSD", o), with_limits({"PSD:/i/a.PSD[0]", "-depth", "8", "-auto-orient", "/o/out.png"}));
  EXPECT_EQ(*args_for("/i/a.eps", {}), with_limits({"-density", "300", "/i/a.eps", "/o/out.png"}));
}

TEST(MagickSvg, Density) {
  test::TestHome home;
  struct Case {
    std::string tag;
    std::uint32_t density;
  };
  std::vector<Case> cases = {
      {R"(<svg width="100" height="50">)", 1966},
      {R"(<svg width="10cm" height="5cm">)", 1200},
      {R"(<svg viewBox="0 0 24 24">)", 8192},
      {R"(<svg viewBox="0,0,10,10">)", 9600},
      {R"(<svg viewBox="0 0 24">)", 2048},
      {R"(<html>)", 2048},
      {R"(<svg width="0" height="0">)", 1200},
      {R"(<SVG WIDTH='100' HEIGHT='50'>)", 1966},
      // "stroke-width" is not "width": the viewBox decides.
      {R"(<svg stroke-width="2" stroke-height="1" viewBox="0 0 24 24">)", 8192},
      {R"(<svg width="50%" height="50%" viewBox="0 0 24 24">)", 8192},
  };
  for (auto& c : cases) {
    auto p = test::write_file(home.path() / "a.svg", "<?xml version=\"1.0\"?>\n" + c.tag + "</svg>");
    EXPECT_EQ(svg_density(svg_intrinsic_long_edge_px(p)), c.density) << c.tag;
  }
  EXPECT_FALSE(svg_intrinsic_long_edge_px(home.path() / "missing.svg"));
  auto r = args_for(home.path() / "a.svg", {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)[21], "-density");
  EXPECT_EQ((*r)[23], "-background");
  EXPECT_EQ((*r)[24], "none");
}

TEST(MagickSvg, LengthsAndAttributes) {
  EXPECT_EQ(parse_length_px(" 12 "), 12.0);
  EXPECT_EQ(parse_length_px("3in"), 288.0);
  EXPECT_EQ(parse_length_px("1.5 pc"), 24.0);
  EXPECT_DOUBLE_EQ(*parse_length_px("25.4mm"), 96.0);
  EXPECT_FALSE(parse_length_px("2em"));
  EXPECT_FALSE(parse_length_px("10PX"));
  EXPECT_FALSE(parse_length_px("px"));
  EXPECT_EQ(find_attr(R"(<svg viewbox="0 0 1 1")", "viewBox"), "0 0 1 1");
  EXPECT_EQ(find_attr(R"(<svg stroke-width="9" width = "4">)", "width"), std::nullopt);  // "=" must follow
  EXPECT_EQ(find_attr(R"(<svg stroke-width="9" width="4">)", "width"), "4");
  EXPECT_EQ(find_attr(R"(<svg stroke-width="9">)", "width"), std::nullopt);
  EXPECT_EQ(find_attr(R"(<svg width=4>)", "width"), std::nullopt);
  EXPECT_EQ(find_attr(R"(<svg width="4)", "width"), std::nullopt);
  EXPECT_EQ(find_attr("<svg\n\twidth='A b'>", "WIDTH"), "A b");
}

TEST(MagickArgs, FreeFormOptionsAreScreened) {
  for (std::string ok : {"-blur 0x2", "-modulate 110,90", "-resize 50%", "-define jpeg:extent=100kb",
                         "-fill #ff0000 -colorize 20", "-sampling-factor 4:2:0", "-resize 10000@"}) {
    EXPECT_EQ(unsafe_magick_option(ok), std::nullopt) << ok;
  }
  for (std::string bad : {"-write /tmp/x.png", "+write x", "@/etc/passwd", "-annotate 0 @secret",
                          "text:/etc/passwd", "msl:evil", "ephemeral:x", "|ls", "-profile icc",
                          "photo.png", "-script x", "-define registry:temporary-path=/tmp", "-read x",
                          "-font ../f", "*.jpg", "-append priv?te", "[a-z]*", "x.png[0]", "a@b",
                          "-annotate 0 x@", "@"}) {
    EXPECT_TRUE(unsafe_magick_option(bad).has_value()) << bad;
  }
  Opts o;
  o.custom = "-write /tmp/stolen.png";
  EXPECT_EQ(failure(args_for("/i/a.png", o)), "Image options may not name files, formats or programs: -write");
}

TEST(MagickMessages, Delegates) {
  EXPECT_EQ(magick_delegate_message("heic"),
            "Converting HEIC files requires libheif. Install libheif and try again.");
  EXPECT_EQ(magick_delegate_message("eps"),
            "Converting EPS files requires Ghostscript. Install Ghostscript and try again.");
  EXPECT_EQ(magick_delegate_message("Wmf"), "Converting WMF files requires libwmf. Install libwmf and try again.");
  EXPECT_EQ(magick_delegate_message(""),
            "Converting unknown files requires additional software. Check ImageMagick delegates.");
  EXPECT_EQ(magick_delegate_message("xyz"),
            "Converting XYZ files requires additional software. Check ImageMagick delegates.");
}

TEST(MagickPolicy, FileIsWrittenFreshPerProcess) {
  test::TestHome home;
  EXPECT_EQ(magick_policy_xml().size(), 843u);
  auto dir = ensure_magick_policy_dir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->filename(), "plexiwander-magick");
  EXPECT_EQ(test::read_file(*dir / "policy.xml"), std::string(magick_policy_xml()));
  // Later calls of the same process keep what is there.
  test::write_file(*dir / "policy.xml", "<policymap/>\n");
  EXPECT_EQ(ensure_magick_policy_dir(), dir);
  EXPECT_EQ(test::read_file(*dir / "policy.xml"), "<policymap/>\n");
}

namespace {

struct Magick : ::testing::Test {
  test::TestHome home;
  test::RecordingApp app{home.path()};
  std::shared_ptr<ActiveConversions> active = std::make_shared<ActiveConversions>();
  void SetUp() override {
    ASSERT_TRUE(fs::exists(fs::path(PW_BINARY_DIR) / "engines" / "magick")) << "build tool_magick first";
    app.states().manage(active);
  }
  // convert-im6 run directly to make fixtures and read results.
  static std::string im(Args a) {
    auto r = run_capture(Command("/usr/bin/convert-im6.q16", std::move(a)));
    EXPECT_TRUE(r.ok() && r->status.success()) << (r.ok() ? r->err : r.error());
    return r.ok() ? r->out : std::string();
  }
  static std::string info(const fs::path& p, const std::string& fmt) { return im({p.string(), "-format", fmt, "info:"}); }
  // "W x H" of a PDF's first page in points, as pdfinfo writes it.
  static std::string page_size(const fs::path& pdf) {
    auto r = run_capture(Command("/usr/bin/pdfinfo", {pdf.string()}));
    EXPECT_TRUE(r.ok() && r->status.success());
    if (!r.ok()) return {};
    const auto at = r->out.find("Page size:");
    if (at == std::string::npos) return r->out;
    const auto from = r->out.find_first_not_of(' ', at + 10);
    return r->out.substr(from, r->out.find(" pts", from) - from);
  }
  ConvResult<std::string> convert(const fs::path& in, const fs::path& out, Opts o = {}) {
    return convert_with_magick(app, in, out, o.record());
  }
};

}  // namespace

TEST_F(Magick, SvgAtItsDensity) {
  auto in = test::write_file(home.path() / "a.svg",
                             R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50" stroke-width="4">)"
                             R"(<rect width="100" height="50" fill="#00ff00"/></svg>)");
  auto out = home.path() / "a.png";
  auto r = convert(in, out);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, out.string());
  EXPECT_EQ(info(out, "%wx%h"), "2048x1024");
  EXPECT_TRUE(active->idle());
}

// A PDF page has the drawing's own size (a CSS pixel is 3/4 point), whatever
// density it is drawn at; an A4 drawing drawn as pixels at that density
// failed for want of memory, and smaller ones came out 12.5 times too big.
TEST_F(Magick, SvgToPdfKeepsTheDrawingsSize) {
  struct Case {
    std::string name, tag;
    Opts opts;
    std::string page;
  };
  Opts turned;
  turned.rotate = 90;
  const std::vector<Case> cases = {
      {"a4", R"(width="210mm" height="297mm" viewBox="0 0 210 297")", {}, "595.276 x 841.89"},
      {"letter", R"(width="8.5in" height="11in")", {}, "612 x 792"},
      {"pixels", R"(width="400" height="200")", {}, "300 x 150"},
      {"viewbox", R"(viewBox="0 0 300 150")", {}, "225 x 112.5"},
      {"percent", R"(width="100%" height="100%" viewBox="0 0 640 480")", {}, "480 x 360"},
      {"turned", R"(width="400" height="200")", turned, "150 x 300"},  // drawn as pixels for the turn
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = test::write_file(home.path() / (c.name + ".svg"),
                               R"(<svg xmlns="http://www.w3.org/2000/svg" )" + c.tag +
                                   R"(><rect x="1" y="1" width="20" height="10" fill="#2080c0"/></svg>)");
    auto out = home.path() / (c.name + ".pdf");
    auto r = convert(in, out, c.opts);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(page_size(out), c.page);
  }
}

// PostScript drawn as pixels for a PDF or EPS keeps its page's size (it came
// out at the drawing density's pixels in points, 300/72 times too big).
TEST_F(Magick, PostScriptToPdfAndEpsKeepsItsPageSize) {
  auto eps = test::write_file(home.path() / "card.eps",
                              "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 144 72\n"
                              "0 0 1 setrgbcolor 0 0 144 72 rectfill showpage\n");
  auto ps = test::write_file(home.path() / "page.ps",
                             "%!PS\n<</PageSize [216 144]>> setpagedevice 1 0 0 setrgbcolor 0 0 216 144 rectfill showpage\n");
  for (const auto& [in, size] : {std::pair{eps, std::string("144 x 72")}, std::pair{ps, std::string("216 x 144")}}) {
    SCOPED_TRACE(in.filename().string());
    auto pdf = home.path() / (in.stem().string() + ".pdf");
    ASSERT_TRUE(convert(in, pdf).ok());
    EXPECT_EQ(page_size(pdf), size);
    auto again = home.path() / (in.stem().string() + "-again.eps");
    ASSERT_TRUE(convert(in, again).ok());
    const std::string box = test::read_file(again);
    EXPECT_NE(box.find("%%BoundingBox: 0 0 " + size.substr(0, size.find(' ')) + " " + size.substr(size.rfind(' ') + 1)),
              std::string::npos)
        << box.substr(0, 300);
  }
}

// A filled shape under a stroked copy, both through <use> and currentColor:
// ImageMagick's own SVG reader outlines it black and ignores currentColor.
TEST_F(Magick, SvgDrawnAsInABrowser) {
  auto in = test::write_file(
      home.path() / "shape.svg",
      R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 40 20" )"
      R"(width="40" height="20" color="#2080c0"><defs><path id="p" d="M10 5h20v10h-20z"/></defs>)"
      R"(<use xlink:href="#p" fill="currentColor"/><use href="#p" fill="none" stroke="currentColor"/></svg>)");
  // Inside the shape, on its stroke, outside it; WebP and JPEG round a little.
  const std::string shape =
      "abs(p{1024,512}.r*255-32)<4 && abs(p{1024,512}.g*255-128)<4 && abs(p{1024,512}.b*255-192)<4 && "
      "abs(p{512,512}.r*255-32)<4 && abs(p{512,512}.g*255-128)<4 && abs(p{512,512}.b*255-192)<4";
  for (auto [name, outside] : {std::pair{"shape.png", "p{100,100}.a==0"}, std::pair{"shape.webp", "p{100,100}.a==0"},
                               std::pair{"shape.jpg", "p{100,100}.r>0.98 && p{100,100}.b>0.98"}}) {
    auto out = home.path() / name;
    auto r = convert(in, out);
    ASSERT_TRUE(r.ok()) << name << ": " << r.error().text();
    // 40x20 drawn 2048 wide: one user unit is 51.2 pixels.
    EXPECT_EQ(info(out, "%[fx:" + shape + " && " + outside + "]"), "1")
        << name << ": " << info(out, "%[pixel:p{1024,512}] %[pixel:p{512,512}] %[pixel:p{100,100}]");
  }
}

// A hostile SVG reaches no file outside its folder and no network; a
// picture beside it still shows, so the probe can tell.
TEST_F(Magick, SvgReferencesStayInTheFolder) {
  fs::create_directories(home.path() / "art");
  im({"-size", "4x4", "xc:#ff0000", (home.path() / "secret.png").string()});
  im({"-size", "4x4", "xc:#00ff00", (home.path() / "art" / "beside.png").string()});
  test::LoopbackListener listener;
  ASSERT_TRUE(listener.listening());
  const std::string url = listener.url("/x.png");
  const std::string secret = (home.path() / "secret.png").string();
  auto in = test::write_file(
      home.path() / "art" / "hostile.svg",
      R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="40" height="10">)"
      R"(<image xlink:href="file://)" + secret + R"(" width="10" height="10"/>)"
      R"(<image xlink:href="../secret.png" x="10" width="10" height="10"/>)"
      R"(<image href=")" + url + R"(" x="20" width="10" height="10"/>)"
      R"(<image href="beside.png" x="30" width="10" height="10"/></svg>)");
  auto out = home.path() / "hostile.png";
  auto r = convert(in, out);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(info(out, "%[pixel:p{100,100}] %[pixel:p{600,100}] %[pixel:p{1100,100}] %[pixel:p{1700,100}]"),
            "srgba(0,0,0,0) srgba(0,0,0,0) srgba(0,0,0,0) srgba(0,255,0,1)");
  // The conversion is over: a connection would be waiting by now.
  EXPECT_FALSE(listener.connected());
}

// The reader is chosen by the format the input was taken for, never by
// what the content claims: SVG or MVG text under a raster name is refused,
// not drawn by ImageMagick's own vector readers (which open other files).
TEST_F(Magick, VectorTextUnderARasterNameIsNotDrawn) {
  im({"-size", "4x4", "xc:#ff0000", (home.path() / "secret.png").string()});
  const std::string secret = (home.path() / "secret.png").string();
  const std::pair<const char*, std::string> cases[] = {
      {"shape.tga", R"(<svg xmlns="http://www.w3.org/2000/svg" width="30" height="10"><image href=")" + secret +
                        R"(" width="30" height="10"/></svg>)"},
      {"shape.xcf", "push graphic-context\nviewbox 0 0 30 10\nimage over 0,0 30,10 '" + secret + "'\npop graphic-context\n"},
      {"shape.wmf", "push graphic-context\nviewbox 0 0 30 10\nfill red\nrectangle 0 0 30 10\npop graphic-context\n"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    auto in = test::write_file(home.path() / name, text);
    auto out = home.path() / (std::string(name) + ".png");
    EXPECT_FALSE(convert(in, out).ok());
    EXPECT_FALSE(fs::exists(out));
  }
}

// Called with an SVG under a coder's name or gzipped, the stand-in still
// draws it with librsvg (ImageMagick's own reader paints currentColor white).
TEST_F(Magick, StandInDrawsEveryNamedSvgWithLibrsvg) {
  const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="30" height="10" color="#0000ff">)"
                          R"(<rect width="30" height="10" fill="currentColor"/></svg>)";
  auto plain = test::write_file(home.path() / "a.svg", svg);
  auto zipped = test::write_file(home.path() / "b.svg", svg).string() + ".gz";
  ASSERT_TRUE(run_capture(Command("gzip", {(home.path() / "b.svg").string()})).ok());
  auto policy = ensure_magick_policy_dir();
  ASSERT_TRUE(policy);
  const fs::path standin = fs::path(PW_BINARY_DIR) / "engines" / "magick";
  for (const std::string& arg : {"svg:" + plain.string(), "MSVG:" + plain.string(), "svgz:" + plain.string(), zipped}) {
    SCOPED_TRACE(arg);
    auto out = home.path() / "named.png";
    Command cmd(standin.string(), {arg, out.string()});
    cmd.setenv("MAGICK_CONFIGURE_PATH", policy->string());
    auto r = run_capture(cmd);
    ASSERT_TRUE(r.ok() && r->status.success()) << (r.ok() ? r->err : r.error());
    EXPECT_EQ(info(out, "%wx%h %[pixel:p{5,5}]"), "30x10 srgb(0,0,255)");
  }
}

TEST_F(Magick, PostScriptFamily) {
  auto eps = test::write_file(home.path() / "a.eps",
                              "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 72 36\n"
                              "1 0 0 setrgbcolor 0 0 72 36 rectfill showpage\n");
  ASSERT_TRUE(convert(eps, home.path() / "eps.png").ok());
  EXPECT_EQ(info(home.path() / "eps.png", "%wx%h %[pixel:p{10,10}]"), "300x150 srgb(255,0,0)");

  // A two-page PDF made with Ghostscript: red, then blue; page 2 asked for.
  auto pdf = home.path() / "two.pdf";
  auto gs = run_capture(Command("/usr/bin/gs", {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                                                "-sOutputFile=" + pdf.string(), "-c",
                                                "<</PageSize [72 72]>> setpagedevice 1 0 0 setrgbcolor 0 0 72 72 "
                                                "rectfill showpage 0 0 1 setrgbcolor 0 0 72 72 rectfill showpage"}));
  ASSERT_TRUE(gs.ok() && gs->status.success());
  Opts o;
  o.pdf = PdfImageOptions{};
  o.pdf->page_selection = "2";
  o.pdf->density = 144;
  ASSERT_TRUE(convert(pdf, home.path() / "page2.png", o).ok());
  EXPECT_EQ(info(home.path() / "page2.png", "%wx%h %[pixel:p{5,5}]"), "144x144 srgb(0,0,255)");
  o.pdf->page_selection = "9";
  auto missing = convert(pdf, home.path() / "page9.png", o);
  EXPECT_FALSE(missing.ok());
}

TEST_F(Magick, PsdAndIco) {
  auto psd = home.path() / "a.psd";
  im({"-size", "40x20", "xc:#0000ff", psd.string()});
  ASSERT_TRUE(convert(psd, home.path() / "psd.png").ok());
  EXPECT_EQ(info(home.path() / "psd.png", "%wx%h %[pixel:p{1,1}]"), "40x20 srgb(0,0,255)");

  auto png = home.path() / "icon.png";
  im({"-size", "64x64", "xc:#ff8000", png.string()});
  Opts o;
  o.width = 32;
  o.height = 32;
  ASSERT_TRUE(convert(png, home.path() / "icon.ico", o).ok());
  EXPECT_EQ(info(home.path() / "icon.ico", "%m %wx%h"), "ICO 32x32");
}

// This ImageMagick has no JPEG XL coder; the stand-in hands such pictures
// to our sips to decode, whatever they become.
TEST_F(Magick, JpegXlInputsAreDecodedBySips) {
  auto png = home.path() / "source.png";
  im({"-size", "40x20", "xc:#0000ff", "-fill", "#ff0000", "-draw", "rectangle 0,0 39,9", png.string()});
  auto jxl = home.path() / "picture.jxl";
  auto made = run_capture(Command((fs::path(PW_BINARY_DIR) / "engines" / "sips").string(),
                                  {"-s", "format", "jxl", "-s", "formatOptions", "100", png.string(), "--out", jxl.string()}));
  ASSERT_TRUE(made.ok() && made->status.success()) << (made.ok() ? made->err : made.error());
  for (const char* ext : {"png", "tga", "psd"}) {
    SCOPED_TRACE(ext);
    auto out = home.path() / (std::string("picture.") + ext);
    auto r = convert(jxl, out);
    ASSERT_TRUE(r.ok()) << r.error().text();
    // Red on top, blue below (the encoding is lossy by a step).
    EXPECT_EQ(im({out.string() + "[0]", "-format",
                  "%wx%h %[fx:p{2,2}.r>0.9&&p{2,2}.b<0.1] %[fx:p{2,17}.b>0.9&&p{2,17}.r<0.1]", "info:"}),
              "40x20 1 1");
  }
}

TEST_F(Magick, CropRotateFlipByPixels) {
  // 40x20: left half red, right half blue, top-left 4x4 green corner.
  auto in = home.path() / "in.png";
  im({"-size", "40x20", "xc:red", "-fill", "blue", "-draw", "rectangle 20,0 39,19", "-fill", "lime", "-draw",
      "rectangle 0,0 3,3", in.string()});
  // Crop the left 30x20 (green corner, red, a strip of blue), rotate 90 (the
  // green corner moves to the top right), flop (back to the top left), flip
  // (to the bottom left).
  Opts o;
  o.cx = 0, o.cy = 0, o.cw = 30, o.ch = 20, o.rotate = 90, o.fh = true, o.fv = true;
  auto out = home.path() / "out.png";
  auto r = convert(in, out, o);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(info(out, "%wx%h"), "20x30");
  EXPECT_EQ(info(out, "%[pixel:p{1,28}]"), "srgb(0,255,0)");
  EXPECT_EQ(info(out, "%[pixel:p{18,28}]"), "srgb(255,0,0)");
  EXPECT_EQ(info(out, "%[pixel:p{10,1}]"), "srgb(0,0,255)");
}

// Marks land where the page drew them on the turned picture, blended over
// it, and are sized with it; a marks file whose name ImageMagick would read
// as a frame number still reaches it.
TEST_F(Magick, MarksAreDrawnOnTheTurnedPictureBeforeItIsResized) {
  auto in = home.path() / "in.png";
  im({"-size", "40x20", "xc:red", "-fill", "blue", "-draw", "rectangle 20,0 39,19", in.string()});
  // 12x12: an opaque lime left half, a half-transparent white right half.
  auto marks = home.path() / "marks[0].png";
  im({"-size", "12x12", "xc:none", "-fill", "lime", "-draw", "rectangle 0,0 5,11", "-fill", "#ffffff80", "-draw",
      "rectangle 6,0 11,11", "PNG32:" + marks.string()});
  Opts o;
  o.rotate = 90, o.overlay = marks, o.left = 2, o.top = 24, o.width = 40;
  auto out = home.path() / "out.png";
  auto r = convert(in, out, o);
  ASSERT_TRUE(r.ok()) << r.error().text();
  // Turned right the picture stands 20x40, red above blue, then twice that size.
  EXPECT_EQ(info(out, "%wx%h"), "40x80");
  EXPECT_EQ(info(out, "%[pixel:p{9,59}]"), "srgb(0,255,0)");
  EXPECT_EQ(info(out, "%[fx:int(255*p{21,59}.r+.5)] %[fx:int(255*p{21,59}.g+.5)] %[fx:int(255*p{21,59}.b+.5)]"),
            "128 128 255");
  EXPECT_EQ(info(out, "%[pixel:p{30,20}]"), "srgb(255,0,0)");
  EXPECT_EQ(info(out, "%[pixel:p{36,76}]"), "srgb(0,0,255)");
}

// A phone photo stored turned (orientation 6) is cropped as it shows: the
// 40x20 stored picture, red on the left and blue on the right, shows 20x40
// with red on top, so its bottom half is blue.
TEST_F(Magick, PhotosStoredTurnedAreCroppedAsTheyShow) {
  auto in = home.path() / "phone.jpg";
  im({"-size", "40x20", "xc:red", "-fill", "blue", "-draw", "rectangle 20,0 39,19", "-quality", "95", in.string()});
  if (!find_on_path("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  auto set = run_capture(Command("exiftool", {"-q", "-overwrite_original", "-Orientation#=6", in.string()}));
  ASSERT_TRUE(set.ok() && set->status.success());
  for (const std::string ext : {"tga", "png"}) {
    SCOPED_TRACE(ext);
    Opts o;
    o.cx = 0, o.cy = 20, o.cw = 20, o.ch = 20;
    auto out = home.path() / ("bottom." + ext);
    ASSERT_TRUE(convert(in, out, o).ok());
    EXPECT_EQ(info(out, "%wx%h"), "20x20");
    EXPECT_EQ(info(out, "%[fx:p{10,10}.b>0.8 && p{10,10}.r<0.2]"), "1");
  }
  auto whole = home.path() / "whole.tga";
  ASSERT_TRUE(convert(in, whole).ok());
  EXPECT_EQ(info(whole, "%wx%h"), "20x40");
}

TEST_F(Magick, Failures) {
  auto in = home.path() / "in.png";
  im({"-size", "8x8", "xc:red", in.string()});
  Opts big;
  big.width = 30001;
  auto r = convert(in, home.path() / "o.png", big);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "conversion failed: requested dimension 30001 exceeds the 30000px limit");
  EXPECT_FALSE(fs::exists(home.path() / "o.png"));

  auto none = convert(home.path() / "nope.png", home.path() / "o.png");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().kind(), ConversionError::Kind::InputNotFound);

  // Bytes no coder knows: a delegate failure named after the extension.
  auto odd = test::write_file(home.path() / "thing.xyz", "not an image at all");
  auto d = convert(odd, home.path() / "o.png");
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().detail(), "Converting XYZ files requires additional software. Check ImageMagick delegates.");

  // The policy refuses the output's coder, not the PNG it reads: the text
  // names the refused format.
  auto ps = convert(in, home.path() / "o.ps");
  ASSERT_FALSE(ps.ok());
  EXPECT_EQ(ps.error().detail(), "This system's ImageMagick security policy does not allow the PS format.");

  // A camera RAW file sips cannot decode: sips's error, no work folder left.
  auto raw = test::write_file(home.path() / "shot.CR2", "garbage");
  auto rr = convert(raw, home.path() / "o.png");
  ASSERT_FALSE(rr.ok());
  for (auto& e : fs::directory_iterator(*private_temp_dir()))
    EXPECT_NE(e.path().filename().string().rfind("plexiwander_raw_", 0), 0u) << e.path();
}

TEST_F(Magick, CameraRawGoesThroughSips) {
  auto raw = home.path() / "shot.dng";
  test::write_bytes(raw, test::make_dng(64, 48));
  auto out = home.path() / "shot.png";
  auto r = convert(raw, out);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_TRUE(fs::file_size(out) > 0);
  for (auto& e : fs::directory_iterator(*private_temp_dir()))
    EXPECT_NE(e.path().filename().string().rfind("plexiwander_raw_", 0), 0u) << e.path();
}
