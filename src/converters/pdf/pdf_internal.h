// Helpers shared by the PDF operations' source files.
#pragma once

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>
#include <string>
#include <string_view>

#include "converters/error.h"
#include "core/app.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/text.h"

namespace pw::pdf_detail {

// Absolute form, so no tool reads a path as an option.
std::string abs_text(const std::filesystem::path& p);
using text::trim;
using text::utf8_lossy;

ConvStatus write_text_file(const std::filesystem::path& path, std::string_view text);
// The file's bytes, or empty when it cannot be read.
std::string read_text_or_empty(const std::filesystem::path& path);

// Moves a tool's staged output into place; a missing or empty file means the
// tool reported success without producing anything.
ConvStatus commit_tool_output(StagedOutput& staged, std::string_view tool);

// The standard pdfwrite arguments up to, not including, -sOutputFile.
std::vector<std::string> pdfwrite_args();

// Ghostscript reads its arguments as UTF-8 and drops the bytes that are not:
// a path that is not UTF-8 reaches it through a private folder, an input as
// a hard link (else a copy), an output written there and moved out by
// finish(). Other paths are passed as they are (absolute).
class GsFiles {
 public:
  ConvResult<std::string> input(const std::filesystem::path& p);
  ConvResult<std::string> output(const std::filesystem::path& p);
  // Moves what gs wrote to the outputs' own paths.
  ConvStatus finish();

 private:
  ConvResult<std::filesystem::path> plain_name(const std::string& role, const std::filesystem::path& p);
  std::optional<TempDir> work_;
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> outputs_;
  int count_ = 0;
};

}  // namespace pw::pdf_detail
