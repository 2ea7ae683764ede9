#include <gtest/gtest.h>

#include <string>

#include "core/json_text.h"
#include "core/text.h"

using nlohmann::json;
namespace jt = pw::json_text;

namespace {

json read_ok(const std::string& text) {
  auto r = jt::read(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error());
  return r ? *r : json();
}

std::string read_error(const std::string& text) {
  auto r = jt::read(text);
  EXPECT_FALSE(r) << text;
  return r ? std::string() : r.error();
}

}  // namespace

// Any bytes a Linux name may hold come back as they went, as values and as
// keys, on one line and indented; names that are UTF-8 are written exactly as
// nlohmann writes them, so peers and stored files see no change.
TEST(JsonText, NamesOfAnyBytesRoundTripAndUtf8NamesAreUnchanged) {
  const std::string utf8[] = {"plain.png", "caf\xc3\xa9 r\xc3\xa9sum\xc3\xa9.jpg", "\xf0\x9f\x93\xa9 mail",
                              "tab\there \"quoted\" back\\slash\x01", "\xef\xbf\xbd already a replacement"};
  for (const auto& s : utf8) {
    json doc = {{"path", s}, {s, {s, 1}}};
    EXPECT_EQ(jt::write(doc), doc.dump()) << s;
    EXPECT_EQ(jt::write(doc, 2), doc.dump(2)) << s;
  }
  const std::string raw[] = {
      "/home/u/caf\xe9.jpg",          // Latin-1
      "\xff\xfe\x80",                 // never UTF-8
      "caf\xc3",                      // a sequence cut short
      "\xed\xa0\x80 surrogate",       // a surrogate written as UTF-8
      "\xf4\x90\x80\x80 past the end",  // beyond U+10FFFF
      "\xc0\xaf overlong slash",
      "\xc3\xa9\xe9 mixed",
  };
  for (const auto& s : raw) {
    json doc = {{"path", s}, {"paths", {s, "ok"}}, {s, s}};
    for (int indent : {-1, 2}) {
      std::string text = jt::write(doc, indent);
      // What the page and WebKit read: plain UTF-8 text.
      EXPECT_TRUE(pw::text::is_valid_utf8(text)) << text;
      EXPECT_EQ(read_ok(text), doc) << text;
    }
  }
  EXPECT_EQ(jt::write(json("caf\xe9.jpg")), R"("caf\udce9.jpg")");
  EXPECT_EQ(jt::write(json("\xc3\xa9\xe9")), "\"\xc3\xa9\\udce9\"");
}

// The page writes JSON with JSON.stringify: a lone \udcXX is a byte, a pair
// is the character it makes, and any other lone surrogate stands for nothing.
TEST(JsonText, SurrogateEscapesFromThePage) {
  EXPECT_EQ(read_ok(R"("caf\udce9.jpg")"), json("caf\xe9.jpg"));
  EXPECT_EQ(read_ok(R"("caf\uDCE9")"), json("caf\xe9"));
  EXPECT_EQ(read_ok(R"("\ud83d\udce9")"), json("\xf0\x9f\x93\xa9"));
  EXPECT_EQ(read_ok(R"("\ud83d\udce9\udce9")"), json("\xf0\x9f\x93\xa9\xe9"));
  EXPECT_EQ(read_ok(R"("\u00e9\u0041")"), json("\xc3\xa9" "A"));
  for (const char* bad : {R"("\ud800")", R"("\udc41")", R"("\ud83d x")", R"("\udfff")"})
    EXPECT_NE(read_error(bad).find("lone surrogate"), std::string::npos) << bad;
}

// One strict reading: what nlohmann reads the same, and nothing beyond RFC 8259.
TEST(JsonText, ReadsStrictly) {
  for (const char* text : {R"({"a":[1,-2,3.5,1e3,true,false,null,"x"],"b":{"c":{}}})", " [ ] ", "0", R"("\/\b\f\n\r\t")",
                           "-0", "18446744073709551615", "18446744073709551616", "-9223372036854775809", "1E-7"}) {
    json ours = read_ok(text), theirs = json::parse(text);
    EXPECT_EQ(ours, theirs) << text;
    EXPECT_EQ(ours.type(), theirs.type()) << text;
  }
  EXPECT_EQ(read_ok("80").type(), json::value_t::number_unsigned);
  EXPECT_EQ(read_ok("-1").type(), json::value_t::number_integer);
  EXPECT_EQ(read_ok("80.0").type(), json::value_t::number_float);

  EXPECT_EQ(read_error(R"({"quality":80,"quality":90})"), "duplicate field `quality`");
  EXPECT_EQ(read_error(R"({"request":{"videoOptions":{"crf":1,"crf":2}}})"),
            "duplicate field `crf` in `request.videoOptions`");
  EXPECT_EQ(read_error(R"({"paths":[{"a":1},{"a":1,"a":2}]})"), "duplicate field `a` in `paths.1`");
  for (const char* bad : {"", "{", "[1,]", R"({"a":1,})", "{'a':1}", "01", "1.", ".5", "+1", "NaN", "Infinity",
                          "1e400", "[1] x", "// c\n1", R"({"a" 1})", "tru", "\"tab\there\"", "\"\\x41\"",
                          "\"caf\xe9\"", "\"\\u12\""})
    EXPECT_EQ(read_error(bad).rfind("invalid JSON at byte ", 0), 0u) << bad;
  EXPECT_FALSE(jt::read(std::string(300, '[') + std::string(300, ']')));
  EXPECT_TRUE(jt::read(std::string(200, '[') + std::string(200, ']')));
}
