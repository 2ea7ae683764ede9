// Content-security policy text and the per-response nonces of HTML pages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/config.h"

namespace pw::fw {

// Placeholders that a page carries where a fresh nonce goes.
inline constexpr std::string_view kScriptNoncePlaceholder = "__PW_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__PW_STYLE_NONCE__";

// "directive src src; directive src".
std::string csp_text(const std::vector<CspDirective>& policy);

// 128 random bits from the kernel, base64 without padding.
std::string make_nonce();

struct NoncedPage {
  std::string html;
  std::string csp;
};

// Replaces every nonce placeholder in `html` with a fresh nonce and adds the
// nonces in use to script-src / style-src of `policy`.
NoncedPage apply_nonces(std::string html, std::vector<CspDirective> policy);

}  // namespace pw::fw
