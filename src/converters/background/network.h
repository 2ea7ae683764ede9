// The segmentation network run with oneDNN. Its primitives are made once
// for a square input of one side, for this machine's instruction set (the
// network two to three times as fast as with OpenCV's DNN module on the same
// cores, AVX2 to AVX-512), and its maps stay in oneDNN's blocked layout from
// one convolution to the next. Not safe to run from two threads at once.
#pragma once

#include <memory>
#include <string>

#include "converters/background/onnx_graph.h"
#include "core/result.h"

namespace pw::background_detail {

class SegmentationNetwork {
 public:
  // The graph built for a 1 x 3 x `side` x `side` input; its ops are Conv,
  // Relu, Sigmoid, Add, Concat (of channels), MaxPool and linear Resize.
  // Error: what in the graph could not be built.
  static Result<std::unique_ptr<SegmentationNetwork>, std::string> build(const OnnxGraph& graph, int side);
  ~SegmentationNetwork();

  // The first channel of the output, valid until the next run.
  struct Plane {
    const float* data;
    int height, width;
  };
  // `planes`: the input's three planes, side x side each, one after the other.
  Plane run(const float* planes);

  struct Impl;

 private:
  explicit SegmentationNetwork(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace pw::background_detail
