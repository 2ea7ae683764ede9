#include "converters/background/widen.h"

#include "converters/background/protobuf.h"

#include <opencv2/core/cvdef.h>

#include <cstdint>
#include <cstring>

namespace pw::background_detail {

namespace {

using namespace proto;

// Field numbers of onnx.proto: ModelProto.graph, GraphProto.initializer,
// TensorProto.data_type and raw_data; TensorProto.DataType FLOAT and FLOAT16.
constexpr std::uint64_t kModelGraph = 7, kGraphInitializer = 5, kTensorDataType = 2, kTensorRawData = 9;
constexpr std::uint64_t kFloat = 1, kFloat16 = 10;

// The model is rewritten in two passes over its bytes, the first finding how
// long each rewritten message comes out, the second writing it once into a
// buffer of that size: building each message apart and copying it into the
// one around it moved the weights through memory four times, seconds of the
// network's loading.

// A TensorProto's fp16 values in raw_data; none when it holds no such values.
std::optional<std::string_view> fp16_raw(std::string_view tensor, bool& ok) {
  std::uint64_t type = 0;
  std::string_view raw;
  bool has_raw = false;
  Field f;
  for (std::string_view in = tensor; next_field(in, f, ok);) {
    if (f.number == kTensorDataType && f.wire == kVarint) type = f.value;
    if (f.number == kTensorRawData && f.wire == kBytes) raw = f.payload, has_raw = true;
  }
  if (!ok || type != kFloat16 || !has_raw) return std::nullopt;
  if (raw.size() % 2) return ok = false, std::nullopt;
  return raw;
}

// The length of a tensor once widened; none on damage.
std::optional<size_t> widened_tensor_size(std::string_view tensor) {
  bool ok = true;
  const auto raw = fp16_raw(tensor, ok);
  if (!ok) return std::nullopt;
  if (!raw) return tensor.size();
  // The type's varint stays one byte; raw_data doubles and its length prefix may grow.
  return tensor.size() - varint_size(raw->size()) + varint_size(2 * raw->size()) + raw->size();
}

// Appends the tensor widened: the fields in their order, the two changed in their places.
void put_widened_tensor(std::string& out, std::string_view tensor) {
  bool ok = true;
  const auto raw = fp16_raw(tensor, ok);
  if (!raw) {
    out.append(tensor);
    return;
  }
  Field f;
  for (std::string_view in = tensor; next_field(in, f, ok);) {
    if (f.number == kTensorDataType && f.wire == kVarint) {
      put_varint(out, kTensorDataType << 3 | kVarint);
      put_varint(out, kFloat);
    } else if (f.number == kTensorRawData && f.wire == kBytes) {
      put_varint(out, kTensorRawData << 3 | kBytes);
      put_varint(out, 2 * raw->size());
      const size_t at = out.size();
      out.resize(at + 2 * raw->size());
      // ONNX stores every number little-endian, as this machine does.
      for (size_t i = 0; i < raw->size() / 2; ++i) {
        std::uint16_t half = 0;
        std::memcpy(&half, raw->data() + 2 * i, 2);
        const float value = cv::float16_t::fromBits(half);
        std::memcpy(out.data() + at + 4 * i, &value, 4);
      }
    } else {
      out.append(f.whole);
    }
  }
}

// A message whose length-delimited fields `number` are rewritten by `size`
// and `put`; its rewritten length, none on damage.
template <typename Size>
std::optional<size_t> rewritten_size(std::string_view message, std::uint64_t number, Size size) {
  size_t total = 0;
  Field f;
  bool ok = true;
  for (std::string_view in = message; next_field(in, f, ok);) {
    if (f.number != number || f.wire != kBytes) {
      total += f.whole.size();
      continue;
    }
    auto inner = size(f.payload);
    if (!inner) return std::nullopt;
    total += varint_size(number << 3 | kBytes) + varint_size(*inner) + *inner;
  }
  if (!ok) return std::nullopt;
  return total;
}

template <typename Size, typename Put>
void put_rewritten(std::string& out, std::string_view message, std::uint64_t number, Size size, Put put) {
  Field f;
  bool ok = true;
  for (std::string_view in = message; next_field(in, f, ok);) {
    if (f.number != number || f.wire != kBytes) {
      out.append(f.whole);
      continue;
    }
    put_varint(out, number << 3 | kBytes);
    put_varint(out, *size(f.payload));
    put(out, f.payload);
  }
}

std::optional<size_t> widened_graph_size(std::string_view graph) {
  return rewritten_size(graph, kGraphInitializer, widened_tensor_size);
}

void put_widened_graph(std::string& out, std::string_view graph) {
  put_rewritten(out, graph, kGraphInitializer, widened_tensor_size, put_widened_tensor);
}

}  // namespace

std::optional<std::string> widen_fp16_initializers(std::string_view model) {
  const auto size = rewritten_size(model, kModelGraph, widened_graph_size);
  if (!size) return std::nullopt;
  std::string out;
  out.reserve(*size);
  put_rewritten(out, model, kModelGraph, widened_graph_size, put_widened_graph);
  return out;
}

}  // namespace pw::background_detail
