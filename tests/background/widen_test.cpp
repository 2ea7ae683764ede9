// The stored network keeps its fp16 weights and is widened as it loads: a
// small convolution saved with fp16 weights and the same one saved with the
// weights widened by numpy give the same output once ours is widened.
#include "converters/background/widen.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include "core/process.h"
#include "recording_app.h"

namespace fs = std::filesystem;
using namespace pw;

namespace {

// A 3x3 convolution, 2 channels to 3, whose weights include a negative, a
// subnormal, the largest fp16 and zero; saved twice.
const char* kMake = R"(
import sys
import numpy as np
import onnx
from onnx import helper, numpy_helper, TensorProto
w = np.linspace(-2, 2, 3 * 2 * 3 * 3).astype(np.float16).reshape(3, 2, 3, 3)
w[0, 0, 0, 0] = np.float16(6e-8)
w[1, 1, 1, 1] = np.float16(65504)
w[2, 0, 2, 2] = 0
b = np.array([0.5, -0.25, 1], dtype=np.float16)
def save(path, wide):
    t = (lambda a, n: numpy_helper.from_array(a.astype(np.float32) if wide else a, n))
    g = helper.make_graph([helper.make_node("Conv", ["x", "w", "b"], ["y"], kernel_shape=[3, 3], pads=[1, 1, 1, 1])], "g",
                          [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 2, 5, 5])],
                          [helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, 3, 5, 5])],
                          [t(w, "w"), t(b, "b")])
    onnx.save(helper.make_model(g, opset_imports=[helper.make_opsetid("", 13)]), path)
save(sys.argv[1], False)
save(sys.argv[2], True)
)";

cv::Mat forward(cv::dnn::Net net) {
  const int shape[] = {1, 2, 5, 5};
  cv::Mat x(4, shape, CV_32F);
  for (int i = 0; i < 50; ++i) x.ptr<float>()[i] = static_cast<float>(i % 7) - 3.0f;
  net.setInput(x);
  return net.forward().clone();
}

}  // namespace

TEST(WidenModel, Fp16WeightsLoadAsTheirFp32Values) {
  test::TestHome home;
  const fs::path half = home.path() / "half.onnx", wide = home.path() / "wide.onnx";
  auto made = run_capture(Command("/usr/bin/python3", {"-c", kMake, half.string(), wide.string()}));
  ASSERT_TRUE(made.ok() && made->status.success()) << (made.ok() ? made->err : made.error());

  const std::string stored = test::read_file(half);
  EXPECT_THROW(cv::dnn::readNetFromONNX(stored.data(), stored.size()), cv::Exception) << "the importer reads fp16 now";
  auto widened = background_detail::widen_fp16_initializers(stored);
  ASSERT_TRUE(widened);
  EXPECT_EQ(*widened, test::read_file(wide)) << "the same bytes as numpy's widening";
  cv::Mat ours = forward(cv::dnn::readNetFromONNX(widened->data(), widened->size()));
  cv::Mat theirs = forward(cv::dnn::readNetFromONNX(wide.string()));
  EXPECT_EQ(cv::norm(ours, theirs, cv::NORM_INF), 0.0);

  // An fp32 model is left as it is; cut-short bytes are refused.
  EXPECT_EQ(background_detail::widen_fp16_initializers(*widened), *widened);
  EXPECT_FALSE(background_detail::widen_fp16_initializers(std::string_view(stored).substr(0, stored.size() - 9)));
}
