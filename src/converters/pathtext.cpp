/*
 * Reads path texts as raw bytes split at '/', so names that are not UTF-8 survive, and takes the
 * final name, stem, extension and folder from that split. The UTF-8 checks wrap core/text
 * decoding. unicode_lower first decodes the whole text into units, then lower-cases each one
 * through towlower_l under a C.UTF-8 locale, with fixed handling for İ and for Σ at a word's end.
 */
#include "converters/pathtext.h"

#include <locale.h>
#include <wctype.h>

#include <vector>

#include "core/text.h"

namespace pw {

namespace {

// The components of a path text as path parsing counts them: empty parts and "."
// (other than a leading one) are not components.
struct Component {
  std::size_t start;
  std::string_view text;
};

// Example: "a//./b/." gives "a" at 0 and "b" at 5; in "./x" the leading "." is kept at 0, with "x"
// at 2.
std::vector<Component> components(std::string_view s) {
  std::vector<Component> out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = s.find('/', i);
    if (j == std::string_view::npos) j = s.size();
    std::string_view part = s.substr(i, j - i);
    if (!part.empty() && !(part == "." && i != 0)) out.push_back({i, part});
    i = j + 1;
  }
  return out;
}

void split_at_dot(const std::string& name, std::string* stem, std::optional<std::string>* ext) {
  auto pos = name.rfind('.');
  // Only the last dot splits: "a.tar.gz" gives stem "a.tar" and extension "gz".
  if (pos == std::string::npos || pos == 0) {
    if (stem) *stem = name;
    if (ext) ext->reset();
    return;
  }
  if (stem) *stem = name.substr(0, pos);
  if (ext) *ext = name.substr(pos + 1);
}

// Decodes one UTF-8 sequence at `i`; returns its length, or 0 when the bytes
// there are not valid UTF-8 (then *valid_prefix is how many bytes belong to
// the broken sequence, at least 1).
std::size_t decode(std::string_view s, std::size_t i, char32_t* cp, std::size_t* valid_prefix) {
  auto d = text::decode_utf8(s, i);
  *valid_prefix = d.length;
  // valid_prefix is set even when decoding fails, so the caller can skip the whole broken
  // sequence.
  if (!d.valid) return 0;
  *cp = d.value;
  return d.length;
}

// Example: U+03C2 is below 0x800 and takes two bytes, 0xC0|0x0F = 0xCF and 0x80|0x02 = 0x82.
void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

locale_t utf8_locale() {
  // Made once on the first call and kept for the process; a null result makes both callers leave
  // non-ASCII as it is.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

char32_t simple_lower(char32_t cp) {
  // ASCII needs no locale: 'A' (65) becomes 'a' (97).
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  locale_t loc = utf8_locale();
  if (!loc) return cp;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
}

bool is_cased(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
  locale_t loc = utf8_locale();
  // Without the locale no non-ASCII letter counts as cased, which changes how Σ beside one is
  // lowered.
  return loc && (iswupper_l(static_cast<wint_t>(cp), loc) || iswlower_l(static_cast<wint_t>(cp), loc));
}

}  // namespace

std::optional<std::string> file_name_bytes(const std::filesystem::path& path) {
  auto comps = components(path.native());
  if (comps.empty()) return std::nullopt;
  std::string_view last = comps.back().text;
  // "a/.." has no final name; "a/." gives "a", as its trailing "." is not a component.
  if (last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

std::optional<std::string> file_stem_bytes(const std::filesystem::path& path) {
  auto name = file_name_bytes(path);
  if (!name) return std::nullopt;
  std::string stem;
  split_at_dot(*name, &stem, nullptr);
  return stem;
}

std::optional<std::string> extension_bytes(const std::filesystem::path& path) {
  auto name = file_name_bytes(path);
  if (!name) return std::nullopt;
  std::optional<std::string> ext;
  split_at_dot(*name, nullptr, &ext);
  return ext;
}

std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& path) {
  const std::string& s = path.native();
  auto comps = components(s);
  if (comps.empty()) return std::nullopt;  // "" or "/" only
  std::string rest = s.substr(0, comps.back().start);
  // Trailing slashes and "/." pieces are peeled off in turn, but a lone "/" stays. Example:
  // "a/./b" leaves "a/./", then "a/.", "a/" and "a"; a bare "b" leaves the empty path.
  for (;;) {
    while (rest.size() > 1 && rest.back() == '/') rest.pop_back();
    if (rest.size() >= 2 && rest.compare(rest.size() - 2, 2, "/.") == 0) {
      rest.pop_back();
      continue;
    }
    break;
  }
  return std::filesystem::path(rest);
}

bool is_valid_utf8(std::string_view s) { return text::is_valid_utf8(s); }

std::string lossy_utf8(std::string_view s) { return text::utf8_lossy(s); }

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // Steps back while the byte at n is a continuation byte. Example: "aé" (61 C3 A9) with max 2:
  // byte 2 is A9, n drops to 1, giving "a".
  std::size_t n = max_bytes;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

std::string unicode_lower(std::string_view s) {
  // Decode first so that the final-sigma rule can look at both neighbours.
  struct Unit {
    char32_t cp;
    std::string_view raw;
    bool valid;
  };
  std::vector<Unit> units;
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp = 0;
    std::size_t prefix;
    std::size_t n = decode(s, i, &cp, &prefix);
    // A broken sequence is kept as raw bytes and never lower-cased.
    if (n == 0) {
      units.push_back({0, s.substr(i, prefix), false});
      i += prefix;
    } else {
      units.push_back({cp, s.substr(i, n), true});
      i += n;
    }
  }
  std::string out;
  out.reserve(s.size());
  for (std::size_t k = 0; k < units.size(); ++k) {
    const Unit& u = units[k];
    if (!u.valid) {
      out.append(u.raw);
      continue;
    }
    if (u.cp == 0x0130) {  // İ lower-cases to i and a combining dot above
      out += "i\xCC\x87";
      continue;
    }
    if (u.cp == 0x03A3) {  // Σ at the end of a word is ς
      // Only a valid, cased neighbour counts: "ΑΣ" ends in ς, while "Σ" alone and "ΑΣΑ" keep σ.
      bool before = k > 0 && units[k - 1].valid && is_cased(units[k - 1].cp);
      bool after = k + 1 < units.size() && units[k + 1].valid && is_cased(units[k + 1].cp);
      encode(before && !after ? 0x03C2 : 0x03C3, out);
      continue;
    }
    // Every other character maps to a single code point, so the text never grows here except for
    // İ.
    encode(simple_lower(u.cp), out);
  }
  return out;
}

}  // namespace pw
