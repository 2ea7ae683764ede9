/*
 * Turns the bytes of an ONNX model into an OnnxGraph by walking protobuf fields by hand.
 * read_onnx_graph finds the model's graph field and passes its bytes to read_graph, which collects
 * nodes (each with its attributes), initializer tensors, and the names of declared inputs and
 * outputs. Every reader loops next_field over a string_view, skips field numbers it does not use,
 * and returns none on broken framing or a value it cannot read. Tensor data ends up as floats
 * (fp32, or fp16 widened) or int64s, and its length is checked against the product of the dims.
 */
#include "converters/background/onnx_graph.h"

#include <opencv2/core/cvdef.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "converters/background/protobuf.h"

namespace pw::background_detail {

namespace {

using namespace proto;

// Field numbers of onnx.proto.
namespace model_field { constexpr std::uint64_t kGraph = 7; }
namespace graph_field { constexpr std::uint64_t kNode = 1, kInitializer = 5, kInput = 11, kOutput = 12; }
namespace node_field { constexpr std::uint64_t kInput = 1, kOutput = 2, kName = 3, kOp = 4, kAttribute = 5; }
namespace attribute_field { constexpr std::uint64_t kName = 1, kF = 2, kI = 3, kS = 4, kFloats = 7, kInts = 8; }
namespace tensor_field {
constexpr std::uint64_t kDims = 1, kDataType = 2, kFloatData = 4, kInt32Data = 5, kInt64Data = 7, kName = 8,
                        kRawData = 9;
}
namespace value_field { constexpr std::uint64_t kName = 1; }
// TensorProto.DataType codes: FLOAT, INT64, FLOAT16.
constexpr std::uint64_t kFloat = 1, kInt64 = 7, kFloat16 = 10;

// memcpy is the defined way to reuse the 32 bits as a float.
float float_bits(std::uint32_t bits) {
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}

// A repeated varint field, packed or one value a field.
bool add_varints(const Field& f, std::vector<std::int64_t>& out) {
  if (f.wire == kVarint) {
    out.push_back(static_cast<std::int64_t>(f.value));
    return true;
  }
  if (f.wire != kBytes) return false;
  for (std::string_view in = f.payload; !in.empty();) {
    std::uint64_t v = 0;
    if (!read_varint(in, v)) return false;
    out.push_back(static_cast<std::int64_t>(v));
  }
  return true;
}

// A packed payload must be a whole number of 4-byte floats: 12 bytes give three values, 10 bytes
// fail.
bool add_floats(const Field& f, std::vector<float>& out) {
  if (f.wire == kFixed32) {
    out.push_back(float_bits(static_cast<std::uint32_t>(f.value)));
    return true;
  }
  if (f.wire != kBytes || f.payload.size() % 4) return false;
  for (size_t i = 0; i < f.payload.size(); i += 4) {
    std::uint32_t bits;
    std::memcpy(&bits, f.payload.data() + i, 4);
    out.push_back(float_bits(bits));
  }
  return true;
}

std::optional<OnnxAttribute> read_attribute(std::string_view message) {
  OnnxAttribute a;
  Field f;
  bool ok = true;
  for (std::string_view in = message; next_field(in, f, ok);) {
    using namespace attribute_field;
    if (f.number == kName && f.wire == kBytes) a.name = f.payload;
    else if (f.number == kF && f.wire == kFixed32) a.f = float_bits(static_cast<std::uint32_t>(f.value));
    else if (f.number == kI && f.wire == kVarint) a.i = static_cast<std::int64_t>(f.value);
    else if (f.number == kS && f.wire == kBytes) a.s = f.payload;
    else if (f.number == kInts) ok = add_varints(f, a.ints);
    else if (f.number == kFloats) ok = add_floats(f, a.floats);
    // A failed add_* ends the read at once, while next_field reports damage only by ending the
    // loop, which the check after it catches.
    if (!ok) return std::nullopt;
  }
  if (!ok) return std::nullopt;
  return a;
}

// The fields kept here are all length-delimited, so fields of other wire types are skipped. An
// empty input name is kept so that later inputs keep their positions. A damaged attribute fails
// the whole node.
std::optional<OnnxNode> read_node(std::string_view message) {
  OnnxNode n;
  Field f;
  bool ok = true;
  for (std::string_view in = message; next_field(in, f, ok);) {
    if (f.wire != kBytes) continue;
    using namespace node_field;
    if (f.number == kInput) n.inputs.emplace_back(f.payload);
    else if (f.number == kOutput) n.outputs.emplace_back(f.payload);
    else if (f.number == kName) n.name = f.payload;
    else if (f.number == kOp) n.op = f.payload;
    else if (f.number == kAttribute) {
      auto a = read_attribute(f.payload);
      if (!a) return std::nullopt;
      n.attributes.push_back(std::move(*a));
    }
  }
  if (!ok) return std::nullopt;
  return n;
}

// The `ok &&` in the loop condition stops at the first failed add_*. Values come from the typed
// repeated fields or, when it is non-empty, from raw_data.
std::optional<OnnxTensor> read_tensor(std::string_view message) {
  OnnxTensor t;
  std::uint64_t type = 0;
  std::string_view raw;
  std::vector<std::int64_t> halves;  // fp16 bits stored one a value in int32_data
  Field f;
  bool ok = true;
  for (std::string_view in = message; ok && next_field(in, f, ok);) {
    using namespace tensor_field;
    if (f.number == kDims) ok = add_varints(f, t.dims);
    else if (f.number == kDataType && f.wire == kVarint) type = f.value;
    else if (f.number == kName && f.wire == kBytes) t.name = f.payload;
    else if (f.number == kRawData && f.wire == kBytes) raw = f.payload;
    else if (f.number == kFloatData) ok = add_floats(f, t.floats);
    else if (f.number == kInt64Data) ok = add_varints(f, t.ints);
    else if (f.number == kInt32Data) ok = add_varints(f, halves);
  }
  if (!ok) return std::nullopt;
  // ONNX stores every number little-endian, as this machine does.
  if (type == kFloat16) {
    // An odd length cannot hold whole halves.
    if (raw.size() % 2) return std::nullopt;
    const size_t count = raw.empty() ? halves.size() : raw.size() / 2;
    t.floats.resize(count);
    for (size_t i = 0; i < count; ++i) {
      std::uint16_t half = 0;
      if (raw.empty()) half = static_cast<std::uint16_t>(halves[i]);
      else std::memcpy(&half, raw.data() + 2 * i, 2);
      t.floats[i] = cv::float16_t::fromBits(half);
    }
  } else if (type == kFloat) {
    if (raw.size() % 4) return std::nullopt;
    if (!raw.empty()) {
      t.floats.resize(raw.size() / 4);
      std::memcpy(t.floats.data(), raw.data(), raw.size());
    }
  } else if (type == kInt64) {
    if (raw.size() % 8) return std::nullopt;
    if (!raw.empty()) {
      t.ints.resize(raw.size() / 8);
      std::memcpy(t.ints.data(), raw.data(), raw.size());
    }
  } else {
    // Any other data type fails the whole model.
    return std::nullopt;
  }
  // Dims {64, 3, 3, 3} require 1728 values. A tensor with no dims counts as one value, and a
  // negative product fails.
  std::int64_t count = 1;
  for (auto d : t.dims) count *= d;
  const size_t held = type == kInt64 ? t.ints.size() : t.floats.size();
  if (count < 0 || static_cast<size_t>(count) != held) return std::nullopt;
  return t;
}

// None when the ValueInfoProto has no name or its bytes are damaged before the name field.
std::optional<std::string> value_name(std::string_view message) {
  Field f;
  bool ok = true;
  for (std::string_view in = message; next_field(in, f, ok);)
    if (f.number == value_field::kName && f.wire == kBytes) return std::string(f.payload);
  return std::nullopt;
}

// Nodes keep their order in the bytes. Declared inputs are filtered only after the loop, because
// initializers may come after the inputs.
std::optional<OnnxGraph> read_graph(std::string_view message) {
  OnnxGraph g;
  std::vector<std::string> declared_inputs;
  Field f;
  bool ok = true;
  for (std::string_view in = message; next_field(in, f, ok);) {
    if (f.wire != kBytes) continue;
    using namespace graph_field;
    if (f.number == kNode) {
      auto n = read_node(f.payload);
      if (!n) return std::nullopt;
      g.nodes.push_back(std::move(*n));
    } else if (f.number == kInitializer) {
      auto t = read_tensor(f.payload);
      if (!t) return std::nullopt;
      g.initializers.push_back(std::move(*t));
    } else if (f.number == kInput || f.number == kOutput) {
      auto name = value_name(f.payload);
      if (!name) return std::nullopt;
      (f.number == kInput ? declared_inputs : g.outputs).push_back(std::move(*name));
    }
  }
  if (!ok) return std::nullopt;
  // The views point into g.initializers, which is not changed again while the set is in use. A
  // declared input that names an initializer is a weight, so it is left out of inputs.
  std::unordered_set<std::string_view> weights;
  for (const auto& t : g.initializers) weights.insert(t.name);
  for (auto& name : declared_inputs)
    if (!weights.count(name)) g.inputs.push_back(std::move(name));
  return g;
}

}  // namespace

// Linear scan: the first attribute with that name wins, and the pointer stays valid while the
// node's attributes are unchanged.
const OnnxAttribute* OnnxNode::attribute(std::string_view wanted) const {
  for (const auto& a : attributes)
    if (a.name == wanted) return &a;
  return nullptr;
}

// Same for initializers: first match, and null when none has the name.
const OnnxTensor* OnnxGraph::initializer(std::string_view wanted) const {
  for (const auto& t : initializers)
    if (t.name == wanted) return &t;
  return nullptr;
}

// If the graph field appears twice, the last one read wins; without one, the result is none.
std::optional<OnnxGraph> read_onnx_graph(std::string_view model) {
  Field f;
  bool ok = true;
  std::optional<OnnxGraph> graph;
  for (std::string_view in = model; next_field(in, f, ok);)
    if (f.number == model_field::kGraph && f.wire == kBytes) graph = read_graph(f.payload);
  // Damage in the model's other top-level fields fails the read even when the graph itself was
  // read.
  if (!ok) return std::nullopt;
  return graph;
}

}  // namespace pw::background_detail
