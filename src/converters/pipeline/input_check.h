// Before converting: is the input what its format says? Tools such as
// LibreOffice read any bytes as some document and report success, so an
// empty DOCX would become a blank PDF.
#pragma once

#include <filesystem>
#include <string_view>

#include "converters/error.h"
#include "core/app.h"

namespace pw {

// Failed "the input is not a valid DOCX file" when the content lacks the
// format's signature, is empty, or (a PDF) holds no readable document;
// Failed kPasswordLockedPdf (converters/pdf/pdf.h) for a PDF that opens only
// with a password. Formats without a signature pass.
ConvStatus check_input_content(AppContext& app, const std::filesystem::path& input, std::string_view format);

}  // namespace pw
