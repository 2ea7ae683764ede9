// Numbers that tools write and read, under a comma decimal point: the
// application runs with LC_NUMERIC from the user's locale once GTK is up.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>

#include "comma_locale.h"
#include "converters/documents/documents.h"
#include "converters/ffmpeg/ffmpeg.h"
#include "converters/magick/magick.h"
#include "converters/runner/runner.h"
#include "core/numbers.h"
#include "recording_app.h"
#include "sidecar/brew_stream.h"
#include "tracer/tracer.h"

using namespace pw;
namespace fs = std::filesystem;

namespace {

class CommaLocale : public ::testing::Environment {
 public:
  void SetUp() override {
    // If the locale cannot be set, this assertion fails the environment, so no test runs under a
    // point locale. The message names the path the helper reports.
    ASSERT_TRUE(test::use_comma_locale()) << "de_DE.UTF-8 is missing from " << test::comma_locale_path();
    // The C library now reads the way the faults did.
    ASSERT_EQ(std::strtod("0.37", nullptr), 0.0);
  }
};
// AddGlobalTestEnvironment takes ownership of the object. Storing its result in a namespace-scope
// constant registers the environment during static initialization, before any test starts.
const auto* const kCommaLocale = ::testing::AddGlobalTestEnvironment(new CommaLocale);

// Expected for texts that overflow double: "1e999" reads as infinity, while "1e-999" underflows to
// 0.
const double kInf = std::numeric_limits<double>::infinity();

}  // namespace

// Accepted: an optional sign, digits on either side of a point ("-.5" gives -0.5, "+7." gives 7),
// an exponent, and inf/Infinity. Rejected: commas, surrounding spaces, hex floats, NaN payloads,
// doubled signs and a bare exponent.
TEST(Numbers, ReadWholeDecimalTexts) {
  struct Case {
    const char* text;
    std::optional<double> want;
  } cases[] = {
      {"0.37", 0.37},   {"12", 12},      {"-.5", -0.5},    {"+7.", 7},        {"1e-3", 0.001},
      {"2.5E+2", 250},  {"inf", kInf},   {"-Infinity", -kInf}, {"1e999", kInf}, {"-1e999", -kInf},
      {"1e-999", 0},    {"0,37", {}},    {"", {}},         {"+", {}},         {"+-1", {}},
      {"++1", {}},      {" 1", {}},      {"1 ", {}},       {"0x1p3", {}},     {"nan(1)", {}},
      {"1e", {}},       {".", {}},       {"e5", {}},       {"1.2.3", {}},     {"1'000", {}},
  };
  // A rejected text must give an empty optional. The quotes in the message make the empty and
  // space-padded cases visible.
  for (const Case& c : cases) EXPECT_EQ(numbers::parse_double(c.text), c.want) << '"' << c.text << '"';
  // NaN is checked apart from the table because NaN never compares equal to itself, so EXPECT_EQ
  // would fail even on a correct result.
  auto nan = numbers::parse_double("NaN");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));

  EXPECT_EQ(numbers::parse_u32("+42"), 42u);
  // 4294967295 is 2^32-1, the largest u32. The next value must be rejected, not wrapped.
  EXPECT_EQ(numbers::parse_u32("4294967295"), 4294967295u);
  for (const char* bad : {"4294967296", "-1", "", "+", "1.0", " 1", "0x10"})
    EXPECT_FALSE(numbers::parse_u32(bad)) << bad;
  // 18446744073709551615 is 2^64-1, the largest u64.
  EXPECT_EQ(numbers::parse_u64("18446744073709551615"), 18446744073709551615ull);
}

// rounded keeps at most the given decimals and drops trailing zeros and a bare point. For example,
// 297.2549 gives 297.25, 2.0 gives 2, -0.001 gives an unsigned 0, and infinity is written as 0.
TEST(Numbers, WriteWithAPoint) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {numbers::shortest(29.97), "29.97"},
      {numbers::shortest(30), "30"},
      {numbers::shortest(0.001), "0.001"},
      {numbers::shortest(-2.5), "-2.5"},
      {numbers::shortest(1e21), "1000000000000000000000"},
      {numbers::fixed(45, 1), "45.0"},
      {numbers::fixed(0.5, 3), "0.500"},
      {numbers::rounded(297.2549, 2), "297.25"},
      {numbers::rounded(1.5, 2), "1.5"},
      {numbers::rounded(2.0, 2), "2"},
      {numbers::rounded(-0.001, 2), "0"},
      {numbers::rounded(0.126, 2), "0.13"},
      {numbers::rounded(-3.456, 2), "-3.46"},
      {numbers::rounded(100, 2), "100"},
      {numbers::rounded(7.1, 2), "7.1"},
      {numbers::rounded(kInf, 2), "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// What the converters read from their tools, as the tools print it.
TEST(ToolOutput, ProgressDurationsAndSizes) {
  // The number after "PROGRESS" is read even with extra spaces around it.
  EXPECT_DOUBLE_EQ(*runner_detail::parse_progress_line("PROGRESS 0.37"), 0.37);
  EXPECT_DOUBLE_EQ(*runner_detail::parse_progress_line("PROGRESS  0.025 "), 0.025);

  // 00:01:23.45 is 60 + 23.45 = 83.45 seconds.
  EXPECT_DOUBLE_EQ(*parse_duration("  Duration: 00:01:23.45, start: 0.000000, bitrate: 121 kb/s"), 83.45);
  EXPECT_DOUBLE_EQ(*parse_progress_time("out_time=00:00:02.500000"), 2.5);
  // On the stats line the value comes from the time= field; the fps, size and bitrate fields are
  // not taken.
  EXPECT_DOUBLE_EQ(*parse_progress_time("frame=  31 fps=0.0 q=0.0 size=  1kB time=00:00:00.31 bitrate= 2.4kbits/s"),
                   0.31);

  // 96 px per inch and 25.4 mm per inch, so 297.25mm is about 1123.46 px. A point is 96/72 = 4/3
  // px.
  EXPECT_DOUBLE_EQ(*parse_length_px("297.25mm"), 297.25 * 96 / 25.4);
  EXPECT_DOUBLE_EQ(*parse_length_px("12.5pt"), 12.5 * 4 / 3);
  EXPECT_FALSE(parse_length_px("297,25mm"));

  test::TestHome home;
  const fs::path page = home.path() / "a4.svg";
  // The temporary ofstream closes at the end of the statement, so the file is complete before it
  // is read.
  std::ofstream(page) << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"210mm\" height=\"297.25mm\"/>";
  EXPECT_DOUBLE_EQ(*svg_intrinsic_long_edge_px(page), 297.25 * 96 / 25.4);
  const fs::path boxed = home.path() / "box.svg";
  std::ofstream(boxed) << "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 595.5 842.25\"/>";
  // With no width or height, the viewBox's larger side, 842.25 user units, is the long edge.
  EXPECT_DOUBLE_EQ(*svg_intrinsic_long_edge_px(boxed), 842.25);

  EXPECT_DOUBLE_EQ(*package_manager::last_percent("######################                      45.5%"), 45.5);
}

// The runner turns a tool's own progress lines into events.
TEST(ToolOutput, RunnerKeepsTheFraction) {
  test::TestHome home;
  test::RecordingApp app{home.path()};
  // The tool's fraction is mapped into 0.1..0.9: 0.1 + 0.8 × 0.37 = 0.396.
  auto r = run_streaming(Command("/bin/sh", {"-c", "echo 'PROGRESS 0.37' >&2"}), app, "/in/a.wav", 0.1, 0.9);
  ASSERT_TRUE(r.ok()) << r.error().text();
  auto events = app.events_named("conversion-progress");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_DOUBLE_EQ(events[0].payload["progress"].get<double>(), 0.1 + 0.8 * 0.37);
}

// ffmpeg's progress report as run_ffmpeg reads it: a length with hundredths
// and times with fractions give fractions that never go back.
TEST(ToolOutput, FfmpegProgressNeverGoesBack) {
  test::TestHome home;
  test::RecordingApp app{home.path()};
  // With a 12.5 s duration, times of 0.33, 6.25 and 12.5 give 0.0264, 0.5 and 1. Stats lines end
  // in \r, not \n. Each block with a stats line yields three events; the last block has none and
  // yields two.
  const char* report =
      "  Duration: 00:00:12.50, start: 0.000000, bitrate: 150 kb/s\n"
      "out_time_us=330000\nout_time=00:00:00.330000\nprogress=continue\n"
      "frame=   10 fps=0.0 q=0.0 size=       1kB time=00:00:00.33 bitrate=  2.4kbits/s speed=0.66x\r"
      "out_time_us=6250000\nout_time=00:00:06.250000\nprogress=continue\n"
      "frame=  150 fps=150 q=0.0 size=      99kB time=00:00:06.25 bitrate=130.0kbits/s speed=6.2x\r"
      "out_time_us=12500000\nout_time=00:00:12.500000\nprogress=end\n";
  // A stand-in that ignores the arguments the runner puts first.
  const auto fake = home.path() / "ffmpeg";
  {
    std::ofstream script(fake);
    // The report holds no single quote, so the shell prints it verbatim to stderr, newlines and
    // carriage returns included.
    script << "#!/bin/sh\nprintf '%s' '" << report << "' >&2\n";
  }
  // The execute bit is needed before run_ffmpeg can start the script.
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  auto run = run_ffmpeg(app, fake, {}, "/in/clip.mp4", std::nullopt, "converting", 0, 1, "ffmpeg");
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(run->status.success());
  std::vector<double> got;
  for (auto& e : app.events_named("conversion-progress")) got.push_back(e.payload["progress"].get<double>());
  const std::vector<double> want{0.0264, 0.0264, 0.0264, 0.5, 0.5, 0.5, 1, 1};
  ASSERT_EQ(got.size(), want.size());
  // A tolerance is used because 0.33 / 12.5 is not exact in binary.
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << i;
}

// What the converters write for their tools and into their outputs.
TEST(ToolArguments, WrittenWithAPoint) {
  // The frame rate must reach ffmpeg as "29.97". A comma would change the value ffmpeg reads.
  FfmpegOptions o = default_ffmpeg_options("mp4", "webm");
  o.frame_rate = 29.97;
  auto args = build_args("/in/a.mp4", "/out/a.webm", o);
  auto r = std::find(args.begin(), args.end(), "-r");
  ASSERT_NE(r, args.end());
  EXPECT_EQ(*(r + 1), "29.97");

  o.frame_rate = 12.5;
  auto gif = build_gif_args("/in/a.mp4", "/out/a.gif", "/tmp/p.png", o, 2);
  auto g = std::find(gif.begin(), gif.end(), "-r");
  ASSERT_NE(g, gif.end());
  EXPECT_EQ(*(g + 1), "12.5");

  // A disc in a 12 x 12 picture needs decimals in its path data.
  std::vector<std::uint8_t> px(12 * 12 * 4, 255);
  // The test fills a disc centred at (5.5, 5.5) with radius 4 (squared distance below 16) in red
  // on white.
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x)
      if ((x - 5.5) * (x - 5.5) + (y - 5.5) * (y - 5.5) < 16) {
        // Pixels are 4 bytes each, stored row by row: (y × 12 + x) × 4.
        std::uint8_t* p = &px[(y * 12 + x) * 4];
        p[0] = 200, p[1] = 20, p[2] = 20;
      }
  auto svg = tracer::trace_to_svg({12, 12, px}, tracer::Settings{.filter_speckle = 1});
  ASSERT_TRUE(svg) << svg.error();
  const std::string& text = svg.value();
  std::string path;  // of every shape
  // The loop collects the contents of every d attribute. The offset 4 skips the ` d="` prefix.
  for (auto d = text.find(" d=\""); d != std::string::npos; d = text.find(" d=\"", d + 4))
    path += text.substr(d + 4, text.find('"', d + 4) - d - 4);
  ASSERT_FALSE(path.empty()) << text;
  EXPECT_NE(path.find('.'), std::string::npos) << path;
  // There must be no comma anywhere, either as a decimal mark or as a coordinate separator.
  EXPECT_EQ(path.find(','), std::string::npos) << path;
}

// LibreOffice writes numbers its locale's way ("1,5" for a German session);
// the JSON of a spreadsheet holds them as numbers all the same.
TEST(ToolOutput, SpreadsheetNumbersInJson) {
  test::TestHome home;
  test::RecordingApp app{home.path()};
  // LANG and LC_ALL are set in the environment that spawned tools inherit. The destructor unsets
  // them on any exit from the test, including an early ASSERT return.
  struct SessionLocale {
    SessionLocale() {
      ::setenv("LANG", "de_DE.UTF-8", 1);
      ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    }
    ~SessionLocale() {
      ::unsetenv("LANG");
      ::unsetenv("LC_ALL");
    }
  } german;
  // The float cell holds 1234.5, which the comparison below must see as a number.
  fs::path fods = test::write_file(home.path() / "prices.fods", R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:body><office:spreadsheet><table:table table:name="Prices">
<table:table-row><table:table-cell office:value-type="string"><text:p>price</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell office:value-type="float" office:value="1234.5"><text:p>1234.5</text:p></table:table-cell></table:table-row>
</table:table></office:spreadsheet></office:body></office:document>
)");
  fs::path out = home.path() / "prices.json";
  auto r = convert_sheets_to_json(app, fods, out);
  ASSERT_TRUE(r.ok()) << r.error().text();
  // Comparing parsed JSON ignores spacing and key layout. A string "1234,5" would still differ
  // from the number 1234.5.
  EXPECT_EQ(nlohmann::json::parse(test::read_file(out)), nlohmann::json::parse(R"([{"price": 1234.5}])"));
}
