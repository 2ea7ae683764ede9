// Names as UTF-8 text, with invalid bytes replaced by U+FFFD.
#pragma once

#include <locale.h>

#include <string>
#include <string_view>

#include "core/text.h"

namespace pw::archive {

// Each maximal invalid subpart becomes one U+FFFD (three bytes).
inline std::string to_lossy_utf8(std::string_view bytes) { return text::utf8_lossy(bytes); }

// A ZIP member's name without the UTF-8 flag is IBM code page 437, as the
// format says and Windows writes it. Tools that store UTF-8 without the
// flag (macOS among them) are common too, so valid UTF-8 is kept as it is.
std::string zip_name_as_utf8(std::string_view raw);

inline std::string backslashes_to_slashes(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// libarchive converts names through the calling thread's character set;
// UTF-8 while it runs keeps non-ASCII names intact whatever the process
// locale is.
class Utf8NamesScope {
 public:
  Utf8NamesScope() {
    utf8_ = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (utf8_) previous_ = ::uselocale(utf8_);
  }
  ~Utf8NamesScope() {
    if (!utf8_) return;
    ::uselocale(previous_);
    ::freelocale(utf8_);
  }
  Utf8NamesScope(const Utf8NamesScope&) = delete;
  Utf8NamesScope& operator=(const Utf8NamesScope&) = delete;

 private:
  locale_t utf8_ = nullptr;
  locale_t previous_ = nullptr;
};

}  // namespace pw::archive
