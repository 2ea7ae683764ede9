// LibreOffice run headless: a private profile and a private output folder
// per run, so parallel runs never share settings and no file in the user's
// folder is picked up by mistake.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <system_error>

#include "converters/documents/documents.h"
#include "converters/documents/internal.h"
#include "converters/plain_names.h"
#include "converters/runner/runner.h"
#include "core/office_profile.h"
#include "core/paths.h"
#include "sidecar/tools.h"

namespace fs = std::filesystem;

namespace pw {

using namespace documents;

namespace {

constexpr std::string_view kTsvFilter = "csv:Text - txt - csv (StarCalc):9,34,76,1";
// Comma, double quotes, UTF-8: soffice's own CSV export writes the old
// Western charset, which turns "Äpfel" into a byte no reader takes for it;
// text cells are quoted only where they need it, as soffice does by default.
constexpr std::string_view kCsvFilter = "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true";
// Comma, double quotes, UTF-8; text cells quoted, every sheet to a file.
constexpr std::string_view kCsvSheetsFilter =
    "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,true,true,true,false,false,-1";

bool is_spreadsheet(std::string_view ext) {
  for (std::string_view s : {"xlsx", "xlsm", "xlsb", "xls", "ods", "csv", "tsv"})
    if (ext == s) return true;
  return false;
}

// soffice reads a CSV with commas in the system's old 8-bit charset: UTF-8
// text came out as "Ã„pfel", a TSV or a semicolon CSV as one column. It
// reads numbers in its own locale's way: under de_DE "1.50" stayed text,
// elsewhere a semicolon table's "1,50" did. So the filter names the table's
// separator, its charset (UTF-8 when the start of the file is, else
// Western) and the language its decimal mark says (Windows language ids:
// 1031 German, 1033 US English); a table that shows none is read in
// soffice's own.
std::optional<std::string> text_table_filter(const fs::path& input) {
  const std::string ext = extension_of(input);
  if (ext != "csv" && ext != "tsv") return std::nullopt;
  std::string head(64 * 1024, '\0');
  {
    std::ifstream in(input, std::ios::binary);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    // A longer file: only whole lines count, so no character is cut.
    if (!in.eof()) head.resize(head.rfind('\n') == std::string::npos ? 0 : head.rfind('\n') + 1);
  }
  const TextTable table = text_table_of(head, ext);
  // 76 is UTF-8, 1 Windows-1252 (what soffice took the file for before).
  std::string filter = "--infilter=CSV:" + std::to_string(static_cast<int>(table.separator)) + ",34," +
                       (table.utf8 ? "76" : "1") + ",1";
  if (table.decimal_comma) filter += *table.decimal_comma ? ",,1031" : ",,1033";
  return filter;
}

std::string utf8_text(const fs::path& p) {
  std::string s = p.string();
  if (runner_detail::is_valid_utf8(s)) return s;
  std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace

ConvResult<SofficeProfile> unique_user_installation() {
  auto folder = make_scoped_temp_dir("pw-soffice-profile-");
  if (!folder) return fail(ConversionError::io("failed to create temp dir: " + folder.error()));
  if (auto settled = prepare_office_profile(folder->path()); !settled) return fail(ConversionError::io(settled.error()));
  std::string arg = "-env:UserInstallation=file://" + utf8_text(folder->path());
  return SofficeProfile{std::move(folder.value()), std::move(arg)};
}

namespace {

// soffice exits 0 when it cannot load a file; its "Error: ..." line is the
// cause. The javaldx warning of every run without Java says nothing.
std::string no_product_text(const std::string& ext, const std::string& log) {
  std::string said;
  std::size_t from = 0;
  while (from < log.size()) {
    std::size_t nl = log.find('\n', from);
    std::string line = runner_detail::trim(log.substr(from, nl == std::string::npos ? std::string::npos : nl - from));
    from = nl == std::string::npos ? log.size() : nl + 1;
    if (!line.empty() && line.find("javaldx") == std::string::npos) said += (said.empty() ? "" : "\n") + line;
  }
  std::string shown = ext;
  for (auto& c : shown) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (said.empty()) return "LibreOffice made no " + shown + " file from this document";
  return "LibreOffice made no " + shown + " file from this document: " + runner_detail::failure_cause(said) +
         "\nsoffice log: " + said;
}

}  // namespace

namespace documents {

ConvResult<SofficeProduct> run_soffice(AppContext& app, const fs::path& input, std::string_view format) {
  ToolInfo soffice = resolve_tool(app, "soffice", "--version");
  if (!soffice.available || !soffice.path) return fail(ConversionError::tool_not_found("soffice (LibreOffice)"));

  auto out = make_scoped_temp_dir("pw-soffice-out-");
  if (!out) return fail(ConversionError::io("failed to create temp dir: " + out.error()));

  // Removed with this call: a profile is worth nothing to the next run.
  auto profile = unique_user_installation();
  if (!profile) return fail(profile.error());

  // soffice reads its arguments as text: a path that is not UTF-8 (its name
  // or a folder on the way) reaches it as a plain link in a private folder
  // (the product is named after the real input by the caller).
  PlainNames plain("pw-soffice-in-", PlainNames::not_utf8);
  auto plain_input = plain.input(input, "document");
  if (!plain_input) return fail(plain_input.error());
  const fs::path& given = *plain_input;

  Command cmd(soffice.path->string());
  cmd.arg(profile->arg);
  for (const char* a : {"--headless", "--invisible", "--nologo", "--norestore", "--nofirststartwizard", "--nolockcheck"})
    cmd.arg(a);
  if (extension_of(input) == "pdf") {
    bool slides = format == "ppt" || format == "odp" || format == "pptx";
    cmd.arg(slides ? "--infilter=impress_pdf_import" : "--infilter=writer_pdf_import");
  }
  // soffice opens HTML as a web page, whose PDF export was a blank page and
  // whose DOCX export wrote nothing: read as a text document, it converts.
  if (const std::string ext = extension_of(input); ext == "html" || ext == "htm" || ext == "xhtml")
    cmd.arg("--infilter=HTML (StarWriter)");
  if (auto filter = text_table_filter(input)) cmd.arg(*filter);
  const bool sheets = format == kCsvSheetsTarget;
  cmd.arg("--convert-to").arg(format == "tsv" ? std::string(kTsvFilter)
                              : format == "csv" ? std::string(kCsvFilter)
                              : sheets        ? std::string(kCsvSheetsFilter)
                                              : std::string(format));
  cmd.setenv("LC_ALL", kOfficeLocale);
  cmd.arg("--outdir").arg(out->path().string());
  cmd.arg(given.string());

  auto log = run_streaming(cmd, app, input.string(), 0.1, 0.9);
  if (!log) return fail(log.error());

  std::string stem = given.stem().string();
  if (!runner_detail::is_valid_utf8(stem)) return fail(ConversionError::failed("could not determine input file stem"));
  std::string ext = format == "tsv" || sheets ? "csv" : std::string(format);

  fs::path product = out->path() / (stem + "." + ext);
  std::error_code ec;
  if (!fs::exists(product, ec)) {
    product.clear();
    for (fs::directory_iterator it(out->path(), ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file(ec) && extension_of(it->path()) == ascii_lower(ext)) {
        product = it->path();
        break;
      }
    }
    if (product.empty()) return fail(ConversionError::failed(no_product_text(ext, *log)));
  }
  return SofficeProduct{std::move(out.value()), product, std::move(*log)};
}

}  // namespace documents

ConvStatus convert_with_libreoffice(AppContext& app, const fs::path& input_arg, std::string_view format,
                                    const fs::path& output, const std::optional<std::string>& orientation_arg) {
  std::error_code ec;
  if (!fs::exists(input_arg, ec)) return fail(ConversionError::input_not_found(input_arg.string()));
  const fs::path input = fs::absolute(input_arg, ec);
  const std::string input_ext = extension_of(input);

  std::optional<std::string> orientation;
  if (orientation_arg && (*orientation_arg == "landscape" || *orientation_arg == "portrait"))
    orientation = orientation_arg;

  fs::path current = input;
  std::optional<TempDir> work;
  std::optional<SofficeProduct> workbook;
  if (orientation && format == "pdf" && is_spreadsheet(input_ext)) {
    auto made = make_scoped_temp_dir("pw-orient-");
    if (!made) return fail(ConversionError::io("failed to create temp dir: " + made.error()));
    work.emplace(std::move(made.value()));

    fs::path source = input;
    if (input_ext != "xlsx" && input_ext != "xlsm") {
      auto converted = run_soffice(app, input, "xlsx");
      if (!converted) return fail(converted.error());
      workbook.emplace(std::move(converted.value()));
      source = workbook->file;
    }
    std::string stem = input.stem().string();
    if (!runner_detail::is_valid_utf8(stem)) stem = "sheet";
    fs::path patched = work->path() / (stem + ".oriented." + (input_ext == "xlsm" ? "xlsm" : "xlsx"));
    PW_TRY(set_workbook_orientation(source, patched, *orientation));
    current = patched;
  }

  auto made = run_soffice(app, current, format);
  if (!made) return fail(made.error());
  if (auto moved = move_file(made->file, output); !moved)
    return fail(ConversionError::io((format == "tsv" ? "failed to rename .csv to .tsv: "
                                                     : "failed to move the LibreOffice output into place: ") +
                                    moved.error()));
  return {};
}

}  // namespace pw
