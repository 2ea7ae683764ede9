/*
 * Decodes UTF-8 byte by byte with decode_utf8, which validation, lossy repair and Unicode trimming
 * all walk with, yielding one U+FFFD per broken sequence. Around it sit conversion from 8-bit
 * charsets through iconv, ASCII trimming and lowering, percent decoding in a lenient and a strict
 * form, and a plain-text-to-HTML page builder that splits on blank lines, escapes, and joins lines
 * with <br />.
 */
#include "core/text.h"

#include <iconv.h>

namespace pw::text {

CodePoint decode_utf8(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  // ASCII is its own code point, one byte long.
  if (c < 0x80) return {c, 1, true};
  std::size_t len;
  // Bounds of the second byte: they rule out overlong forms, surrogates
  // and values past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  // Lead bytes 80..C1 and F5..FF never start a character (C0 and C1 could only give overlong
  // forms), so they are one invalid byte.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    // E0 needs A0.. to forbid overlong three-byte forms, and ED stops at 9F to exclude the
    // surrogates D800..DFFF.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    // F0 needs 90.. to forbid overlong four-byte forms, and F4 stops at 8F so nothing passes
    // U+10FFFF.
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {0xFFFD, 1, false};
  }
  char32_t v = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    // A sequence cut off by the end is k bytes long: "\xE2\x82" at the end gives U+FFFD with
    // length 2.
    if (i + k >= s.size()) return {0xFFFD, k, false};
    const unsigned char t = byte(i + k);
    // A bad continuation ends the sequence before it: "\xE2(" gives length 1, so "(" is decoded
    // next on its own.
    if (t < (k == 1 ? lo : 0x80) || t > (k == 1 ? hi : 0xBF)) return {0xFFFD, k, false};
    // Trace of E2 82 AC: v starts at 2, becomes 0x82, then 0x20AC.
    v = (v << 6) | (t & 0x3F);
  }
  return {v, len, true};
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto cp = decode_utf8(s, i);
    if (!cp.valid) return false;
    // length is at least 1, so the loop always advances.
    i += cp.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto cp = decode_utf8(s, i);
    if (cp.valid) out.append(s.substr(i, cp.length));
    else out.append("\xEF\xBF\xBD");
    i += cp.length;
  }
  return out;
}

std::optional<std::string> utf8_from_charset(std::string_view bytes, const char* charset) {
  iconv_t cd = ::iconv_open("UTF-8", charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // An 8-bit charset maps each byte into the Basic Multilingual Plane, at most three UTF-8 bytes,
  // so the buffer suffices; were it short, iconv would fail and none is returned.
  std::string in(bytes), out(bytes.size() * 3, '\0');
  char* from = in.data();
  char* to = out.data();
  std::size_t from_left = in.size(), to_left = out.size();
  // Invalid or incomplete input and a full output buffer all make iconv return (size_t)-1, and any
  // of them gives none.
  const bool whole = ::iconv(cd, &from, &from_left, &to, &to_left) != static_cast<std::size_t>(-1);
  ::iconv_close(cd);
  if (!whole) return std::nullopt;
  // to_left is the unused tail of the buffer.
  out.resize(out.size() - to_left);
  return out;
}

std::string trim(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  std::size_t b = 0, e = s.size();
  while (b < e && sp(s[b])) ++b;
  while (e > b && sp(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string trim_unicode(std::string_view s) {
  // begin stays at s.size() until a non-space is found; empty or all-space text leaves begin >=
  // end and gives an empty string, and broken sequences count as non-space.
  std::size_t begin = s.size(), end = 0;
  for (std::size_t i = 0; i < s.size();) {
    auto cp = decode_utf8(s, i);
    if (!(cp.valid && is_unicode_space(cp.value))) {
      if (begin == s.size()) begin = i;
      end = i + cp.length;
    }
    i += cp.length;
  }
  return begin >= end ? std::string() : std::string(s.substr(begin, end - begin));
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes s; a malformed escape is kept or, when `strict`, ends the decoding.
std::optional<std::string> decode_percent(std::string_view s, bool strict) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // "%4" at the end gives lo = -1, a malformed escape.
      int hi = i + 1 < s.size() ? hex_value(s[i + 1]) : -1;
      int lo = i + 2 < s.size() ? hex_value(s[i + 2]) : -1;
      if (hi >= 0 && lo >= 0) {
        // "%2F" becomes "/"; the two digits are skipped.
        out += char(hi * 16 + lo);
        i += 2;
        continue;
      }
      // The lenient form falls through and keeps the "%", so "%zz" stays "%zz".
      if (strict) return std::nullopt;
    }
    out += s[i];
  }
  return out;
}
}  // namespace

// The lenient form never returns none, so the dereference always has a value.
std::string percent_decode(std::string_view s) { return *decode_percent(s, false); }
std::optional<std::string> percent_decode_strict(std::string_view s) { return decode_percent(s, true); }

namespace {

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  // Searching resumes after the inserted text, so a replacement that contains `from`, as "&amp;"
  // contains "&", is not replaced again.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

}  // namespace

std::vector<std::string> text_paragraphs(std::string_view text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (true) {
    // Only "\n\n" splits: "a\n \nb" is one paragraph, while "a\n\n\nb" gives "a" and "b" once the
    // stray "\n" is trimmed.
    size_t at = text.find("\n\n", pos);
    std::string piece =
        trim_unicode(text.substr(pos, at == std::string_view::npos ? std::string_view::npos : at - pos));
    if (!piece.empty()) out.push_back(std::move(piece));
    if (at == std::string_view::npos) break;
    pos = at + 2;
  }
  return out;
}

std::string html_escape(std::string_view text) {
  std::string s(text);
  // "&" goes first so the entities made by the later steps are not escaped again.
  s = replace_all(std::move(s), "&", "&amp;");
  s = replace_all(std::move(s), "<", "&lt;");
  return replace_all(std::move(s), ">", "&gt;");
}

std::string text_to_html(std::string_view text) {
  std::string body;
  for (const auto& p : text_paragraphs(text)) {
    if (!body.empty()) body += "\n";
    // Line breaks become <br /> after escaping, so the tag itself stays markup.
    body += "<p>" + replace_all(html_escape(p), "\n", "<br />") + "</p>";
  }
  return "<!doctype html>\n<html>\n<head><meta charset=\"utf-8\" /></head>\n<body>\n" + body +
         "\n</body>\n</html>\n";
}

}  // namespace pw::text
