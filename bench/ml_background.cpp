// Cut-out time by picture size, reported per megapixel and per step (decode,
// resize to the network's input, network, mask upscale, compositing, PNG
// encode, in milliseconds a cut-out). The network's input is a square of
// fixed side, so its time stays flat while the other steps grow with the
// picture. Run it on two cores:
//   taskset -c 6,7 build/bench_ml_background --benchmark_repetitions=5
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
  pw::background_detail::CutOutTimes sum;
  for (auto _ : state) {
    // Each pass a file of its own: the same file again would reuse its mask.
    state.PauseTiming();
    const fs::path copy = dir->path() / ("in-" + std::to_string(state.iterations()) + ".jpg");
    fs::copy_file(input, copy, fs::copy_options::overwrite_existing);
    state.ResumeTiming();
    auto r = pw::remove_background(copy, output, state.range(1) != 0);
    if (!r) state.SkipWithError(r.error().c_str());
    const auto t = pw::background_detail::last_cut_out_times();
    sum.decode += t.decode, sum.resize += t.resize, sum.network += t.network;
    sum.upscale += t.upscale, sum.composite += t.composite, sum.encode += t.encode;
  }
  const double n = static_cast<double>(state.iterations());
  for (auto [name, ms] : {std::pair{"decode_ms", sum.decode}, {"resize_ms", sum.resize}, {"network_ms", sum.network},
                          {"upscale_ms", sum.upscale}, {"composite_ms", sum.composite}, {"encode_ms", sum.encode}})
    state.counters[name] = ms / n;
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
