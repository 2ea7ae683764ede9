// How each format's bytes are recognised: one table, format name -> test.
// Detection sniffs with it, the pipeline checks every output against it, and
// input checks ask it whether a file is what its name says.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace pw {

// What a test sees: the file's first bytes and, for the tests that need to
// look further (the ZIP containers' member lists), the open file.
struct ContentSample {
  std::string_view head;  // the first kHeadBytes bytes, or fewer for a short file
  int fd = -1;            // -1 when only the head is known (detection's 16 bytes)
  std::uint64_t size = 0;

  static constexpr std::size_t kHeadBytes = 4096;
};

enum class SignatureMatch {
  matches,
  differs,
  none,  // the format has no signature (plain text and the like): nothing to check
};

// Whether `format` (a lower-case format name, "jpg", "docx", "mkv") has a
// signature in the table.
bool has_signature(std::string_view format);

// Tests a sample against `format`'s signature.
SignatureMatch match_signature(const ContentSample& sample, std::string_view format);

// Opens a regular file for reading without blocking on named pipes; the
// error is the I/O error's text, "Is a directory" or "not a regular file".
Result<int, std::string> open_regular_file(const std::filesystem::path& file);

// Opens `file` and tests its content against `format`'s signature. The error
// is the I/O error's text.
Result<SignatureMatch, std::string> match_file_signature(const std::filesystem::path& file,
                                                         std::string_view format);

// The first row of the detection order whose test matches: the format name
// that sniffing reports, before any extension refinement. Only the rows
// marked for detection take part, so content such as plain text or a
// format detected by its extension alone gives none.
std::optional<std::string_view> sniffed_format(const ContentSample& sample);

// How a format's name is shown in messages: "JPEG XL", "PNG", "DOCX".
std::string format_display_name(std::string_view format);

}  // namespace pw
