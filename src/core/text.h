// Small text helpers shared by every area: UTF-8 decoding and repair, and
// trimming. Child output, tool answers and file names arrive as bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

namespace pw::text {

struct CodePoint {
  char32_t value = 0;
  std::size_t length = 1;  // bytes used; for a broken sequence, its maximal invalid part
  bool valid = false;
};

// The code point starting at s[i] (i < s.size()). A broken sequence is
// U+FFFD, not valid, and as long as the bytes that could still have begun
// a character, so repair puts one U+FFFD per broken sequence.
CodePoint decode_utf8(std::string_view s, std::size_t i);

bool is_valid_utf8(std::string_view bytes);

// Each broken sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Text in an 8-bit `charset` (an iconv name such as "IBM437") as UTF-8;
// none when a byte has no character there.
std::optional<std::string> utf8_from_charset(std::string_view bytes, const char* charset);

// ASCII white space: space, \t \n \v \f \r.
constexpr bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// ASCII white space cut at both ends.
std::string trim(std::string_view s);

// White space cut at both ends, the Unicode spaces included; broken
// sequences are never space.
std::string trim_unicode(std::string_view s);

bool is_unicode_space(char32_t c);

// %XX escapes decoded. The lenient form keeps a malformed escape as it
// stands; the strict one refuses the whole text.
std::string percent_decode(std::string_view s);
std::optional<std::string> percent_decode_strict(std::string_view s);

// A to Z lowered; every other byte kept.
std::string ascii_lower(std::string_view s);

// ---- plain text as HTML ----
// Tools that read plain text as Markdown merge its lines and take "# x" or
// "*star*" for markup; as HTML the words and line breaks stay what they are.

// The pieces between blank lines ("\n\n"), trimmed, empty ones dropped.
std::vector<std::string> text_paragraphs(std::string_view text);
// "&", "<" and ">" escaped, in that order.
std::string html_escape(std::string_view text);
// A UTF-8 HTML page with the text's paragraphs, each line break a <br />.
std::string text_to_html(std::string_view text);

}  // namespace pw::text
