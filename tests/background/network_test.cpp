// The segmentation network built with oneDNN computes what OpenCV's DNN
// module computes from the same ONNX graph: small graphs of each kind of
// node the network holds (odd sides, so ceil-mode pooling and the resize's
// pixel centres matter), and the real network on a real photo.
#include "converters/background/network.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "converters/background/background.h"
#include "converters/background/onnx_graph.h"
#include "converters/background/widen.h"
#include "core/process.h"
#include "recording_app.h"

namespace fs = std::filesystem;
using namespace pw;
using namespace pw::background_detail;

namespace {

// Writes graph NAME twice, with fp16 weights (as the real network is stored)
// and with the same weights widened by numpy, for OpenCV. The input is
// 1 x 3 x 13 x 13.
const char* kMake = R"(
import sys
import numpy as np
import onnx
from onnx import helper, numpy_helper, TensorProto as T
name, half, wide = sys.argv[1:]
rng = np.random.default_rng(7)
inits, nodes = [], []
def weights(n, shape):
    inits.append((n, (rng.standard_normal(shape) * 0.3).astype(np.float16)))
    return n
def conv(x, y, cin, cout, k, bias=True, **attrs):
    ins = [x, weights(y + "_w", (cout, cin, k, k))] + ([weights(y + "_b", (cout,))] if bias else [])
    nodes.append(helper.make_node("Conv", ins, [y], kernel_shape=[k, k], **attrs))
    return y
def op(kind, ins, y, **attrs):
    nodes.append(helper.make_node(kind, ins, [y], **attrs))
    return y
def resize(x, y, factor):
    inits.append((y + "_roi", np.array([], dtype=np.float32)))
    inits.append((y + "_scales", np.array([1, 1, factor, factor], dtype=np.float32)))
    return op("Resize", [x, y + "_roi", y + "_scales"], y, mode="linear", coordinate_transformation_mode="half_pixel")
if name == "strided":
    out = op("Relu", [conv("x", "c", 3, 8, 3, strides=[2, 2], pads=[1, 1, 1, 1])], "y")
elif name == "dilated":
    out = conv("x", "y", 3, 4, 3, bias=False, dilations=[2, 2], pads=[2, 2, 2, 2])
elif name == "pooled":
    p = op("MaxPool", [conv("x", "c", 3, 8, 1)], "p", kernel_shape=[2, 2], strides=[2, 2], ceil_mode=1)
    out = resize(p, "y", 2.0)
elif name == "joined":
    a = op("Relu", [conv("x", "a0", 3, 8, 3, pads=[1, 1, 1, 1])], "a")
    b = op("Relu", [conv(a, "b0", 8, 8, 3, pads=[1, 1, 1, 1])], "b")
    c = op("Concat", [a, b], "c", axis=1)
    d = op("Relu", [conv(c, "d0", 16, 8, 3, pads=[1, 1, 1, 1])], "d")
    e = op("Add", [d, a], "e")
    out = op("Sigmoid", [conv(e, "f", 8, 1, 1)], "y")
elif name == "unknown":
    out = op("Softmax", [conv("x", "c", 3, 8, 1)], "y", axis=1)
def save(path, dtype):
    g = helper.make_graph(nodes, name, [helper.make_tensor_value_info("x", T.FLOAT, [1, 3, 13, 13])],
                          [helper.make_tensor_value_info(out, T.FLOAT, ["n", "c", "h", "w"])],
                          [numpy_helper.from_array(a.astype(dtype) if a.dtype == np.float16 else a, n) for n, a in inits])
    onnx.save(helper.make_model(g, opset_imports=[helper.make_opsetid("", 13)]), path)
save(half, np.float16)
save(wide, np.float32)
)";

// Must match the 13 × 13 input shape written into the graphs by the script.
constexpr int kSide = 13;

// The raw bytes of the two model files, not their paths.
struct Made {
  std::string half, wide;
};

Made make_graph(const fs::path& dir, const std::string& name) {
  const fs::path half = dir / (name + "-half.onnx"), wide = dir / (name + "-wide.onnx");
  // Runs the script with the graph name and the two output paths as its arguments.
  auto made = run_capture(Command("/usr/bin/python3", {"-c", kMake, name, half.string(), wide.string()}));
  EXPECT_TRUE(made.ok() && made->status.success()) << (made.ok() ? made->err : made.error());
  return {test::read_file(half), test::read_file(wide)};
}

cv::Mat opencv_output(const std::string& model, const std::vector<float>& planes, int side) {
  // The model is read from memory and run on OpenCV's own CPU backend, as the reference.
  cv::dnn::Net net = cv::dnn::readNetFromONNX(model.data(), model.size());
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  const int shape[] = {1, 3, side, side};
  // Wraps the planes as a 1 × 3 × side × side tensor without copying. The `const_cast` only
  // satisfies the `Mat` constructor.
  net.setInput(cv::Mat(4, shape, CV_32F, const_cast<float*>(planes.data())));
  cv::Mat out = net.forward();
  // Its first channel, as the network gives it.
  return cv::Mat(out.size[2], out.size[3], CV_32F, out.ptr<float>()).clone();
}

std::vector<float> some_planes(int side) {
  std::vector<float> planes(3 * static_cast<size_t>(side) * side);
  // Deterministic inputs in [-0.5, 0.49]. For example, i = 3 gives (111 % 101) / 101 - 0.5 = 10 /
  // 101 - 0.5 ≈ -0.401.
  for (size_t i = 0; i < planes.size(); ++i) planes[i] = static_cast<float>((i * 37) % 101) / 101.0f - 0.5f;
  return planes;
}

}  // namespace

TEST(SegmentationNetwork, EachKindOfNodeComputesWhatOpenCVComputes) {
  test::TestHome home;
  const auto planes = some_planes(kSide);
  struct Case {
    const char* graph;
    int out_side;
  };
  // Expected sides: strided (13 + 2 - 3) / 2 + 1 = 7; dilated keeps 13 (kernel spread to 5,
  // padding 2); pooled rounds 5.5 + 1 up to 7, then the resize doubles it to 14; joined keeps 13.
  for (Case c : {Case{"strided", 7}, Case{"dilated", 13}, Case{"pooled", 14}, Case{"joined", 13}}) {
    SCOPED_TRACE(c.graph);
    const Made made = make_graph(home.path(), c.graph);
    const auto graph = read_onnx_graph(made.half);
    ASSERT_TRUE(graph);
    auto net = SegmentationNetwork::build(*graph, kSide);
    ASSERT_TRUE(net.ok()) << net.error();
    const auto out = (*net)->run(planes.data());
    ASSERT_EQ(out.height, c.out_side);
    ASSERT_EQ(out.width, c.out_side);
    const cv::Mat ours(out.height, out.width, CV_32F, const_cast<float*>(out.data));
    const cv::Mat theirs = opencv_output(made.wide, planes, kSide);
    ASSERT_EQ(theirs.size(), ours.size());
    // The tolerance is 1e-4 of the largest reference value, with a floor of 1e-3 so that near-zero
    // outputs still get a nonzero allowance.
    const double scale = std::max(1e-3, cv::norm(theirs, cv::NORM_INF));
    EXPECT_LE(cv::norm(ours, theirs, cv::NORM_INF), 1e-4 * scale);
    // A second run on the same buffers gives the same.
    EXPECT_EQ(cv::norm(cv::Mat(out.height, out.width, CV_32F, const_cast<float*>((*net)->run(planes.data()).data)),
                       theirs, cv::NORM_INF),
              cv::norm(ours, theirs, cv::NORM_INF));
  }
}

TEST(SegmentationNetwork, RefusesWhatItCannotBuild) {
  test::TestHome home;
  const Made made = make_graph(home.path(), "unknown");
  const auto graph = read_onnx_graph(made.half);
  ASSERT_TRUE(graph);
  auto net = SegmentationNetwork::build(*graph, kSide);
  ASSERT_FALSE(net.ok());
  // The error must name the node type the builder cannot handle.
  EXPECT_NE(net.error().find("Softmax"), std::string::npos) << net.error();
  // Cut-short bytes are no model.
  EXPECT_FALSE(read_onnx_graph(std::string_view(made.half).substr(0, made.half.size() - 9)));
}

// The real network on a real photo gives OpenCV's mask: the same pixels
// solid, and the soft mask within 2 of 255 everywhere.
TEST(SegmentationNetwork, TheRealNetworkGivesOpenCVsMaskOfAPhoto) {
  test::TestHome home;
  test::RecordingApp app{home.path()};
  const fs::path model = background_model_path(app.resource_dir());
  ASSERT_TRUE(fs::exists(model)) << model;
  const std::string stored = test::read_file(model);
  const auto graph = read_onnx_graph(stored);
  ASSERT_TRUE(graph);
  constexpr int kNetworkSide = 704;
  auto net = SegmentationNetwork::build(*graph, kNetworkSide);
  ASSERT_TRUE(net.ok()) << net.error();

  cv::Mat photo = cv::imread("/usr/share/doc/opencv-doc/examples/data/butterfly.jpg", cv::IMREAD_COLOR);
  ASSERT_FALSE(photo.empty());
  // The photo is squeezed to the network's 704 × 704 input.
  cv::resize(photo, photo, cv::Size(kNetworkSide, kNetworkSide), 0, 0, cv::INTER_LINEAR);
  std::vector<float> planes(3 * static_cast<size_t>(kNetworkSide) * kNetworkSide);
  std::vector<cv::Mat> channels;
  cv::split(photo, channels);
  for (int c = 0; c < 3; ++c) {
    // OpenCV loads channels as BGR, so channel c goes to plane 2 - c, giving RGB planes.
    cv::Mat plane(kNetworkSide, kNetworkSide, CV_32F, planes.data() + (2 - c) * kNetworkSide * kNetworkSide);
    // Maps 0–255 to [-0.5, 0.5]: 0 becomes -0.5 and 255 becomes 0.5.
    channels[c].convertTo(plane, CV_32F, 1.0 / 255.0, -0.5);
  }
  const auto out = (*net)->run(planes.data());
  ASSERT_EQ(out.height, kNetworkSide);
  cv::Mat ours, theirs;
  cv::Mat(out.height, out.width, CV_32F, const_cast<float*>(out.data)).convertTo(ours, CV_8U, 255.0);
  // OpenCV gets the model with its fp16 weights widened, from the same stored bytes.
  opencv_output(*widen_fp16_initializers(stored), planes, kNetworkSide).convertTo(theirs, CV_8U, 255.0);

  // A pixel counts as solid at 128 or above on the 8-bit scale.
  const cv::Mat solid_ours = ours >= 128, solid_theirs = theirs >= 128;
  // Intersection over union of the two solid masks.
  const double both = cv::countNonZero(solid_ours & solid_theirs), either = cv::countNonZero(solid_ours | solid_theirs);
  // At least 5 % of the image must be solid, so an empty mask cannot pass the overlap check.
  ASSERT_GT(either, 0.05 * ours.total()) << "the butterfly is found";
  EXPECT_GE(both / either, 0.99);
  EXPECT_LE(cv::norm(ours, theirs, cv::NORM_INF), 2.0);
}

// The real network's output for a made-up 128 x 128 input, written to
// $PW_NETWORK_OUTPUT: what each child run of the test below does.
TEST(SegmentationNetwork, WritesItsOutputForAChildRun) {
  const char* path = std::getenv("PW_NETWORK_OUTPUT");
  // Only the parent test sets the variable. Run on its own, this test does nothing.
  if (!path) GTEST_SKIP() << "a child of TheOutputIsTheSameOnAnyNumberOfCores";
  test::TestHome home;
  test::RecordingApp app{home.path()};
  const std::string stored = test::read_file(background_model_path(app.resource_dir()));
  const auto graph = read_onnx_graph(stored);
  ASSERT_TRUE(graph);
  auto net = SegmentationNetwork::build(*graph, 128);
  ASSERT_TRUE(net.ok()) << net.error();
  const auto planes = some_planes(128);
  const auto out = (*net)->run(planes.data());
  // Raw floats, 128 × 128 × 4 = 65 536 bytes, compared bit for bit by the parent.
  test::write_file(path, std::string(reinterpret_cast<const char*>(out.data),
                                     sizeof(float) * static_cast<size_t>(out.height) * out.width));
}

// A picture's mask is the same to the last bit whether the network runs on
// one core or several, with this machine's kernels and with AVX2's (where
// oneDNN sums some convolutions across its threads).
TEST(SegmentationNetwork, TheOutputIsTheSameOnAnyNumberOfCores) {
  test::TestHome home;
  // "ALL" lets oneDNN use the machine's best kernels, while "AVX2" caps it.
  for (const char* isa : {"ALL", "AVX2"}) {
    SCOPED_TRACE(isa);
    std::string first;
    for (const char* threads : {"1", "3"}) {
      const fs::path out = home.path() / (std::string(isa) + "-" + threads + ".bin");
      // Reruns this same test binary, filtered to the child test. The environment is set in a
      // fresh process, before oneDNN starts there.
      Command child("/proc/self/exe", {"--gtest_filter=SegmentationNetwork.WritesItsOutputForAChildRun"});
      child.setenv("PW_NETWORK_OUTPUT", out.string()).setenv("ONEDNN_MAX_CPU_ISA", isa).setenv("OMP_NUM_THREADS", threads);
      auto ran = run_capture(child);
      ASSERT_TRUE(ran.ok() && ran->status.success()) << (ran.ok() ? ran->out + ran->err : ran.error());
      const std::string bytes = test::read_file(out);
      ASSERT_EQ(bytes.size(), sizeof(float) * 128 * 128);
      // `first` is declared inside the ISA loop, so each ISA compares its 3-thread output against
      // its own 1-thread output.
      if (first.empty()) first = bytes;
      else EXPECT_TRUE(bytes == first) << threads << " threads gave other bits than 1";
    }
  }
}
