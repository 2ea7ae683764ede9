// What the segmentation network is built from in an ONNX model: its
// nodes in their order, their attributes, and its initializers as numbers
// (fp16 ones widened to fp32, the same values).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pw::background_detail {

struct OnnxAttribute {
  std::string name;
  std::int64_t i = 0;
  float f = 0;
  std::string s;
  std::vector<std::int64_t> ints;
  std::vector<float> floats;
};

struct OnnxNode {
  std::string op, name;
  std::vector<std::string> inputs, outputs;  // an input left out is ""
  std::vector<OnnxAttribute> attributes;
  const OnnxAttribute* attribute(std::string_view name) const;
};

struct OnnxTensor {
  std::string name;
  std::vector<std::int64_t> dims;
  std::vector<float> floats;        // float and float16 tensors
  std::vector<std::int64_t> ints;   // int64 tensors
};

struct OnnxGraph {
  std::vector<OnnxNode> nodes;
  std::vector<OnnxTensor> initializers;
  std::vector<std::string> inputs;  // those that are no initializer
  std::vector<std::string> outputs;
  const OnnxTensor* initializer(std::string_view name) const;
};

// None when the bytes are not a well-formed model or hold a tensor of
// another type than float, float16 or int64.
std::optional<OnnxGraph> read_onnx_graph(std::string_view model);

}  // namespace pw::background_detail
