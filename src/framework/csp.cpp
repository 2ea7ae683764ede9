/*
 * Renders policies as header text and gives HTML pages fresh nonces. apply_nonces replaces each
 * placeholder with a make_nonce value, adds that nonce to the matching directive, then renders the
 * policy with csp_text.
 */
#include "framework/csp.h"

#include <sys/random.h>

#include <array>
#include <cstdint>

namespace pw::fw {

// Example: {{"a",{"x","y"}},{"b",{}}} renders as "a x y; b", since a directive without sources is
// just its name.
std::string csp_text(const std::vector<CspDirective>& policy) {
  std::string out;
  for (const auto& [name, sources] : policy) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& s : sources) out += " " + s;
  }
  return out;
}

std::string make_nonce() {
  std::array<unsigned char, 16> bytes{};
  size_t got = 0;
  // getrandom may return fewer bytes than asked for, so the loop keeps filling from where it
  // stopped.
  while (got < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n > 0) got += size_t(n);
  }
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char b : bytes) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += alphabet[(acc >> bits) & 63];
    }
  }
  // 16 bytes are 128 bits. 21 full 6-bit groups use 126 of them, and the last 2 bits are shifted
  // up into a 22nd character.
  if (bits > 0) out += alphabet[(acc << (6 - bits)) & 63];
  return out;
}

namespace {
bool replace_all(std::string& s, std::string_view from, const std::string& to) {
  bool any = false;
  // The search resumes after the inserted text, so a replacement is never scanned again.
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
    any = true;
  }
  return any;
}

void add_source(std::vector<CspDirective>& policy, const std::string& directive, const std::string& source) {
  for (auto& [name, sources] : policy) {
    if (name == directive) {
      sources.push_back(source);
      return;
    }
  }
  policy.push_back({directive, {source}});
}
}  // namespace

NoncedPage apply_nonces(std::string html, std::vector<CspDirective> policy) {
  std::string script_nonce = make_nonce();
  std::string style_nonce = make_nonce();
  // A nonce enters the policy only when its placeholder was found, though both nonces are always
  // generated.
  if (replace_all(html, kScriptNoncePlaceholder, script_nonce))
    add_source(policy, "script-src", "'nonce-" + script_nonce + "'");
  if (replace_all(html, kStyleNoncePlaceholder, style_nonce))
    add_source(policy, "style-src", "'nonce-" + style_nonce + "'");
  return {std::move(html), csp_text(policy)};
}

}  // namespace pw::fw
