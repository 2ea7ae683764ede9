/*
 * Turns plain text into a minimal HTML page. Paragraphs are split on a double newline and trimmed,
 * and empty ones are dropped. Each paragraph is escaped, its single newlines become <br />, and it
 * is wrapped in <p>.
 */
#include "converters/documents/documents.h"
#include "core/text.h"

namespace pw {

namespace {

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// replaced again: "&amp;" still holds "&".
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

}  // namespace

std::vector<std::string> text_paragraphs(std::string_view text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (true) {
    size_t at = text.find("\n\n", pos);
    std::string piece =
        text::trim_unicode(text.substr(pos, at == std::string_view::npos ? std::string_view::npos : at - pos));
    if (!piece.empty()) out.push_back(std::move(piece));
    if (at == std::string_view::npos) break;
    pos = at + 2;
  }
  return out;
}

std::string html_escape(std::string_view text) {
  std::string s(text);
  // The ampersand goes first; otherwise the "&" of "&lt;" and "&gt;" would be escaped a second
  // time.
  s = replace_all(std::move(s), "&", "&amp;");
  s = replace_all(std::move(s), "<", "&lt;");
  return replace_all(std::move(s), ">", "&gt;");
}

std::string text_to_html(std::string_view text) {
  std::string body;
  for (const auto& p : text_paragraphs(text)) {
    if (!body.empty()) body += "\n";
    body += "<p>" + replace_all(html_escape(p), "\n", "<br />") + "</p>";
  }
  return "<!doctype html>\n<html>\n<head><meta charset=\"utf-8\" /></head>\n<body>\n" + body +
         "\n</body>\n</html>\n";
}

}  // namespace pw
