#include "converters/background/widen.h"

#include <opencv2/core/cvdef.h>

#include <cstdint>
#include <cstring>

namespace pw::background_detail {

namespace {

// Field numbers of onnx.proto: ModelProto.graph, GraphProto.initializer,
// TensorProto.data_type and raw_data; TensorProto.DataType FLOAT and FLOAT16.
constexpr std::uint64_t kModelGraph = 7, kGraphInitializer = 5, kTensorDataType = 2, kTensorRawData = 9;
constexpr std::uint64_t kFloat = 1, kFloat16 = 10;

enum Wire : int { kVarint = 0, kFixed64 = 1, kBytes = 2, kFixed32 = 5 };

struct Field {
  std::uint64_t number = 0;
  int wire = 0;
  std::uint64_t value = 0;    // varints
  std::string_view payload;   // length-delimited fields
  std::string_view whole;     // the field as stored, tag included
};

bool read_varint(std::string_view& in, std::uint64_t& out) {
  out = 0;
  for (int shift = 0; shift < 64 && !in.empty(); shift += 7) {
    const auto byte = static_cast<std::uint8_t>(in.front());
    in.remove_prefix(1);
    out |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if (!(byte & 0x80)) return true;
  }
  return false;
}

// The next field of a message; false at the end or on damage (`ok` says which).
bool next_field(std::string_view& in, Field& f, bool& ok) {
  ok = true;
  if (in.empty()) return false;
  const char* start = in.data();
  std::uint64_t tag = 0;
  if (!read_varint(in, tag)) return ok = false;
  f.number = tag >> 3;
  f.wire = static_cast<int>(tag & 7);
  switch (f.wire) {
    case kVarint:
      if (!read_varint(in, f.value)) return ok = false;
      break;
    case kFixed64:
    case kFixed32: {
      const size_t n = f.wire == kFixed64 ? 8 : 4;
      if (in.size() < n) return ok = false;
      in.remove_prefix(n);
      break;
    }
    case kBytes: {
      std::uint64_t n = 0;
      if (!read_varint(in, n) || n > in.size()) return ok = false;
      f.payload = in.substr(0, n);
      in.remove_prefix(n);
      break;
    }
    default:
      return ok = false;
  }
  f.whole = std::string_view(start, static_cast<size_t>(in.data() - start));
  return true;
}

void put_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

void put_bytes_field(std::string& out, std::uint64_t number, std::string_view payload) {
  put_varint(out, number << 3 | kBytes);
  put_varint(out, payload.size());
  out.append(payload);
}

// A TensorProto, widened when it holds fp16 values in raw_data.
std::optional<std::string> widen_tensor(std::string_view tensor) {
  std::uint64_t type = 0;
  std::string_view raw;
  bool has_raw = false, ok = true;
  Field f;
  for (std::string_view in = tensor; next_field(in, f, ok);) {
    if (f.number == kTensorDataType && f.wire == kVarint) type = f.value;
    if (f.number == kTensorRawData && f.wire == kBytes) raw = f.payload, has_raw = true;
  }
  if (!ok) return std::nullopt;
  if (type != kFloat16 || !has_raw) return std::string(tensor);
  if (raw.size() % 2) return std::nullopt;
  std::string wide(raw.size() * 2, '\0');
  for (size_t i = 0; i < raw.size() / 2; ++i) {
    // ONNX stores every number little-endian, as this machine does.
    std::uint16_t half = 0;
    std::memcpy(&half, raw.data() + 2 * i, 2);
    const float value = cv::float16_t::fromBits(half);
    std::memcpy(wide.data() + 4 * i, &value, 4);
  }
  // The fields stay in their order, the two changed in their places.
  std::string out;
  for (std::string_view in = tensor; next_field(in, f, ok);) {
    if (f.number == kTensorDataType && f.wire == kVarint) {
      put_varint(out, kTensorDataType << 3 | kVarint);
      put_varint(out, kFloat);
    } else if (f.number == kTensorRawData && f.wire == kBytes) {
      put_bytes_field(out, kTensorRawData, wide);
    } else {
      out.append(f.whole);
    }
  }
  return out;
}

// Rewrites each length-delimited field `number` of `message` with `rewrite`.
template <typename Rewrite>
std::optional<std::string> rewrite_fields(std::string_view message, std::uint64_t number, Rewrite rewrite) {
  std::string out;
  out.reserve(message.size());
  Field f;
  bool ok = true;
  for (std::string_view in = message; next_field(in, f, ok);) {
    if (f.number != number || f.wire != kBytes) {
      out.append(f.whole);
      continue;
    }
    auto inner = rewrite(f.payload);
    if (!inner) return std::nullopt;
    put_bytes_field(out, number, *inner);
  }
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> widen_fp16_initializers(std::string_view model) {
  return rewrite_fields(model, kModelGraph, [](std::string_view graph) {
    return rewrite_fields(graph, kGraphInitializer, widen_tensor);
  });
}

}  // namespace pw::background_detail
