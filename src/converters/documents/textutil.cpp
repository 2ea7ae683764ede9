// Simple text documents through textutil (our stand-in on Linux).
#include <array>
#include <system_error>

#include "converters/documents/documents.h"
#include "converters/documents/internal.h"
#include "converters/plain_names.h"
#include "converters/runner/runner.h"
#include "sidecar/tools.h"

namespace fs = std::filesystem;

namespace pw {

namespace {

// Formats accepted on either side of a textutil conversion.
constexpr std::array<std::string_view, 9> kTextutilFormats = {"txt",  "rtf",    "doc",  "odt",       "html",
                                                              "rtfd", "docx", "wordml", "webarchive"};

bool in_set(std::string_view f) {
  for (auto s : kTextutilFormats)
    if (s == f) return true;
  return false;
}

}  // namespace

// Same-format requests are refused, so txt to txt gives false. The comparison is case-sensitive,
// unlike convert_with_textutil, which lowercases first.
bool textutil_supports(std::string_view input_format, std::string_view output_format) {
  return input_format != output_format && in_set(input_format) && in_set(output_format);
}

ConvStatus convert_with_textutil(AppContext& app, const std::string& input, const fs::path& output,
                                 std::string_view format) {
  std::error_code ec;
  if (!fs::exists(input, ec)) return fail(ConversionError::input_not_found(input));
  // The tool is looked up through the app with "-h" as its probe. Both the availability flag and a
  // path are needed before anything runs.
  ToolInfo tool = resolve_tool(app, "textutil", "-h");
  if (!tool.available || !tool.path) return fail(ConversionError::tool_not_found(missing_tool_name(tool)));
  // Lowercased before the check, so "DOCX" is accepted here.
  std::string fmt = documents::ascii_lower(format);
  if (!in_set(fmt)) return fail(ConversionError::unsupported(input, output.string()));

  // LibreOffice, which textutil runs, reads its arguments as text: a path
  // that is not UTF-8 reaches it as a plain link in a private folder.
  PlainNames plain("pw-textutil-in-", PlainNames::not_utf8);
  auto given = plain.input(fs::absolute(input, ec), "document");
  if (!given) return fail(given.error());
  // The output path is made absolute; given is the input as PlainNames returned it.
  Command cmd(tool.path->string(), {"-convert", fmt, "-output", fs::absolute(output, ec).string(), given->string()});
  auto run = run_streaming(cmd, app, input, 0.1, 0.9);
  if (!run) return fail(run.error());
  // A run that reports success is not enough: the output file must exist, or the call fails.
  if (!fs::exists(output, ec))
    return fail(ConversionError::failed("textutil completed but output file not found at " + output.string()));
  return {};
}

}  // namespace pw
