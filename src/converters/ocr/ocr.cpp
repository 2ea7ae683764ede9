#include "converters/ocr/ocr.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "converters/active.h"
#include "converters/documents/documents.h"
#include "converters/runner/runner.h"
#include "core/text.h"
#include "core/paths.h"
#include "sidecar/tools.h"

namespace fs = std::filesystem;

namespace pw {

namespace {

bool is_blank_ascii(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  return true;
}

// tesseract starts an OpenMP thread per core; conversions running side by
// side share the cores instead of each taking them all. A limit the user
// set is theirs.
void share_cores(AppContext& app, Command& cmd) {
  if (std::getenv("OMP_THREAD_LIMIT")) return;
  std::size_t running = 1;
  if (auto active = app.states().get<ActiveConversions>()) {
    std::lock_guard lock(active->mutex);
    running = std::max<std::size_t>(1, active->runs.size());
  }
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  cmd.setenv("OMP_THREAD_LIMIT", std::to_string(std::max<std::size_t>(1, cores / running)));
}

// The languages this tesseract has data for: "--list-langs" prints a
// header line, then one name a line. Asked each time, as languages may be
// installed while the application runs.
std::vector<std::string> installed_languages(const Command& tesseract) {
  Command list(tesseract.program, {"--list-langs"});
  list.env = tesseract.env;
  list.stdin_null = true;
  auto r = run_capture(list, std::chrono::seconds(10));
  std::vector<std::string> out;
  if (!r || !r->status.success()) return out;
  std::istringstream lines(r->out);
  std::string line;
  std::getline(lines, line);  // List of available languages in "…" (N):
  while (std::getline(lines, line)) {
    line = text::trim(line);
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// "eng" or "eng+deu": each part one of the installed languages. tesseract
// reads the name as a path below its data folder.
std::optional<std::string> language_not_installed(const Command& tesseract, const std::string& language) {
  const auto installed = installed_languages(tesseract);
  std::istringstream parts(language);
  for (std::string part; std::getline(parts, part, '+');)
    if (std::find(installed.begin(), installed.end(), text::trim(part)) == installed.end()) return part;
  if (language.back() == '+') return language;
  return std::nullopt;
}

}  // namespace

ConvResult<std::string> ocr_to_txt(AppContext& app, const fs::path& input, const fs::path& output,
                                   const std::optional<std::string>& language) {
  std::error_code ec;
  if (!fs::exists(input, ec)) return fail(ConversionError::input_not_found(input.string()));
  ToolInfo tesseract = resolve_tool(app, "tesseract", "--version");
  if (!tesseract.available || !tesseract.path) return fail(ConversionError::tool_not_found("tesseract"));

  const fs::path target = fs::absolute(output, ec);
  fs::path base = target;
  base.replace_extension();
  Command cmd(tesseract.path->string(), {fs::absolute(input, ec).string(), base.string()});
  if (tesseract.source == "bundled") {
    fs::path tessdata = app.resource_dir() / "tessdata";
    if (fs::is_directory(tessdata, ec)) cmd.setenv("TESSDATA_PREFIX", tessdata.string());
  }
  if (language && !is_blank_ascii(*language)) {
    if (auto missing = language_not_installed(cmd, *language))
      return fail(ConversionError::failed("The OCR language is not installed: " + *missing));
    cmd.arg("-l").arg(*language);
  }
  share_cores(app, cmd);
  auto run = run_streaming(cmd, app, input.string(), 0.1, 0.9);
  if (!run) return fail(run.error());
  if (!fs::exists(target, ec)) {
    // tesseract wrote BASE.txt, which is not the requested name.
    fs::path written = base;
    written += ".txt";
    fs::remove(written, ec);
    return fail(ConversionError::failed("tesseract completed but output file not found at " + output.string()));
  }
  return output.string();
}

ConvStatus ocr_to_document(AppContext& app, const fs::path& input, const fs::path& output, std::string_view format,
                           const std::optional<std::string>& language, bool require_text) {
  if (format == "txt") {
    auto r = ocr_to_txt(app, input, output, language);
    if (!r) return fail(r.error());
    if (require_text) {
      std::ifstream in(output, std::ios::binary);
      std::string recognised((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (is_blank_ascii(recognised)) {
        std::error_code ec;
        fs::remove(output, ec);
        return fail(ConversionError::failed(std::string(kNoTextInPicture)));
      }
    }
    return {};
  }
  // The intermediate files stay in a private folder so that no file of the
  // user's is replaced or removed.
  auto work = make_scoped_temp_dir("plexiwander_ocr_");
  if (!work) return fail(ConversionError::failed("failed to create temp dir: " + work.error()));
  std::string stem = input.stem().string();
  if (stem.empty()) stem = "ocr_output";
  fs::path text = work->path() / (stem + "_ocr_temp.txt");
  auto r = ocr_to_txt(app, input, text, language);
  if (!r) return fail(r.error());
  // pandoc reads plain text as Markdown, which joins the recognised lines;
  // as HTML every line stays a line.
  std::ifstream in(text, std::ios::binary);
  std::string recognised((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (require_text && is_blank_ascii(recognised)) return fail(ConversionError::failed(std::string(kNoTextInPicture)));
  fs::path html = work->path() / (stem + ".html");
  {
    std::ofstream out(html, std::ios::binary | std::ios::trunc);
    out << text::text_to_html(recognised);
    if (!out.flush()) return fail(ConversionError::io("could not write " + html.string()));
  }
  return convert_with_pandoc(app, html, output, std::nullopt, std::nullopt);
}

}  // namespace pw
