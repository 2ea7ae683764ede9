// The local preview server: the web view's media element plays and seeks
// registered files from http://127.0.0.1:PORT/v/ID with byte ranges. It
// starts at the first registration and runs for the life of the process, on
// one thread of its own that serves every connection asynchronously
// (libsoup): a slow request head is cut off after a few seconds and an idle
// connection holds no thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "converters/ffmpeg/ffmpeg.h"
#include "core/app.h"
#include "core/result.h"

namespace pw {

// Preview id → file path, shared with the server thread.
struct PreviewPaths {
  std::mutex mutex;
  std::unordered_map<std::string, std::string> by_id;
};

class PreviewServerState : public MediaPreviewRegistry {
 public:
  // Starts the server when none runs yet, then answers
  // "http://127.0.0.1:{port}/v/{id}" for `path` (a fresh id every time).
  Result<std::string, std::string> register_path(const std::filesystem::path& path) override;
  // The listening port, once the server runs.
  std::optional<std::uint16_t> port();

 private:
  struct RunningServer {
    std::uint16_t port;
    std::shared_ptr<PreviewPaths> paths;
  };
  std::mutex mutex_;
  std::optional<RunningServer> server_;
};

// Registers one PreviewServerState as itself and as the ffmpeg previews'
// MediaPreviewRegistry (idempotent). The application calls it at start-up.
std::shared_ptr<PreviewServerState> install_preview_server(AppContext& app);

Result<std::string, std::string> register_path(PreviewServerState& state, const std::filesystem::path& path);

// The command: `path` must be a regular file inside the asset scope.
Result<std::string, std::string> register_media_preview(AppContext& app, PreviewServerState& state,
                                                        const std::string& path);
Result<std::string, std::string> register_media_preview(AppContext& app, const std::string& path);

// Tests shorten the 10 s allowed for a request head.
void set_preview_head_timeout_for_tests(std::chrono::milliseconds limit);

// ---- pieces of request handling, exposed for tests ----

struct HttpRequest {
  std::string method;
  std::string target;  // path and query as received
  std::vector<std::pair<std::string, std::string>> headers;
};

// The media type served for `path`'s extension.
std::string_view preview_media_type(const std::filesystem::path& path);

// The first range of a Range header value that overlaps a file of `size`
// bytes, as (start, length); none when the value is malformed or no range
// overlaps (the whole file is served then).
std::optional<std::pair<std::uint64_t, std::uint64_t>> first_byte_range(std::string_view value,
                                                                       std::uint64_t size);

}  // namespace pw
