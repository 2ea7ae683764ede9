// render_pdf_page end to end (temporary folder, engine, PNG bytes answered)
// against `pdftoppm -png -r 150 -f 1 -l 1` on the same page. The figure is
// the counter ratio_vs_pdftoppm: our time per page over pdftoppm's.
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

double pdftoppm_seconds() {
  auto& f = fixture();
  std::vector<double> runs;
  for (int i = 0; i < 7; ++i) {
    auto start = std::chrono::steady_clock::now();
    (void)pw::run_capture(pw::Command("pdftoppm", {"-png", "-r", "150", "-f", "1", "-l", "1", f.pdf.string(),
                                                   (f.home.path() / "ppm").string()}));
    runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

void BM_render_pdf_page(benchmark::State& state) {
  auto& f = fixture();
  const double peer = pdftoppm_seconds();
  size_t bytes = 0;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto png = pw::pdf_commands::render_pdf_page(f.app, f.pdf.string(), 1, 150);
    if (!png) state.SkipWithError(png.error().text().c_str());
    else bytes = png->size();
    benchmark::DoNotOptimize(bytes);
  }
  const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                      static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["png_bytes"] = static_cast<double>(bytes);
  state.counters["pdftoppm_ms"] = peer * 1000;
  state.counters["ratio_vs_pdftoppm"] = ours / peer;
}
BENCHMARK(BM_render_pdf_page)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_pdftoppm(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state)
    (void)pw::run_capture(pw::Command("pdftoppm", {"-png", "-r", "150", "-f", "1", "-l", "1", f.pdf.string(),
                                                   (f.home.path() / "ppm").string()}));
}
BENCHMARK(BM_pdftoppm)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
