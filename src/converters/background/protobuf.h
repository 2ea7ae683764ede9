// Just enough of protobuf's wire format to walk an ONNX model's messages:
// the stored network is read field by field, without generated code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pw::background_detail::proto {

enum Wire : int { kVarint = 0, kFixed64 = 1, kBytes = 2, kFixed32 = 5 };

struct Field {
  std::uint64_t number = 0;
  int wire = 0;
  std::uint64_t value = 0;    // varints, and the bits of fixed-size fields
  std::string_view payload;   // length-delimited fields
  std::string_view whole;     // the field as stored, tag included
};

inline bool read_varint(std::string_view& in, std::uint64_t& out) {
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
inline bool next_field(std::string_view& in, Field& f, bool& ok) {
  ok = true;
  if (in.empty()) return false;
  const char* start = in.data();
  std::uint64_t tag = 0;
  if (!read_varint(in, tag)) return ok = false;
  f.number = tag >> 3;
  f.wire = static_cast<int>(tag & 7);
  f.value = 0;
  switch (f.wire) {
    case kVarint:
      if (!read_varint(in, f.value)) return ok = false;
      break;
    case kFixed64:
    case kFixed32: {
      const size_t n = f.wire == kFixed64 ? 8 : 4;
      if (in.size() < n) return ok = false;
      // Little-endian on the wire, as on this machine.
      for (size_t i = 0; i < n; ++i) f.value |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(in[i])) << (8 * i);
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

inline size_t varint_size(std::uint64_t v) {
  size_t n = 1;
  for (; v >= 0x80; v >>= 7) ++n;
  return n;
}

inline void put_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

}  // namespace pw::background_detail::proto
