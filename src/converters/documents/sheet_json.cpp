// Spreadsheets to JSON. LibreOffice has no JSON export, so it writes every
// sheet as CSV (text cells quoted, raw values) and the JSON is made here:
// the first row names the keys, each further row becomes an object. One
// sheet gives an array of those objects; several give an object of arrays
// by sheet name, in the workbook's order. CSV and TSV inputs are read here.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "converters/documents/documents.h"
#include "converters/documents/internal.h"
#include "core/numbers.h"

namespace fs = std::filesystem;

namespace pw {

using namespace documents;

namespace {

std::string column_name(std::size_t index) {
  std::string name;
  for (std::size_t n = index + 1; n > 0; n = (n - 1) / 26) name.insert(name.begin(), char('A' + (n - 1) % 26));
  return name;
}

// An unquoted field: a number when it reads as one, null when empty.
nlohmann::ordered_json cell_value(const CsvField& f) {
  if (f.quoted) return f.text;
  if (f.text.empty()) return nullptr;
  if (auto v = numbers::parse_double(f.text); v && std::isfinite(*v)) {
    if (*v == static_cast<double>(static_cast<std::int64_t>(*v)) && std::fabs(*v) < 9007199254740992.0 &&
        f.text.find_first_of(".eE") == std::string::npos)
      return static_cast<std::int64_t>(*v);
    return *v;
  }
  return f.text;
}

nlohmann::ordered_json sheet_to_json(const std::vector<std::vector<CsvField>>& rows) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  if (rows.empty()) return out;
  std::vector<std::string> keys;
  auto key_for = [&](std::size_t i) -> const std::string& {
    while (keys.size() <= i) {
      const std::size_t at = keys.size();
      std::string key = at < rows[0].size() && !rows[0][at].text.empty() ? rows[0][at].text : column_name(at);
      // A repeated heading would hide the earlier column.
      std::string unique = key;
      for (int n = 2; std::find(keys.begin(), keys.end(), unique) != keys.end(); ++n) unique = key + "_" + std::to_string(n);
      keys.push_back(unique);
    }
    return keys[i];
  };
  for (std::size_t i = 0; i < rows[0].size(); ++i) key_for(i);
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const auto& row = rows[r];
    if (std::all_of(row.begin(), row.end(), [](const CsvField& f) { return f.text.empty(); })) continue;
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (std::size_t i = 0; i < std::max(row.size(), keys.size()); ++i)
      object[key_for(i)] = i < row.size() ? cell_value(row[i]) : nlohmann::ordered_json(nullptr);
    out.push_back(std::move(object));
  }
  return out;
}

ConvResult<std::string> read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return fail(ConversionError::io("could not read " + p.string()));
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// soffice says "Writing sheet NAME -> PATH" for each sheet, in order.
std::vector<std::pair<std::string, fs::path>> written_sheets(const std::string& log, const fs::path& folder) {
  std::vector<std::pair<std::string, fs::path>> sheets;
  const std::string intro = "Writing sheet ", arrow = " -> " + folder.string() + "/";
  for (std::size_t at = log.find(intro); at != std::string::npos; at = log.find(intro, at + 1)) {
    const std::size_t line_end = std::min(log.find('\n', at), log.size());
    const std::string line = log.substr(at + intro.size(), line_end - at - intro.size());
    const std::size_t split = line.rfind(arrow);
    if (split == std::string::npos) continue;
    sheets.emplace_back(line.substr(0, split), folder / line.substr(split + arrow.size()));
  }
  return sheets;
}

}  // namespace

std::vector<std::vector<CsvField>> parse_csv(std::string_view text, char separator) {
  std::vector<std::vector<CsvField>> rows;
  std::vector<CsvField> row;
  CsvField field;
  bool in_quotes = false, row_started = false;
  auto end_field = [&] {
    row.push_back(std::move(field));
    field = {};
  };
  auto end_row = [&] {
    end_field();
    rows.push_back(std::move(row));
    row.clear();
    row_started = false;
  };
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_quotes) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field.text += '"';
        ++i;
      } else if (c == '"') {
        in_quotes = false;
      } else {
        field.text += c;
      }
      continue;
    }
    row_started = true;
    if (c == '"' && field.text.empty() && !field.quoted) {
      in_quotes = field.quoted = true;
    } else if (c == separator) {
      end_field();
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      end_row();
    } else {
      field.text += c;
    }
  }
  if (row_started || in_quotes || !field.text.empty()) end_row();
  return rows;
}

ConvStatus convert_sheets_to_json(AppContext& app, const fs::path& input, const fs::path& output) {
  std::error_code ec;
  if (!fs::exists(input, ec)) return fail(ConversionError::input_not_found(input.string()));
  const std::string ext = extension_of(input);

  nlohmann::ordered_json document;
  if (ext == "csv" || ext == "tsv") {
    auto bytes = read_whole(input);
    if (!bytes) return fail(bytes.error());
    // Read as a spreadsheet program writes them: a semicolon table of
    // Windows-1252 text with decimal commas came out as one column of
    // "Ort;Preis" keys with its umlauts lost.
    const TextTable table = text_table_of(*bytes, ext);
    const std::string text =
        table.utf8 ? *bytes : text::utf8_from_charset(*bytes, "WINDOWS-1252").value_or(text::utf8_lossy(*bytes));
    auto rows = parse_csv(text, table.separator);
    if (table.decimal_comma.value_or(false))
      for (auto& row : rows)
        for (auto& field : row)
          if (!field.quoted) field.text = with_decimal_point(field.text);
    document = sheet_to_json(rows);
  } else {
    auto made = run_soffice(app, fs::absolute(input, ec), kCsvSheetsTarget);
    if (!made) return fail(made.error());
    auto sheets = written_sheets(made->log, made->folder.path());
    if (sheets.empty()) sheets.emplace_back("", made->file);  // one sheet, however soffice worded it
    document = nlohmann::ordered_json::object();
    for (const auto& [name, file] : sheets) {
      auto text = read_whole(file);
      if (!text) return fail(text.error());
      document[name] = sheet_to_json(parse_csv(*text, ','));
    }
    if (sheets.size() == 1) document = document.begin().value();
  }

  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
  if (!out.flush()) return fail(ConversionError::io("could not write " + output.string()));
  return {};
}

}  // namespace pw
