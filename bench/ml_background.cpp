// Cut-out time by picture size (0.3, 1.5, 6 and 24 MP), reported per
// megapixel and per step (decode, resize to the network's input, network,
// mask upscale, compositing, PNG encode, in milliseconds a cut-out). The
// network's input is a square of fixed side, so its time stays flat while
// the other steps grow with the picture. BM_Network runs the network alone,
// as oneDNN runs it and as OpenCV's DNN module ran it before, on the same
// input. Run it on two cores, the runs of each interleaved:
//   taskset -c 0,1 build/bench_ml_background --benchmark_repetitions=9 \
//     --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <opencv2/dnn.hpp>
#include <opencv2/imgcodecs.hpp>

#include "converters/background/background.h"
#include "converters/background/network.h"
#include "converters/background/onnx_graph.h"
#include "converters/background/widen.h"
#include "core/paths.h"
#include "core/process.h"

namespace fs = std::filesystem;

namespace {

const char* const kPhoto = "/usr/share/doc/opencv-doc/examples/data/messi5.jpg";
constexpr int kSide = 704;

double smallest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double largest(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

}  // namespace

static void BM_CutOut(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = width * 2 / 3;
  auto dir = pw::make_scoped_temp_dir("pw-bench-cutout-");
  if (!dir) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const fs::path input = dir->path() / "in.jpg", output = dir->path() / "out.png";
  auto made = pw::run_capture(pw::Command(
      "convert", {kPhoto, "-resize", std::to_string(width) + "x" + std::to_string(height) + "!", input.string()}));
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
    ->ArgsProduct({{671, 1500, 3000, 6000}, {0, 1}})
    ->ArgNames({"width", "white"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", smallest)
    ->ComputeStatistics("max", largest);

// The network alone on the photo squeezed to its input: engine 0 is OpenCV's
// DNN module (on the model widened to fp32, as it needs), 1 is oneDNN.
static void BM_Network(benchmark::State& state) {
  std::ifstream in(pw::background_model_path(fs::path(PW_BINARY_DIR) / "resources"), std::ios::binary);
  const std::string stored((std::istreambuf_iterator<char>(in)), {});
  cv::Mat photo = cv::imread(kPhoto, cv::IMREAD_COLOR);
  if (stored.empty() || photo.empty()) {
    state.SkipWithError("no model or photo");
    return;
  }
  const cv::Mat blob = cv::dnn::blobFromImage(photo, 1.0 / 255.0, cv::Size(kSide, kSide), cv::Scalar::all(127.5), true);
  const auto* planes = blob.ptr<float>();
  if (state.range(0) == 0) {
    const auto widened = pw::background_detail::widen_fp16_initializers(stored);
    cv::dnn::Net net = cv::dnn::readNetFromONNX(widened->data(), widened->size());
    net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net.setInput(blob);
    net.forward();  // sets up its buffers
    for (auto _ : state) {
      net.setInput(blob);
      benchmark::DoNotOptimize(net.forward().ptr<float>());
    }
  } else {
    auto net = pw::background_detail::SegmentationNetwork::build(*pw::background_detail::read_onnx_graph(stored), kSide);
    if (!net) {
      state.SkipWithError(net.error().c_str());
      return;
    }
    (*net)->run(planes);
    for (auto _ : state) benchmark::DoNotOptimize((*net)->run(planes).data);
  }
}
BENCHMARK(BM_Network)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("engine")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", smallest)
    ->ComputeStatistics("max", largest);

BENCHMARK_MAIN();
