// Outputs the page renders itself (PDFs from HTML, Markdown or text): the
// back end reserves the name by the usual naming rules, then writes the
// bytes the page hands back.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "core/app.h"
#include "core/result.h"

namespace pw {

// At most one write is pending in the whole application.
class WebviewWriteState {
 public:
  struct Pending {
    std::string output;
    std::string input;
  };
  // Runs `choose` under the lock when nothing is pending and keeps its path
  // with the input it is made from.
  Result<std::string, std::string> reserve(const std::string& input,
                                           const std::function<Result<std::string, std::string>()>& choose);
  // Empties the slot whatever was in it.
  std::optional<Pending> take();

 private:
  std::mutex mutex_;
  std::optional<Pending> pending_;
};

struct WebviewWriteArgs {
  std::string input_path;                    // inputPath
  std::string output_format;                 // outputFormat
  std::optional<std::string> output_path{};  // outputPath
  std::optional<std::string> output_dir{};   // outputDir
  std::optional<bool> auto_overwrite{};      // autoOverwrite
};

// Registers WebviewWriteState unless one is registered already.
void install_webview_write(AppContext& app);

// The reserved path; nothing is created on disk yet.
Result<std::string, std::string> begin_webview_write(AppContext& app, const WebviewWriteArgs& args);
// Writes `bytes` at the reserved path and answers that path. The
// reservation is gone afterwards, whether the write worked or not.
Result<std::string, std::string> finish_webview_write(AppContext& app, std::span<const std::uint8_t> bytes);
void cancel_webview_write(AppContext& app);

}  // namespace pw
