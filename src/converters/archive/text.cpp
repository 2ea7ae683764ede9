/*
 * Converts any bytes to valid UTF-8: well-formed sequences are copied, and each maximal invalid
 * subpart becomes one replacement character.
 */
#include "converters/archive/text.h"

namespace pw::archive {

std::string to_lossy_utf8(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t need = 0;
    // Tighter second-byte bounds rule out overlong forms (E0, F0), surrogates (ED) and code points
    // above U+10FFFF (F4).
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c == 0xE0) need = 2, lo = 0xA0;
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) need = 2;
    else if (c == 0xED) need = 2, hi = 0x9F;
    else if (c == 0xF0) need = 3, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) need = 3;
    else if (c == 0xF4) need = 3, hi = 0x8F;
    else {
      // Stray continuation bytes and the lead bytes C0, C1 and F5 to FF are replaced one byte at a
      // time.
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = 1;
    for (; j <= need && i + j < s.size(); ++j) {
      const auto d = static_cast<unsigned char>(s[i + j]);
      if (d < (j == 1 ? lo : 0x80) || d > (j == 1 ? hi : 0xBF)) break;
    }
    if (j > need) {
      out.append(s.substr(i, need + 1));
      i += need + 1;
    } else {
      // A sequence cut short: E2 82 at the end of the input becomes one replacement, while E0 80
      // replaces only E0 and the 80 is then replaced on its own.
      out += kReplacement;
      i += j;
    }
  }
  return out;
}

}  // namespace pw::archive
