// One pandoc run from a file to a file, used by the OCR and PDF routes until
// the document converters' convert_with_pandoc has a body.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "converters/error.h"
#include "converters/request.h"
#include "core/app.h"

namespace pw::pandoc_step {

// pandoc INPUT -o OUTPUT ("--standalone" when asked); band 0.1 to
// 0.9 keyed by `input`. ToolNotFound "pandoc" when it is missing. The free
// arguments are not passed on.
ConvStatus convert(AppContext& app, const std::filesystem::path& input, const std::filesystem::path& output,
                   const std::optional<PandocOptions>& options, const std::optional<std::string>& custom_args);

}  // namespace pw::pandoc_step
