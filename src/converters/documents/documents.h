// The document converters other than PDF and OCR: pandoc, calibre,
// LibreOffice and textutil. Each finds its tool with resolve_tool and runs it
// through run_streaming, keyed by the input path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "converters/error.h"
#include "converters/request.h"
#include "core/app.h"
#include "core/paths.h"

namespace pw {

// ---- pandoc ----

// pandoc ("--version"; absent: ToolNotFound "pandoc"), band 0.1..0.9. A PDF
// output whose searched LaTeX engine fails, or that has no engine at all, goes
// through HTML and LibreOffice instead.
// Every run is sandboxed: a picture or citation file the document names
// outside the file scope is left out, and `notice` (when given) says so.
ConvStatus convert_with_pandoc(AppContext& app, const std::filesystem::path& input, const std::filesystem::path& output,
                               const std::optional<PandocOptions>& options,
                               const std::optional<std::string>& custom_args, std::string* notice = nullptr);

// pandoc writes standalone HTML (band 0.1..0.5), LibreOffice turns it into
// the PDF at `output`.
ConvStatus convert_to_pdf_via_html(AppContext& app, const std::filesystem::path& pandoc,
                                   const std::filesystem::path& input, const std::filesystem::path& output,
                                   const std::optional<PandocOptions>& options,
                                   const std::optional<std::string>& custom_args, std::string* notice = nullptr);

// pandoc's arguments: input, "-o" output, the options, the PDF engine for a
// PDF output, then the free-form arguments. Free-form arguments that run
// programs or write files elsewhere are refused (Failed).
ConvResult<std::vector<std::string>> build_args(const std::filesystem::path& input,
                                                const std::filesystem::path& output, const PandocOptions* options,
                                                const std::optional<std::string>& custom_args);

// The first of pdflatex, xelatex, wkhtmltopdf (xelatex first when a font is
// asked for) that is an executable on PATH.
std::optional<std::string> find_pdf_engine(bool prefer_font_engine);
bool has_pandoc_pdf_engine(const PandocOptions* options);

// ---- spreadsheets as JSON ----

// One CSV field: its text, and whether it was written in quotes (soffice
// quotes text cells, so unquoted fields are numbers or empty).
struct CsvField {
  std::string text;
  bool quoted = false;
};
// RFC 4180 records: quoted fields with "" inside, LF or CRLF row ends, a
// leading UTF-8 byte-order mark skipped.
std::vector<std::vector<CsvField>> parse_csv(std::string_view text, char separator);

// Every sheet of a workbook (or the one of a CSV/TSV file) as JSON at
// `output`: the first row names the keys (a column's letter when its heading
// is empty, "_2" after a repeated one), each further non-empty row is an
// object; quoted cells stay text, unquoted ones that read as numbers are
// numbers and empty ones null. One sheet gives an array, several an object
// of arrays by sheet name.
ConvStatus convert_sheets_to_json(AppContext& app, const std::filesystem::path& input,
                                  const std::filesystem::path& output);

// ---- LibreOffice ----

// soffice headless ("--version"; absent: ToolNotFound "soffice (LibreOffice)")
// as `format` ("tsv": tab-separated CSV) to `output`. soffice names its file
// after the input, so it writes into a private folder and the product is
// moved onto `output`. `orientation` ("landscape"/"portrait") applies to
// spreadsheet inputs turned into PDF.
ConvStatus convert_with_libreoffice(AppContext& app, const std::filesystem::path& input, std::string_view format,
                                    const std::filesystem::path& output,
                                    const std::optional<std::string>& orientation);

// A fresh private profile folder (mkdtemp), removed with the handle, and the
// argument that points soffice at it.
struct SofficeProfile {
  TempDir folder;
  std::string arg;
};
ConvResult<SofficeProfile> unique_user_installation();

// Copies the workbook with every worksheet's page orientation set; other
// entries are copied raw.
ConvStatus set_workbook_orientation(const std::filesystem::path& source, const std::filesystem::path& destination,
                                    std::string_view orientation);
// The worksheet XML with its page set-up's orientation set.
std::string patch_worksheet_orientation(std::string_view xml, std::string_view orientation);

// ---- calibre and textutil ----

// calibre's ebook-convert ("--version"; absent: ToolNotFound
// "ebook-convert (Calibre)"), band 0.1..0.9. An exit without the output file
// is a failure.
ConvStatus convert_with_calibre(AppContext& app, const std::filesystem::path& input,
                                const std::filesystem::path& output);

// textutil ("-h"; absent: ToolNotFound "textutil") with "-convert", format,
// "-output", output, input. The input is the request's path as text.
ConvStatus convert_with_textutil(AppContext& app, const std::string& input, const std::filesystem::path& output,
                                 std::string_view format);

// True when the formats differ and both are among txt, rtf, rtfd, doc, docx,
// odt, html, wordml, webarchive. No side effects.
bool textutil_supports(std::string_view input_format, std::string_view output_format);

}  // namespace pw
