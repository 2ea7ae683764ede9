// Helpers shared by the document converters.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "converters/error.h"
#include "core/app.h"
#include "core/paths.h"
#include "core/text.h"

namespace pw::documents {

using text::ascii_lower;
// The extension without its dot, lower-cased; empty when none.
std::string extension_of(const std::filesystem::path& p);

// What one soffice run made: the file in its own private folder, and what
// soffice said while it ran.
struct SofficeProduct {
  TempDir folder;
  std::filesystem::path file;
  std::string log;
};

// soffice's CSV export of every sheet, one "{stem}-{sheet}.csv" each, raw
// values with text quoted; run with the C locale so numbers have a point.
inline constexpr std::string_view kCsvSheetsTarget = "csv-sheets";

// One headless soffice run of `input` to `format` (soffice's own target,
// "tsv" or kCsvSheetsTarget) into a fresh private folder, keyed by `input`,
// band 0.1..0.9.
// No product is a failure that names soffice's own error line first.
ConvResult<SofficeProduct> run_soffice(AppContext& app, const std::filesystem::path& input, std::string_view format);

// ---- CSV and TSV files ------------------------------------------------------

struct TextTable {
  char separator = ',';
  bool utf8 = true;  // else Windows-1252, as spreadsheet programs wrote it
  std::optional<bool> decimal_comma;  // none when the numbers show neither mark
};
// Told from `head`, the file's first whole lines, and its extension ("csv"
// or "tsv").
TextTable text_table_of(std::string_view head, std::string_view extension);
// A number of a table written with decimal commas ("1,50", "-1.234,5",
// "1.500") with a point and no grouping marks; any other field as it is.
std::string with_decimal_point(std::string_view field);

// ---- pandoc's options ------------------------------------------------------

// One of the PDF engines pandoc knows, by its bare name.
bool is_known_pdf_engine(std::string_view engine);
// The executable of that name on PATH.
std::optional<std::string> pdf_engine_on_path(std::string_view name);
// The engine's path from the lookup; a name pandoc does not know is refused,
// one that is not installed is ToolNotFound.
ConvResult<std::string> named_pdf_engine(std::string_view engine);

// The key of "KEY=VALUE" or "KEY:VALUE" when pandoc reads its value as a file.
std::optional<std::string> file_named_by_key(std::string_view key_value);
// A value that templates may take as it is (no TeX command, no HTML element).
bool raw_template_text_safe(std::string_view value);
// A highlight style's name (a ".theme" path would be read).
bool plain_style_name(std::string_view name);

// The free arguments as pandoc would read them, refused when one runs a
// program, reads or writes a path the user did not pick or would be taken
// as another input; engines come back as looked-up paths and extracted
// media pinned inside `output_folder`.
ConvResult<std::vector<std::string>> vet_pandoc_args(const std::vector<std::string>& words,
                                                     const std::filesystem::path& output_folder);

// ---- pandoc's sandbox (pandoc_sandbox.cpp) ----------------------------------

// What a pandoc run under --sandbox gets besides its input: a private
// folder, arguments to put first (the data files its writer needs, the Lua
// filter that hands over the admitted pictures and citation files), the
// folder to run in, the names it left out (outside the file scope, on the
// web, not pictures), and arguments to put last (the filter that gives the
// metadata back the names the document wrote once citeproc has run).
struct PandocSandbox {
  TempDir folder;
  std::vector<std::string> args;
  std::vector<std::string> left_out;
  std::optional<std::filesystem::path> cwd;
  std::vector<std::string> last_args;
};
// Whether the run reads files its input names: a writer that embeds
// pictures, or citeproc.
bool writer_embeds_files(std::string_view output_ext, const std::vector<std::string>& args);
// Sets the run up; `args` are pandoc's other arguments. A document whose
// writer embeds files is read once first (sandboxed) for what it names.
ConvResult<PandocSandbox> prepare_pandoc_sandbox(AppContext& app, const std::filesystem::path& pandoc,
                                                 const std::filesystem::path& input,
                                                 const std::filesystem::path& output,
                                                 const std::vector<std::string>& args);
// The sentence a result carries for what was left out; empty when nothing.
std::string left_out_notice(const std::vector<std::string>& left_out);

}  // namespace pw::documents
