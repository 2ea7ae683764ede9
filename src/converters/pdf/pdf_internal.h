// Helpers shared by the PDF operations' source files.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>
#include <string>
#include <string_view>

#include "converters/error.h"
#include "converters/plain_names.h"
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

// The standard pdfwrite arguments up to, not including, -sOutputFile.
std::vector<std::string> pdfwrite_args();

// Ghostscript reads its arguments as UTF-8 and drops the bytes that are not:
// such paths reach it under plain names; the others go as they are, absolute.
class GsFiles : PlainNames {
 public:
  GsFiles() : PlainNames("plexiwander_gs_", PlainNames::not_utf8) {}
  ConvResult<std::string> input(const std::filesystem::path& p) { return text_of(PlainNames::input(abs_text(p))); }
  ConvResult<std::string> output(const std::filesystem::path& p) { return text_of(PlainNames::output(abs_text(p))); }
  using PlainNames::finish;

 private:
  static ConvResult<std::string> text_of(ConvResult<std::filesystem::path> r) {
    if (!r) return fail(std::move(r.error()));
    return r->string();
  }
};

}  // namespace pw::pdf_detail
