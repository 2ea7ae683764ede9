// How an output file is named and kept from replacing an existing file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "converters/error.h"
#include "converters/request.h"

namespace pw {

// Stems longer than this many bytes are cut on a character boundary.
inline constexpr std::size_t kMaxStemBytes = 200;
// resolve_collision tries "{stem}_1.{ext}" to "{stem}_999.{ext}".
inline constexpr int kMaxCollisionSuffix = 999;

// The output path of one request. Fails with Failed "could not determine
// file stem" or "could not determine parent directory", or when no free name
// is left. An output that would be the input file itself (same device and
// inode, or the same canonical path) gets the next free name instead, whatever
// autoOverwrite and outputPath say.
ConvResult<std::string> plan_output_path(const ConvertRequest& request);

// The same plan with the name it started from before the free-name step:
// where numbered names start when another running conversion holds `path`.
struct OutputPlan {
  std::string path;
  std::string base;
};
ConvResult<OutputPlan> plan_output(const ConvertRequest& request);

// `path` itself when `overwrite` is true or nothing exists there; otherwise
// the first free "{stem}_{n}.{ext}" beside it. Fails (Failed) only when all
// 999 numbered names are taken.
ConvResult<std::string> resolve_collision(const std::filesystem::path& path, bool overwrite);

// Body of the command resolve_output.
ConvResult<std::string> resolve_output(const std::string& path, bool auto_overwrite);

}  // namespace pw
