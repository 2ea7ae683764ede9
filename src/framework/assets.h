// The embedded frontend: a table of brotli-compressed files keyed by URL
// path, and how the application scheme answers from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "framework/config.h"

namespace pw::fw {

struct EmbeddedAsset {
  std::string_view key;  // "/index.html"
  const unsigned char* data;
  size_t size;
};

// Entries sorted by key.
struct AssetTable {
  const EmbeddedAsset* entries = nullptr;
  size_t count = 0;
  const EmbeddedAsset* find(std::string_view key) const;
};

// The table compiled into the executable.
AssetTable embedded_assets();

// "%2F" -> "/"; a malformed escape stays as written.
std::string percent_decode(std::string_view s);

// Picks the entry for a request path: exact key, then ".html", then
// "/index.html" appended, else "/index.html" itself (and `log` hears the
// fallback line).
const EmbeddedAsset* resolve_asset(const AssetTable& table, std::string_view request_path,
                                   const std::function<void(const std::string&)>& log = {});

Result<std::string, std::string> brotli_decompress(const unsigned char* data, size_t size);

// From the content first, then the key's extension.
std::string content_type_for(std::string_view key, std::string_view bytes);

// A scheme response as a plain value.
struct SchemeResponse {
  int status = 200;
  std::string reason = "OK";
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Set instead of `body` when the whole of a (possibly large) file is sent:
  // the file already open (checked to be a regular file) and its name.
  std::optional<std::filesystem::path> stream_file;
  std::shared_ptr<const int> stream_fd;
  uint64_t stream_length = 0;
};

// The whole answer of the application scheme to `request_path`.
SchemeResponse serve_app_asset(const AssetTable& table, std::string_view request_path,
                               const std::vector<CspDirective>& policy,
                               const std::function<void(const std::string&)>& log = {});

}  // namespace pw::fw
