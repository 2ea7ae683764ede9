/*
 * Moves a staged output into place after an optional format check by file signature, and checks
 * that a tool left a non-empty file behind.
 */
#include "converters/output.h"

#include "converters/signature.h"

namespace fs = std::filesystem;

namespace pw {

ConvResult<std::string> commit_output(StagedOutput& staged, std::string_view format) {
  std::error_code ec;
  // With no format, or no staged file, the check is skipped; only a differs match refuses, so an
  // undecided match is kept.
  if (!format.empty() && fs::exists(staged.path(), ec)) {
    auto match = match_file_signature(staged.path(), format);
    if (match && *match == SignatureMatch::differs)
      return fail(ConversionError::failed("the result is not a valid " + format_display_name(format) +
                                          " file, so it was not kept"));
  }
  auto c = staged.commit();
  if (!c) return fail(ConversionError::failed(c.error()));
  return staged.destination().string();
}

ConvStatus require_written(const fs::path& path, std::string_view tool) {
  std::error_code ec;
  // The error-code overload sets ec instead of throwing, so a missing path and an empty file give
  // the same failure.
  auto size = fs::file_size(path, ec);
  if (ec || size == 0) return fail(ConversionError::failed(std::string(tool) + " finished without writing " + path.string()));
  return {};
}

}  // namespace pw
