// The in-process PDF engine: the PDFium that LibreOffice ships
// (libpdfiumlo.so in its program folder), loaded with dlopen when LibreOffice
// is installed and bound by function name; without it the PDF routes use
// Ghostscript. One process-wide lock serialises all engine work, held for a
// whole operation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "converters/error.h"
#include "core/app.h"

namespace pw::pdfium {

// True when the engine is bound (binding it now if needed). A failed bind is
// tried again on the next call.
bool available(AppContext& app);
// The number of pages; Failed "could not open the PDF: ..." when the engine
// cannot read the document.
ConvResult<std::uint32_t> page_count(AppContext& app, const std::filesystem::path& pdf);
// Every page's text, end-trimmed, each followed by two line feeds.
ConvResult<std::string> extract_text(AppContext& app, const std::filesystem::path& pdf);
// Page `page` (0 counts as 1) at dpi / 72 pixels per point, written as RGBA PNG.
ConvStatus render_page_png(AppContext& app, const std::filesystem::path& pdf, std::uint32_t page,
                           std::uint32_t dpi, const std::filesystem::path& output);

// The engine functions the binding looks up.
const std::vector<std::string_view>& required_symbols();

namespace testing {
// Forgets the bound engine (the library stays mapped), so a test can point
// the next bind elsewhere (through the soffice tool override).
void reset();
}  // namespace testing

}  // namespace pw::pdfium
