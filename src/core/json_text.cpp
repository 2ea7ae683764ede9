#include "core/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/text.h"

using nlohmann::json;

namespace pw::json_text {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void write_string(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      auto cp = text::decode_utf8(s, i);
      if (cp.valid) {
        out.append(s.substr(i, cp.length));
      } else {
        for (std::size_t k = 0; k < cp.length; ++k) {
          const auto b = static_cast<unsigned char>(s[i + k]);
          out += "\\udc";
          out += kHex[b >> 4];
          out += kHex[b & 0xF];
        }
      }
      i += cp.length;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += char(c);
        }
    }
    ++i;
  }
  out += '"';
}

// With indent < 0 everything goes on one line, with ":" and no spaces. Otherwise each element
// starts a line indented by indent times its depth. Empty containers stay "[]" or "{}", so no
// empty indented line is written inside them.
void write_value(std::string& out, const json& v, int indent, int depth) {
  auto newline = [&](int level) {
    if (indent < 0) return;
    out += '\n';
    out.append(std::size_t(indent) * std::size_t(level), ' ');
  };
  switch (v.type()) {
    case json::value_t::string:
      write_string(out, v.get_ref<const std::string&>());
      return;
    case json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        write_value(out, item, indent, depth + 1);
      }
      newline(depth);
      out += ']';
      return;
    }
    case json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        // Keys go through write_string too, so a key with non-UTF-8 bytes survives a round trip
        // the same way a value does.
        write_string(out, key);
        out += indent < 0 ? ":" : ": ";
        write_value(out, item, indent, depth + 1);
      }
      newline(depth);
      out += '}';
      return;
    }
    default:
      out += v.dump();  // null, booleans, numbers (non-finite ones as null)
  }
}

// Far beyond any message; keeps a hostile page from exhausting the stack.
constexpr int kMaxDepth = 256;

// Each Reader parses one text. at_ is the byte offset and only moves forward, except where a
// number or a surrogate pair rewinds it to report or retry.
class Reader {
 public:
  Reader(std::string_view text, RepeatedKeys keys) : s_(text), keys_(keys) {}

  // The whole text must be one value with only white space after it. For "1 2", the value ends at
  // byte 1, the white space is skipped, and the read fails at byte 2.
  Result<json, std::string> document() {
    json v;
    if (!value(v, 0)) return fail(error_);
    space();
    if (at_ < s_.size()) return fail(where("unexpected text after the value"));
    return v;
  }

 private:
  std::string where(const std::string& what) const {
    return "invalid JSON at byte " + std::to_string(at_) + ": " + what;
  }
  // Only the first refusal is kept, so the error reported is the earliest one and outer callers
  // just return false.
  bool refuse(const std::string& what) {
    if (error_.empty()) error_ = where(what);
    return false;
  }
  void space() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) ++at_;
  }
  // The first letter chose the literal, and the whole word must follow, so "nul" or a bare "t" is
  // refused.
  bool word(std::string_view w) {
    if (s_.substr(at_, w.size()) != w) return refuse("expected a value");
    at_ += w.size();
    return true;
  }

  bool value(json& out, int depth) {
    space();
    if (at_ >= s_.size()) return refuse("the text ends where a value should be");
    switch (s_[at_]) {
      case '{': return object(out, depth);
      case '[': return array(out, depth);
      case '"': {
        std::string str;
        if (!string(str)) return false;
        out = std::move(str);
        return true;
      }
      case 't': out = true; return word("true");
      case 'f': out = false; return word("false");
      case 'n': out = nullptr; return word("null");
      // Anything else, such as a stray "}" or a letter, falls to number, which refuses it with
      // "expected a value".
      default: return number(out);
    }
  }

  // depth counts the containers already entered, and the check comes before "{" is consumed.
  // Depths 0 to 255 are accepted, so the 257th nested level is refused.
  bool object(json& out, int depth) {
    if (depth >= kMaxDepth) return refuse("nested deeper than " + std::to_string(kMaxDepth) + " levels");
    ++at_;
    out = json::object();
    space();
    if (at_ < s_.size() && s_[at_] == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      space();
      if (at_ >= s_.size() || s_[at_] != '"') return refuse("expected a key in quotes");
      std::string key;
      if (!string(key)) return false;
      // The duplicate check runs before the value is parsed. It sets error_ directly, so the
      // message has no byte offset, only the key and the path to its object: in
      // {"request":{"quality":1,"quality":2}} it reads "duplicate field `quality` in `request`".
      if (keys_ == RepeatedKeys::Refused && out.contains(key)) {
        std::string text = "duplicate field `" + key + "`";
        if (!path_.empty()) text += " in `" + path_text() + "`";
        error_ = text;
        return false;
      }
      space();
      if (at_ >= s_.size() || s_[at_] != ':') return refuse("expected ':' after a key");
      ++at_;
      // The key stays on path_ only while its value is read, so a nested error names the full
      // trail, such as a.0.b. With LastWins, a repeated key simply overwrites the earlier value
      // further on.
      path_.push_back(key);
      json item;
      if (!value(item, depth + 1)) return false;
      path_.pop_back();
      out[key] = std::move(item);
      space();
      if (at_ < s_.size() && s_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < s_.size() && s_[at_] == '}') {
        ++at_;
        return true;
      }
      return refuse("expected ',' or '}'");
    }
  }

  bool array(json& out, int depth) {
    if (depth >= kMaxDepth) return refuse("nested deeper than " + std::to_string(kMaxDepth) + " levels");
    ++at_;
    out = json::array();
    space();
    if (at_ < s_.size() && s_[at_] == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      // The index pushed is the count so far, which is the index this element will take.
      path_.push_back(std::to_string(out.size()));
      json item;
      if (!value(item, depth + 1)) return false;
      path_.pop_back();
      out.push_back(std::move(item));
      space();
      if (at_ < s_.size() && s_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < s_.size() && s_[at_] == ']') {
        ++at_;
        return true;
      }
      return refuse("expected ',' or ']'");
    }
  }

  // Reads exactly four hex digits of either case and leaves at_ just past them. If fewer than four
  // bytes remain or one is not a hex digit, it refuses without moving at_.
  bool hex4(std::uint32_t& v) {
    if (at_ + 4 > s_.size()) return refuse("a \\u escape needs four hex digits");
    v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[at_ + std::size_t(k)];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return refuse("a \\u escape needs four hex digits");
      v = v * 16 + std::uint32_t(d);
    }
    at_ += 4;
    return true;
  }

  // Encodes a code point as 1 to 4 bytes. escape only hands it values outside the surrogate range,
  // or a combined pair of at most 0x10FFFF.
  static void put_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }

  bool escape(std::string& out) {
    if (at_ >= s_.size()) return refuse("the text ends inside a string");
    const char c = s_[at_++];
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return refuse("unknown escape");
    }
    std::uint32_t cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(at_, 2) == "\\u") {
      const std::size_t back = at_;
      at_ += 2;
      std::uint32_t low = 0;
      if (!hex4(low)) return false;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        put_utf8(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
        return true;
      }
      // The second escape was not a low surrogate. at_ is rewound so it is read again as an escape
      // of its own, and the high surrogate falls through to the lone-surrogate refusal below.
      at_ = back;
    }
    if (cp >= 0xDC80 && cp <= 0xDCFF) {
      out += char(cp - 0xDC00);  // a byte of a name that is not UTF-8
      return true;
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) return refuse("a lone surrogate that stands for no byte");
    put_utf8(out, cp);
    return true;
  }

  bool string(std::string& out) {
    ++at_;  // the opening quote
    for (;;) {
      if (at_ >= s_.size()) return refuse("the text ends inside a string");
      const auto c = static_cast<unsigned char>(s_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c == '\\') {
        ++at_;
        if (!escape(out)) return false;
        continue;
      }
      if (c < 0x20) return refuse("a control character inside a string");
      if (c >= 0x80) {
        auto cp = text::decode_utf8(s_, at_);
        if (!cp.valid) return refuse("bytes that are not UTF-8 inside a string");
        out.append(s_.substr(at_, cp.length));
        at_ += cp.length;
        continue;
      }
      out += char(c);
      ++at_;
    }
  }

  // Follows the JSON number grammar: an optional "-", then a lone 0 or digits, then an optional
  // fraction and exponent. "01" reads as 0 and then fails on the "1" that follows. "+1" and ".5"
  // are refused as no value.
  bool number(json& out) {
    const std::size_t start = at_;
    auto digits = [&] {
      const std::size_t from = at_;
      while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
      return at_ > from;
    };
    if (at_ < s_.size() && s_[at_] == '-') ++at_;
    if (at_ < s_.size() && s_[at_] == '0') {
      ++at_;
    } else if (!digits()) {
      at_ = start;
      return refuse("expected a value");
    }
    bool integer = true;
    if (at_ < s_.size() && s_[at_] == '.') {
      integer = false;
      ++at_;
      if (!digits()) return refuse("expected digits after '.'");
    }
    if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
      integer = false;
      ++at_;
      if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
      if (!digits()) return refuse("expected digits in the exponent");
    }
    const char* first = s_.data() + start;
    const char* last = s_.data() + at_;
    // Integers keep nlohmann's kinds (negative signed, the rest unsigned);
    // one too large for 64 bits is read as a float, as nlohmann reads it.
    if (integer) {
      if (*first == '-') {
        std::int64_t v = 0;
        // A negative integer that fits in int64 stays signed. "-9223372036854775809" fails
        // from_chars here and goes on to the double path below.
        if (auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last) {
          out = v;
          return true;
        }
      } else {
        std::uint64_t v = 0;
        if (auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last) {
          out = v;
          return true;
        }
      }
    }
    // The same span is read again as a double. A parse failure or a non-finite result, as from an
    // exponent far beyond a double's range such as 1e400, is refused with at_ back at the start of
    // the number.
    double d = 0;
    auto r = std::from_chars(first, last, d);
    if (r.ec != std::errc() || r.ptr != last || !std::isfinite(d)) {
      at_ = start;
      return refuse("a number out of range");
    }
    out = d;
    return true;
  }

  // Joins the trail with dots: ["request", "files", "2"] gives request.files.2.
  std::string path_text() const {
    std::string p;
    for (const auto& k : path_) p += (p.empty() ? "" : ".") + k;
    return p;
  }

  std::string_view s_;
  RepeatedKeys keys_;
  std::size_t at_ = 0;
  std::vector<std::string> path_;
  std::string error_;
};

}  // namespace

std::string write(const json& value, int indent) {
  std::string out;
  write_value(out, value, indent, 0);
  return out;
}

// A fresh Reader for each call, so no cursor, path or error carries over between reads.
Result<json, std::string> read(std::string_view text, RepeatedKeys keys) { return Reader(text, keys).document(); }

}  // namespace pw::json_text
