#include <charconv>
#include <fstream>
#include <system_error>

#include "converters/pdf/pdf.h"
#include "converters/pdf/pdf_internal.h"
#include "sidecar/tools.h"

namespace fs = std::filesystem;

namespace pw {

namespace pdf_detail {

std::string abs_text(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  return (ec ? p : a).string();
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) { out.push_back(static_cast<char>(c)); ++i; continue; }
    size_t len = 0;
    char32_t cp = 0, min = 0;
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; min = 0x800; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; min = 0x10000; }
    bool ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (cc & 0x3F);
    }
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) { out.append(s.substr(i, len)); i += len; }
    else { out.append("\xEF\xBF\xBD"); ++i; }
  }
  return out;
}

std::string trim(std::string_view t) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  size_t b = 0, e = t.size();
  while (b < e && ws(t[b])) ++b;
  while (e > b && ws(t[e - 1])) --e;
  return std::string(t.substr(b, e - b));
}

ConvStatus write_text_file(const fs::path& path, std::string_view text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (f) f.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (f) f.close();
  if (!f) return fail(ConversionError::failed("could not write " + path.string() + ": " + errno_text(errno)));
  return {};
}

std::string read_text_or_empty(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return {};
  return std::string(std::istreambuf_iterator<char>(f), {});
}

ConvStatus commit_tool_output(StagedOutput& staged, std::string_view tool) {
  std::error_code ec;
  auto size = fs::file_size(staged.path(), ec);
  if (ec || size == 0)
    return fail(ConversionError::failed(std::string(tool) + " finished without writing " +
                                        staged.destination().string()));
  auto r = staged.commit();
  if (!r) return fail(ConversionError::failed(r.error()));
  return {};
}

std::vector<std::string> pdfwrite_args() { return {"-sDEVICE=pdfwrite", "-dNOPAUSE", "-dBATCH", "-dQUIET"}; }

}  // namespace pdf_detail

ConvStatus require_input(const fs::path& input) {
  std::error_code ec;
  if (!fs::exists(input, ec)) return fail(ConversionError::input_not_found(input.string()));
  return {};
}

ConvStatus refuse_output_over_input(const fs::path& input, const fs::path& output) {
  if (same_file(input, output))
    return fail(ConversionError::failed("the output would replace the input: " + output.string()));
  return {};
}

ConvResult<std::string> resolve_gs_path(AppContext& app) {
  ToolInfo gs = resolve_tool(app, "gs", "--version");
  if (!gs.available || !gs.path) return fail(ConversionError::tool_not_found("gs"));
  return gs.path->string();
}

ConvResult<TempDir> unique_temp_dir(const std::string& prefix) {
  auto dir = make_scoped_temp_dir(prefix + "_");
  if (!dir) return fail(ConversionError::failed("failed to create temp dir: " + dir.error()));
  return std::move(dir.value());
}

std::string escape_ps_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '(': out += "\\("; break;
      case ')': out += "\\)"; break;
      case '\\': out += "\\\\"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string gs_output_arg(const fs::path& output) {
  std::string path = pdf_detail::abs_text(output), out = "-sOutputFile=";
  for (char c : path) {
    out.push_back(c);
    if (c == '%') out.push_back('%');
  }
  return out;
}

std::optional<std::uint32_t> parse_page_count(std::string_view text) {
  std::string t = pdf_detail::trim(text);
  std::string_view v = t;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty() || v.front() < '0' || v.front() > '9') return std::nullopt;
  std::uint32_t n = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || ptr != v.data() + v.size()) return std::nullopt;
  return n;
}

ConvStatus check_render_dpi(std::uint32_t dpi) {
  if (dpi < 1 || dpi > kMaxRenderDpi)
    return fail(ConversionError::failed("dpi must be between 1 and " + std::to_string(kMaxRenderDpi) + ", not " +
                                        std::to_string(dpi)));
  return {};
}

std::string_view compression_preset(std::uint32_t compression) {
  if (compression < 41) return "screen";
  if (compression <= 70) return "ebook";
  if (compression <= 90) return "printer";
  return "prepress";
}

}  // namespace pw
