// The PNG pass as a command for bench/img_png_vs_peers.sh:
//   bench_img_png_pass FILE QUALITY   rewrites FILE in place (100: lossless)
// Without arguments: a Google Benchmark of both modes on a generated drawing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "converters/png/png_pass.h"
#include "core/process.h"

namespace fs = std::filesystem;

// Draws an 800x600 white picture with one blue circle through ImageMagick's convert, saved at PNG
// compression level 1, then times compress_png on a copy of it at the quality given by the
// benchmark argument.
static void BM_PngPass(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / "pw-bench-png";
  fs::create_directories(dir);
  const fs::path src = dir / "src.png", work = dir / "work.png";
  auto made = pw::run_capture(pw::Command("/usr/bin/convert-im6.q16",
                                          {"-size", "800x600", "xc:white", "-fill", "#3366cc", "-draw",
                                           "circle 400,300 400,100", "-define", "png:compression-level=1",
                                           src.string()}));
  if (!made.ok() || !made->status.success()) {
    state.SkipWithError("convert-im6 failed");
    return;
  }
  for (auto _ : state) {
    // compress_png rewrites its file in place, so each pass starts from a fresh copy of the
    // source; the copy is inside the timed loop.
    fs::copy_file(src, work, fs::copy_options::overwrite_existing);
    auto r = pw::compress_png(work, static_cast<std::uint32_t>(state.range(0)));
    benchmark::DoNotOptimize(r.ok());
  }
  state.counters["bytes_out"] = static_cast<double>(fs::file_size(work));
  fs::remove_all(dir);
}
// Quality 100 runs the lossless mode and 80 a lossy one.
BENCHMARK(BM_PngPass)->Arg(100)->Arg(80)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  // Two arguments, the first not a flag, select the command form; otherwise the arguments go to
  // Google Benchmark.
  if (argc == 3 && argv[1][0] != '-') {
    auto r = pw::compress_png(argv[1], static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)));
    if (!r.ok()) {
      std::fprintf(stderr, "%s\n", r.error().text().c_str());
      return 1;
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
