// CSV and TSV files as spreadsheet programs write them: a comma, semicolon
// or tab between fields, UTF-8 or the old Western charset, and numbers with
// a decimal point or a decimal comma.
#include <algorithm>

#include "converters/documents/documents.h"
#include "converters/documents/internal.h"

namespace pw::documents {

namespace {

bool all_digits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

// How a field writes its decimals, where that is plain: "1,50" and
// "1.234,5" use a comma, "1.50" and "1,234.5" a point. One mark followed by
// exactly three digits ("1,234", "1.234") may be either and says nothing.
enum class Decimals { unknown, comma, point };
Decimals decimals_of(std::string_view f) {
  if (!f.empty() && (f[0] == '-' || f[0] == '+')) f.remove_prefix(1);
  if (f.empty() || f.find_first_not_of("0123456789.,") != std::string_view::npos) return Decimals::unknown;
  if (f.front() < '0' || f.front() > '9' || f.back() < '0' || f.back() > '9') return Decimals::unknown;
  const auto last = f.find_last_of(".,");
  if (last == std::string_view::npos) return Decimals::unknown;
  const char mark = f[last], other = mark == ',' ? '.' : ',';
  // The decimal mark comes once, after every grouping mark.
  if (f.find(mark) != last) return Decimals::unknown;
  const bool grouped = f.find(other) != std::string_view::npos;
  if (!grouped && f.size() - last - 1 == 3) return Decimals::unknown;
  return mark == ',' ? Decimals::comma : Decimals::point;
}

}  // namespace

TextTable text_table_of(std::string_view head, std::string_view extension) {
  TextTable table;
  table.separator = '\t';
  if (extension == "csv") {
    // The one of ',', ';' and tab the first line (outside quotes) has most of.
    std::size_t commas = 0, semicolons = 0, tabs = 0;
    bool quoted = false;
    for (char c : head) {
      if (c == '"') quoted = !quoted;
      if (quoted) continue;
      if (c == '\n') break;
      commas += c == ',';
      semicolons += c == ';';
      tabs += c == '\t';
    }
    table.separator = semicolons > commas && semicolons >= tabs ? ';' : tabs > commas ? '\t' : ',';
  }
  table.utf8 = text::is_valid_utf8(head);
  std::size_t comma = 0, point = 0;
  for (const auto& row : parse_csv(head, table.separator))
    for (const auto& field : row) {
      const Decimals d = decimals_of(field.text);
      comma += d == Decimals::comma;
      point += d == Decimals::point;
    }
  if (comma != point) table.decimal_comma = comma > point;
  return table;
}

std::string with_decimal_point(std::string_view field) {
  std::string_view body = field;
  std::string out;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    out += body[0];
    body.remove_prefix(1);
  }
  const auto comma = body.find(',');
  std::string_view whole = body.substr(0, comma);
  const std::string_view fraction = comma == std::string_view::npos ? std::string_view{} : body.substr(comma + 1);
  if (comma != std::string_view::npos && !all_digits(fraction)) return std::string(field);
  // The whole part: digits, or digits in groups of three after the first.
  bool first = true, grouped = false;
  while (true) {
    const auto dot = whole.find('.');
    const std::string_view group = whole.substr(0, dot);
    if (!all_digits(group) || (!first && group.size() != 3) || (first && dot != std::string_view::npos && group.size() > 3))
      return std::string(field);
    out += group;
    first = false;
    if (dot == std::string_view::npos) break;
    grouped = true;
    whole.remove_prefix(dot + 1);
  }
  if (!grouped && comma == std::string_view::npos) return std::string(field);
  if (comma != std::string_view::npos) out.append(".").append(fraction);
  return out;
}

}  // namespace pw::documents
