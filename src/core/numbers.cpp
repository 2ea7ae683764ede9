/*
 * Reads and writes numbers with from_chars and to_chars, which ignore LC_NUMERIC. parse_double
 * accepts one leading "+" and refuses "nan(...)". When from_chars reports a value out of range,
 * out_of_range decides between infinity and zero.
 */
#include "core/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace pw::numbers {

namespace {

// from_chars leaves the value unset when it does not fit; the decimal
// exponent of the leading digit says which way it fell out.
double out_of_range(std::string_view t) {
  // magnitude counts the digits before the point, or goes below zero by one for each zero after
  // the point that comes before the first non-zero digit: "123.4" gives 3, "0.001" gives -2. When
  // the exponent is added, a positive sum means overflow: "1e400" gives 1 + 400 > 0, which is
  // infinity, and "1e-400" gives 1 - 400, which is zero.
  const bool negative = t[0] == '-';
  if (negative) t.remove_prefix(1);
  long magnitude = 0;  // the power of ten of the first non-zero digit, plus one
  bool seen_point = false, seen_digit = false;
  std::size_t i = 0;
  for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; ++i) {
    if (t[i] == '.') {
      seen_point = true;
    } else if (!seen_digit && t[i] == '0') {
      if (seen_point) --magnitude;
    } else {
      seen_digit = true;
      if (!seen_point) ++magnitude;
    }
  }
  long exponent = 0;
  if (i < t.size()) {
    std::string_view e = t.substr(i + 1);
    const bool down = !e.empty() && e[0] == '-';
    if (!e.empty() && (e[0] == '-' || e[0] == '+')) e.remove_prefix(1);
    // The exponent saturates at 1,000,000, so a very long exponent cannot overflow long.
    for (char c : e) exponent = std::min(exponent * 10 + (c - '0'), 1'000'000L);
    if (down) exponent = -exponent;
  }
  const double v = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -v : v;
}

template <class T>
std::optional<T> parse_unsigned(std::string_view t) {
  // After one "+", the first-digit check refuses "++1" and "+-1". from_chars then refuses a value
  // that does not fit T, such as "4294967296" for uint32.
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty() || t[0] < '0' || t[0] > '9') return std::nullopt;
  T v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<double> parse_double(std::string_view t) {
  // from_chars takes a "-" but no "+", and reads "nan(...)" forms.
  if (!t.empty() && t[0] == '+') {
    t.remove_prefix(1);
    // Only one sign is allowed. Without this check, the "-" left in "+-1" would be accepted by
    // from_chars.
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) return std::nullopt;
  }
  if (t.empty() || t.find('(') != std::string_view::npos) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  if (end != t.data() + t.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return out_of_range(t);
  if (ec != std::errc()) return std::nullopt;
  return v;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) { return parse_unsigned<std::uint32_t>(text); }
std::optional<std::uint64_t> parse_u64(std::string_view text) { return parse_unsigned<std::uint64_t>(text); }

std::string shortest(double v) {
  char buf[400];  // the longest fixed double is 1.8e308: 309 digits and a sign
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

std::string fixed(double v, int places) {
  char buf[420];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, std::clamp(places, 0, 17));
  return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

void append_rounded(std::string& out, double v, int places) {
  static constexpr double kScale[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  places = std::clamp(places, 0, 8);
  const double scale = kScale[places];
  // Rounding happens on the scaled value: 297.2549 * 100 = 29725.49, which rounds to 29725 and
  // gives 297.25.
  double r = std::round(v * scale) / scale;
  if (r == 0 || !std::isfinite(r)) r = 0;  // no "-0"
  char buf[420];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::fixed, places);
  if (ec != std::errc()) {
    out += '0';
    return;
  }
  // Zeros are stripped only when places > 0, because only then is there a point to stop at.
  // "12.00" becomes "12", while "100" with 0 places keeps its zeros.
  if (places > 0) {
    while (end[-1] == '0') --end;
    if (end[-1] == '.') --end;
  }
  out.append(buf, end);
}

std::string rounded(double v, int places) {
  std::string text;
  append_rounded(text, v, places);
  return text;
}

}  // namespace pw::numbers
