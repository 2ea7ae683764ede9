// The document converters other than PDF: pandoc, calibre,
// LibreOffice, textutil and OCR into documents. Each finds its tool with
// resolve_tool and runs it through run_streaming, keyed by the input path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "converters/error.h"
#include "converters/request.h"
#include "core/app.h"

namespace pw {

// pandoc ("--version"; absent: ToolNotFound "pandoc"), band 0.1..0.9. A PDF
// output whose LaTeX route fails is retried through HTML.
ConvStatus convert_with_pandoc(AppContext& app, const std::filesystem::path& input, const std::filesystem::path& output,
                               const std::optional<PandocOptions>& options,
                               const std::optional<std::string>& custom_args);

// calibre's ebook-convert ("--version"; absent: ToolNotFound
// "ebook-convert (Calibre)"), band 0.1..0.9.
ConvStatus convert_with_calibre(AppContext& app, const std::filesystem::path& input,
                                const std::filesystem::path& output);

// soffice headless ("--version"; absent: ToolNotFound "soffice (LibreOffice)")
// into `outdir` as `format`; `orientation` applies to workbook outputs. Gives
// the file it produced in `outdir`.
ConvResult<std::filesystem::path> convert_with_libreoffice_oriented(AppContext& app, const std::filesystem::path& input,
                                                                    std::string_view format,
                                                                    const std::filesystem::path& outdir,
                                                                    const std::optional<std::string>& orientation);

// textutil ("-h"; absent: ToolNotFound "textutil") with "-convert", format,
// "-output", output, input. The input is the request's path as text.
ConvStatus convert_with_textutil(AppContext& app, const std::string& input, const std::filesystem::path& output,
                                 std::string_view format);

// True when the formats differ and both are among txt, rtf, rtfd, doc, docx,
// odt, html, wordml, webarchive. No side effects.
bool textutil_supports(std::string_view input_format, std::string_view output_format);

// tesseract (optional language); "txt" goes straight to `output`, any other
// format through "{stem}_ocr_temp.txt" beside the output and pandoc.
ConvStatus ocr_to_document(AppContext& app, const std::filesystem::path& input, const std::filesystem::path& output,
                           std::string_view format, const std::optional<std::string>& language);

}  // namespace pw
