// What a file really is: content sniffing with extension refinements, the
// detect_format command's body and folder expansion.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "converters/wire.h"
#include "core/result.h"

namespace pw {

// Reply of detect_format.
struct FormatResult {
  std::string format;
  std::uint64_t size = 0;  // bytes, links followed

  bool operator==(const FormatResult&) const = default;
};
nlohmann::ordered_json to_json(const FormatResult& r);  // {"format", "size"}
WireRecord format_result_wire();

// The final component's extension, lower-cased (full Unicode), when it is
// valid UTF-8 and not empty; ".bashrc" has none.
std::optional<std::string> format_from_extension(const std::filesystem::path& path);

// Sniffs the first 16 bytes of `content_path`; every extension rule uses
// `name_path`. Errors: the I/O error's text, or "unknown format".
Result<std::string, std::string> detect_format_at(const std::filesystem::path& content_path,
                                                  const std::filesystem::path& name_path);

// Command detect_format: the metadata's size and detect_format_at(path, path).
Result<FormatResult, std::string> detect_format(const std::filesystem::path& path);

// Command expand_paths: each folder replaced in place by its visible regular
// files (no recursion, sorted by bytes); anything else kept unchanged.
std::vector<std::string> expand_paths(const std::vector<std::string>& paths);

}  // namespace pw
