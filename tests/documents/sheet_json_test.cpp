// Spreadsheets to JSON: the CSV reading and the typing of cells, on CSV
// inputs (read as they are) and a two-sheet workbook through LibreOffice.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "converters/documents/documents.h"
#include "core/process.h"
#include "recording_app.h"

namespace fs = std::filesystem;
using namespace pw;
using nlohmann::ordered_json;

namespace {

// Each test writes its inputs into `dir` and converts them through the recording app.
struct SheetJson : ::testing::Test {
  test::TestHome home;
  test::RecordingApp app{home.path()};
  fs::path dir = home.path() / "sheets";
  void SetUp() override { fs::create_directories(dir); }

  // The JSON is written beside the input under its stem. ordered_json keeps key order, so the
  // comparisons also check column order.
  ordered_json convert(const fs::path& input) {
    fs::path out = dir / (input.stem().string() + ".json");
    auto r = convert_sheets_to_json(app, input, out);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    return ordered_json::parse(test::read_file(out));
  }
};

}  // namespace

// Traced: the byte order mark is dropped. The empty third heading takes its column letter, "C",
// and the repeated "count" becomes "count_2". "3" and "-2e3" become numbers, while the quoted
// "007" stays text. The all-empty row is dropped, empty cells become null, and the sixth cell
// beyond the headings is keyed "F".
TEST_F(SheetJson, CsvRowsBecomeObjectsKeyedByTheHeading) {
  // CRLF ends, a quoted separator, an escaped quote, a quoted number that
  // stays text, an empty heading, a repeated heading, an empty row, a
  // row longer than the heading.
  fs::path csv = test::write_file(dir / "stock.csv",
                                  "\xEF\xBB\xBFname,count,,count,zip\r\n"
                                  "\"apples, red\",3,1.5,-2e3,\"007\"\r\n"
                                  ",,,,\r\n"
                                  "\"say \"\"hi\"\"\",,x,,,extra\r\n");
  EXPECT_EQ(convert(csv), ordered_json::parse(R"([
    {"name": "apples, red", "count": 3, "C": 1.5, "count_2": -2000.0, "zip": "007"},
    {"name": "say \"hi\"", "count": null, "C": "x", "count_2": null, "zip": null, "F": "extra"}
  ])"));

  fs::path tsv = test::write_file(dir / "tabs.tsv", "a\tb\n1\ttwo\n");
  EXPECT_EQ(convert(tsv), ordered_json::parse(R"([{"a": 1, "b": "two"}])"));
  // An empty file gives an empty array, not an error.
  fs::path empty = test::write_file(dir / "empty.csv", "");
  EXPECT_EQ(convert(empty), ordered_json::array());
}

// Spreadsheet programs set to German write semicolons, decimal commas and,
// in their plain CSV, Windows-1252 text.
TEST_F(SheetJson, CsvAsSpreadsheetProgramsWriteIt) {
  // Semicolon tables read the comma as the decimal mark and the point as a thousands group: "1,50"
  // gives 1.5 and "1.200" gives 1200. A cell with a currency sign before its number ("€ 2,75")
  // stays text. Non-UTF-8 bytes come out as the letters of the expected JSON.
  struct Case {
    std::string name, bytes, json;
  };
  const Case cases[] = {
      {"windows.csv", "Ort;Preis;Menge\r\nK\xF6ln;1,50;1.200\r\nM\xFCnchen;\x80 2,75;-3\r\n",
       R"([{"Ort": "Köln", "Preis": 1.5, "Menge": 1200}, {"Ort": "München", "Preis": "€ 2,75", "Menge": -3}])"},
      {"utf8.csv", "Ort;Preis\n\"Köln; Dom\";1.234,5\n", R"([{"Ort": "Köln; Dom", "Preis": 1234.5}])"},
      {"tabs.tsv", "a\tb\n0,25\t1,5\n", R"([{"a": 0.25, "b": 1.5}])"},
      // A point table keeps what it had: "1,234" groups, "1.5" is a decimal.
      {"points.csv", "a,b\n1.5,\"1,234\"\n", R"([{"a": 1.5, "b": "1,234"}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(convert(test::write_file(dir / c.name, c.bytes)), ordered_json::parse(c.json));
  }
}

// A real soffice run turns the flat ODF workbook into XLSX with a profile under the test home. The
// JSON is then an object keyed by sheet name in workbook order, Zebra before Aardvark, with
// "&amp;" unescaped. A cell typed as string keeps "12" as text, and comparing the dumps makes key
// order part of the check.
TEST_F(SheetJson, EverySheetOfAWorkbookInItsOrder) {
  fs::path fods = test::write_file(dir / "two.fods", R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:body><office:spreadsheet>
<table:table table:name="Zebra">
<table:table-row><table:table-cell office:value-type="string"><text:p>name</text:p></table:table-cell>
<table:table-cell office:value-type="string"><text:p>price</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell office:value-type="string"><text:p>apples, red</text:p></table:table-cell>
<table:table-cell office:value-type="float" office:value="1.5"><text:p>1.5</text:p></table:table-cell></table:table-row>
</table:table>
<table:table table:name="Aardvark &amp; co">
<table:table-row><table:table-cell office:value-type="string"><text:p>kind</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell office:value-type="string"><text:p>12</text:p></table:table-cell></table:table-row>
</table:table>
</office:spreadsheet></office:body></office:document>
)");
  fs::path home_profile = home.path() / "profile";
  Command make("soffice", {"-env:UserInstallation=file://" + home_profile.string(), "--headless", "--convert-to",
                           "xlsx", "--outdir", dir.string(), fods.string()});
  auto made = run_capture(make, std::chrono::minutes(2));
  ASSERT_TRUE(made.ok() && made->status.success() && fs::exists(dir / "two.xlsx"));

  EXPECT_EQ(convert(dir / "two.xlsx").dump(), ordered_json::parse(R"({
    "Zebra": [{"name": "apples, red", "price": 1.5}],
    "Aardvark & co": [{"kind": "12"}]
  })").dump());
}
