// Text recognition with tesseract, as plain text or, through pandoc, as
// another document format.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "converters/error.h"
#include "core/app.h"

namespace pw {

// tesseract INPUT BASE [-l LANG]: tesseract itself appends ".txt" to BASE, so
// `output` is expected to end in ".txt". A blank language adds no "-l".
// TESSDATA_PREFIX points the bundled copy at the shipped language data.
ConvResult<std::string> ocr_to_txt(AppContext& app, const std::filesystem::path& input,
                                   const std::filesystem::path& output, const std::optional<std::string>& language);

// "txt" goes straight to `output`; any other format through a text file in a
// private temporary folder and pandoc (which reads the format off the
// output's extension). With `require_text`, nothing recognised fails with
// kNoTextInPicture and `output` is removed (a PDF page may be blank; a
// picture the user asked to read should not give an empty file).
ConvStatus ocr_to_document(AppContext& app, const std::filesystem::path& input, const std::filesystem::path& output,
                           std::string_view format, const std::optional<std::string>& language,
                           bool require_text = false);
inline constexpr std::string_view kNoTextInPicture = "no text found in this picture";

}  // namespace pw
