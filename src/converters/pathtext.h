// Path names and UTF-8 text as the Parts read them: the final component, its
// stem and extension split the usual way (".bashrc" has no
// extension, "a." has an empty one), strict UTF-8 checks, lossy decoding and
// full Unicode lower-casing.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pw {

// The final component as bytes; none for "", "/" and names ending in "..".
std::optional<std::string> file_name_bytes(const std::filesystem::path& path);
// The final component without its extension; none as file_name_bytes.
std::optional<std::string> file_stem_bytes(const std::filesystem::path& path);
// The part after the last dot of the final component; none when there is no
// dot or the only dot leads the name. May be empty ("a.").
std::optional<std::string> extension_bytes(const std::filesystem::path& path);
// The folder part; none for "" and "/" (a bare name has the empty folder).
std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& path);

bool is_valid_utf8(std::string_view bytes);
// Invalid sequences replaced with U+FFFD, one for each broken sequence.
std::string lossy_utf8(std::string_view bytes);
// The path's text with invalid sequences replaced.
std::string path_text(const std::filesystem::path& path);
// The longest prefix of valid UTF-8 `text` of at most `max_bytes` bytes that
// ends on a character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);
// Full Unicode lower-casing of UTF-8 text (invalid bytes are kept as they are).
std::string unicode_lower(std::string_view text);

}  // namespace pw
