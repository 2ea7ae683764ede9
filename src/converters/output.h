// The one owner of a conversion's output file.
//
// A converter writes only to the path it is handed and never stages, names
// or moves its result. Whoever hands it a user's path (the pipeline, the PDF
// commands) hands it a staged name from here instead: a hidden name beside
// the destination with the destination's extension, moved into place only
// when the converter succeeded. So a failed or cancelled run leaves nothing,
// and a file already under that name stays whole until the new one is done.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "converters/error.h"
#include "core/paths.h"

namespace pw {

// Moves a staged output into place. With a format, what was written must be
// that format (tools that cannot write one tend to write another under its
// name and still succeed), or nothing is kept.
ConvResult<std::string> commit_output(StagedOutput& staged, std::string_view format = {});

// Runs `write(staged_path)` (answering ConvStatus or ConvResult<T>) and
// commits what it wrote to `destination`; answers `destination`.
template <class Write>
ConvResult<std::string> write_output(const std::filesystem::path& destination, Write&& write,
                                     std::string_view format = {}) {
  StagedOutput staged(destination);
  auto written = std::forward<Write>(write)(staged.path());
  if (!written) return fail(std::move(written.error()));
  return commit_output(staged, format);
}

// A tool that reported success must have written `path`: a missing or empty
// file fails with "{tool} finished without writing {path}".
ConvStatus require_written(const std::filesystem::path& path, std::string_view tool);

}  // namespace pw
