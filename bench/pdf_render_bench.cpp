// render_pdf_page end to end (temporary folder, engine, PNG bytes answered)
// against `pdftoppm -png -r 150 -f 1 -l 1` on the same page. The figure is
// the counter ratio_vs_pdftoppm: the median of our time over pdftoppm's,
// the two run in turn in each iteration (pdftoppm with the timer paused),
// so a drift in the machine's speed moves both alike.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "converters/pdf/commands.h"
#include "core/process.h"
#include "recording_app.h"

namespace fs = std::filesystem;

namespace {

struct Fixture {
  pw::test::TestHome home;
  pw::test::RecordingApp app{home.path()};
  fs::path pdf = home.path() / "page.pdf";
  Fixture() {
    fs::path ps = pw::test::write_file(home.path() / "page.ps",
                                       "%!PS\n<< /PageSize [612 792] >> setpagedevice\n/Helvetica findfont 24 "
                                       "scalefont setfont\n0 1 30 { 72 exch 24 mul 40 add moveto (The quick brown "
                                       "fox jumps over the lazy dog.) show } for\n72 72 moveto 540 648 rlineto "
                                       "stroke showpage\n");
    (void)pw::run_capture(pw::Command("gs", {"-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite",
                                             "-sOutputFile=" + pdf.string(), ps.string()}));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void run_pdftoppm(Fixture& f) {
  (void)pw::run_capture(pw::Command("pdftoppm", {"-png", "-r", "150", "-f", "1", "-l", "1", f.pdf.string(),
                                                 (f.home.path() / "ppm").string()}));
}

void BM_render_pdf_page(benchmark::State& state) {
  auto& f = fixture();
  size_t bytes = 0;
  std::vector<double> ratios;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto png = pw::pdf_commands::render_pdf_page(f.app, f.pdf.string(), 1, 150);
    const double ours = seconds_since(start);
    if (!png) state.SkipWithError(png.error().text().c_str());
    else bytes = png->size();
    benchmark::DoNotOptimize(bytes);
    state.PauseTiming();
    start = std::chrono::steady_clock::now();
    run_pdftoppm(f);
    ratios.push_back(ours / seconds_since(start));
    state.ResumeTiming();
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["png_bytes"] = static_cast<double>(bytes);
  if (!ratios.empty()) {
    state.counters["ratio_vs_pdftoppm"] = ratios[ratios.size() / 2];
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_max"] = ratios.back();
  }
}
BENCHMARK(BM_render_pdf_page)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_pdftoppm(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) run_pdftoppm(f);
}
BENCHMARK(BM_pdftoppm)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
