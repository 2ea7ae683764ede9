// Cut-out time by picture size, reported per megapixel. The network runs at
// 1024x1024 whatever the input, so the per-megapixel figure falls as
// pictures grow; what grows with size is reading, resizing and the PNG.
#include <benchmark/benchmark.h>

#include <filesystem>

#include <string>

#include "converters/background/background.h"
#include "core/paths.h"
#include "core/process.h"

namespace fs = std::filesystem;

static void BM_CutOut(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = width * 2 / 3;
  auto dir = pw::make_scoped_temp_dir("pw-bench-cutout-");
  if (!dir) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const fs::path input = dir->path() / "in.jpg", output = dir->path() / "out.png";
  auto made = pw::run_capture(pw::Command("convert", {"/usr/share/doc/opencv-doc/examples/data/messi5.jpg", "-resize",
                                                      std::to_string(width) + "x" + std::to_string(height) + "!",
                                                      input.string()}));
  if (!made || !made->status.success()) {
    state.SkipWithError("ImageMagick could not make the picture");
    return;
  }
  if (!pw::background_removal_available()) {
    state.SkipWithError("no background-removal model beside this executable");
    return;
  }
  (void)pw::remove_background(input, output, false);  // the first forward pass sets up the network's buffers
  for (auto _ : state) {
    auto r = pw::remove_background(input, output, state.range(1) != 0);
    if (!r) state.SkipWithError(r.error().c_str());
  }
  const double megapixels = double(width) * height / 1e6;
  state.counters["megapixels"] = megapixels;
  state.counters["s_per_MP"] =
      benchmark::Counter(megapixels * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CutOut)
    ->ArgsProduct({{640, 1600, 3000, 6000}, {0, 1}})
    ->ArgNames({"width", "white"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
