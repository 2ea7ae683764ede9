// The request records: strict reads and ordered writes.
#include "converters/request.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace pw {
namespace {

// Builds a JSON array text of `n` values, all null but the first two.
std::string request_array(size_t n, const std::string& third = "null") {
  // request_array(30) gives the two required strings followed by 28 further slots, so n counts
  // every element.
  std::string s = R"(["/in/a.png","jpg")";
  // Index 2 is the slot the array form reads as quality, as ArrayForm checks by placing "80"
  // there; every later slot is null.
  for (size_t i = 2; i < n; ++i) s += "," + (i == 2 ? third : std::string("null"));
  return s + "]";
}

// Builds an array of n nulls, with n of 0 giving "[]"; the tests use it for exact and off-by-one
// lengths.
std::string array_of_nulls(size_t n) {
  std::string s = "[";
  for (size_t i = 0; i < n; ++i) s += (i ? ",null" : "null");
  return s + "]";
}

// With only the required keys, every optional field stays unset, and the whole record equals a
// default one with the two paths filled in.
TEST(ConvertRequest, OnlyTheTwoRequiredFields) {
  auto r = parse_convert_request(R"({"inputPath":"/in/a.png","outputFormat":"jpg"})");
  ASSERT_TRUE(r.ok()) << r.error();
  ConvertRequest expected;
  expected.input_path = "/in/a.png";
  expected.output_format = "jpg";
  EXPECT_EQ(r.value(), expected);
  EXPECT_FALSE(r->quality.has_value());
  EXPECT_FALSE(r->video_options.has_value());
  EXPECT_FALSE(r->auto_overwrite.has_value());
  // is_true reads an unset flag as false, so callers need not test has_value first.
  EXPECT_FALSE(is_true(r->auto_overwrite));
  EXPECT_FALSE(r->target_bytes.has_value());
}

// error holds the full expected message. The reader's wording is fixed ("invalid type", "invalid
// value", "missing field", "duplicate field"), so the tests compare whole strings.
struct ReadCase {
  const char* json;
  const char* error;  // nullptr: reads
};

// A float is never taken where an integer is expected, not even 80.0. Negative and too-large
// integers fail as values rather than types, and strings or booleans never convert to numbers.
// 18446744073709551616 is one past the u64 maximum, so it is read as a floating point number and
// fails as a type, printed in exponent form.
TEST(ConvertRequest, StrictReads) {
  // An explicit null counts as absent for optional fields but fails for required ones. A repeated
  // known key fails, a repeated unknown key is skipped, and key names are case-sensitive. The
  // first problem in document order is the one reported. A nested record in array form must have
  // exactly its field count, and its wrong type names the struct.
  const ReadCase cases[] = {
      // numbers: integers and floats told apart, ranges checked
      {R"({"inputPath":"a","outputFormat":"b","quality":80.5})", "invalid type: floating point `80.5`, expected u32"},
      {R"({"inputPath":"a","outputFormat":"b","quality":80.0})", "invalid type: floating point `80.0`, expected u32"},
      {R"({"inputPath":"a","outputFormat":"b","quality":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"inputPath":"a","outputFormat":"b","quality":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"inputPath":"a","outputFormat":"b","quality":4294967295})", nullptr},
      {R"({"inputPath":"a","outputFormat":"b","quality":"80"})", R"(invalid type: string "80", expected u32)"},
      {R"({"inputPath":"a","outputFormat":"b","quality":true})", "invalid type: boolean `true`, expected u32"},
      {R"({"inputPath":"a","outputFormat":"b","quality":null})", nullptr},
      {R"({"inputPath":"a","outputFormat":"b","targetBytes":18446744073709551615})", nullptr},
      {R"({"inputPath":"a","outputFormat":"b","targetBytes":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"inputPath":"a","outputFormat":"b","targetBytes":-5})", "invalid value: integer `-5`, expected u64"},
      // texts and booleans
      {R"({"inputPath":"a","outputFormat":"b","outputDir":5})", "invalid type: integer `5`, expected a string"},
      {R"({"inputPath":"a","outputFormat":"b","outputDir":null})", nullptr},
      {R"({"inputPath":null,"outputFormat":"b"})", "invalid type: null, expected a string"},
      {R"({"inputPath":"a","outputFormat":"b","flipH":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"inputPath":"a","outputFormat":"b","flipH":"true"})", R"(invalid type: string "true", expected a boolean)"},
      // keys
      {R"({"inputPath":"a","outputFormat":"b","inputPath":"c"})", "duplicate field `inputPath`"},
      {R"({"inputPath":"a","outputFormat":"b","quality":1,"quality":1})", "duplicate field `quality`"},
      {R"({"inputPath":"a","outputFormat":"b","bogus":1,"bogus":2})", nullptr},  // unknown keys are skipped
      {R"({"inputPath":"a","outputFormat":"b","Quality":80.5})", nullptr},       // case matters
      {R"({"outputFormat":"b"})", "missing field `inputPath`"},
      {R"({"inputPath":"a"})", "missing field `outputFormat`"},
      {R"({})", "missing field `inputPath`"},
      // the first problem in document order decides
      {R"({"quality":80.5,"inputPath":"a","inputPath":"b"})", "invalid type: floating point `80.5`, expected u32"},
      {R"({"inputPath":"a","inputPath":"b","quality":80.5})", "duplicate field `inputPath`"},
      // nested records
      {R"({"inputPath":"a","outputFormat":"b","videoOptions":"fast"})",
       R"(invalid type: string "fast", expected struct FfmpegOptions)"},
      {R"({"inputPath":"a","outputFormat":"b","videoOptions":{"crf":23,"crf":24}})", "duplicate field `crf`"},
      {R"({"inputPath":"a","outputFormat":"b","videoOptions":{"frameRate":30}})", nullptr},
      {R"({"inputPath":"a","outputFormat":"b","videoOptions":{"frameRate":"30"}})",
       R"(invalid type: string "30", expected f64)"},
      {R"({"inputPath":"a","outputFormat":"b","videoOptions":[]})",
       "invalid length 0, expected struct FfmpegOptions with 23 elements"},
      {R"({"inputPath":"a","outputFormat":"b","pdfImageOptions":[1,2,null]})",
       "invalid length 3, expected struct PdfImageOptions with 8 elements"},
      {R"({"inputPath":"a","outputFormat":"b","pandocOptions":{"fontSize":256}})",
       "invalid value: integer `256`, expected u8"},
      {R"({"inputPath":"a","outputFormat":"b","pandocOptions":{"fontSize":12}})", nullptr},
      {R"({"inputPath":"a","outputFormat":"b","pandocOptions":[]})",
       "invalid length 0, expected struct PandocOptions with 11 elements"},
      // other JSON types
      {R"("a.png")", R"(invalid type: string "a.png", expected struct ConvertRequest)"},
      {R"(42)", "invalid type: integer `42`, expected struct ConvertRequest"},
      {R"(null)", "invalid type: null, expected struct ConvertRequest"},
  };
  // An expected message means the read must fail with exactly that text; nullptr means it must
  // succeed, and the error is printed if it does not.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = parse_convert_request(c.json);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    } else {
      EXPECT_TRUE(r.ok()) << r.error();
    }
  }
}

// One full object shows each value landing in its field. Zero and "" are kept as set values, and
// an explicit null leaves a field unset. Unknown keys inside a nested record, such as "extra"
// here, are skipped as they are at the top level.
TEST(ConvertRequest, ValuesLandInTheirFields) {
  auto r = parse_convert_request(R"({
    "inputPath": "/in/clip.mov", "outputFormat": "mp4", "quality": 0, "width": 640, "height": 480,
    "videoOptions": {"videoCodec": "libx264", "crf": 23, "frameRate": 29.97, "twoPass": false, "extra": [1,{}]},
    "pdfImageOptions": {"density": 150, "flatten": true},
    "pandocOptions": {"standalone": true, "pageOrientation": "landscape", "fontSize": 11},
    "outputDir": "", "autoOverwrite": true, "outputPath": null, "imageFilters": "hflip",
    "cropX": 1, "cropY": 2, "cropW": 3, "cropH": 4, "rotate": 90, "flipH": false,
    "ocrLang": "eng", "targetBytes": 0, "stripMetadata": true})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->quality, 0u);  // 0 is kept apart from unset
  EXPECT_EQ(r->width, 640u);
  ASSERT_TRUE(r->video_options);
  EXPECT_EQ(r->video_options->video_codec, "libx264");
  EXPECT_EQ(r->video_options->crf, 23u);
  // EXPECT_DOUBLE_EQ tolerates the rounding of 29.97 in binary floating point.
  EXPECT_DOUBLE_EQ(*r->video_options->frame_rate, 29.97);
  EXPECT_EQ(r->video_options->two_pass, false);
  // audioCodec was not given, so it stays unset even though its record was present.
  EXPECT_FALSE(r->video_options->audio_codec);
  EXPECT_EQ(r->pdf_image_options->density, 150u);
  EXPECT_EQ(r->pdf_image_options->flatten, true);
  EXPECT_EQ(r->pandoc_options->page_orientation, "landscape");
  EXPECT_EQ(r->pandoc_options->font_size, 11);
  EXPECT_EQ(r->output_dir, "");  // empty text kept apart from unset
  EXPECT_FALSE(r->output_path);
  EXPECT_EQ(r->flip_h, false);
  EXPECT_FALSE(r->flip_v);
  EXPECT_EQ(r->target_bytes, 0u);
  // All four crop fields were given (1, 2, 3, 4), which satisfies has_crop.
  EXPECT_TRUE(has_crop(*r));
}

// Setting fields one at a time shows the crop counts only once both width and height are set;
// position alone, or position with width, is not enough.
TEST(ConvertRequest, CropNeedsWidthAndHeight) {
  ConvertRequest r;
  r.crop_x = 1;
  r.crop_y = 2;
  EXPECT_FALSE(has_crop(r));
  r.crop_w = 3;
  EXPECT_FALSE(has_crop(r));
  r.crop_h = 4;
  EXPECT_TRUE(has_crop(r));
}

// The array form is positional and needs exactly 30 slots. A value in a slot gets the same strict
// checks as in the object form.
TEST(ConvertRequest, ArrayForm) {
  auto r30 = parse_convert_request(request_array(30));
  ASSERT_TRUE(r30.ok()) << r30.error();
  EXPECT_EQ(r30->input_path, "/in/a.png");
  EXPECT_FALSE(r30->quality);

  auto q = parse_convert_request(request_array(30, "80"));
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q->quality, 80u);

  // Short arrays, including the empty one, report the expected count of 30.
  auto r29 = parse_convert_request(request_array(29));
  ASSERT_FALSE(r29.ok());
  EXPECT_EQ(r29.error(), "invalid length 29, expected struct ConvertRequest with 30 elements");

  // A long array gets a different message that states no expected count.
  auto r31 = parse_convert_request(request_array(31));
  ASSERT_FALSE(r31.ok());
  EXPECT_EQ(r31.error(), "invalid length 31, expected fewer elements in array");

  auto r0 = parse_convert_request("[]");
  ASSERT_FALSE(r0.ok());
  EXPECT_EQ(r0.error(), "invalid length 0, expected struct ConvertRequest with 30 elements");

  auto bad = parse_convert_request(request_array(30, "80.5"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "invalid type: floating point `80.5`, expected u32");

  // With every slot null, the first required slot fails first, so the error is about a null string
  // rather than a missing field.
  auto null_required = parse_convert_request(array_of_nulls(30));
  ASSERT_FALSE(null_required.ok());
  EXPECT_EQ(null_required.error(), "invalid type: null, expected a string");
}

// Adapts a parser for any record type to ReadResult<bool> so parsers of different types can share
// one table; on failure only the message is carried over.
template <class R>
ReadResult<bool> read_as(ReadResult<R> (*parse)(std::string_view), const std::string& text) {
  auto r = parse(text);
  if (!r.ok()) return fail(r.error());
  return true;
}

// Each nested record accepts an array of exactly its field count and an empty object. One element
// short names the struct and its count, one element long gives the generic message, and a boolean
// reports the struct name.
TEST(NestedRecords, ArrayLengths) {
  struct LengthCase {
    std::function<ReadResult<bool>(const std::string&)> read;
    size_t fields;
    const char* name;
  };
  const LengthCase cases[] = {
      {[](const std::string& s) { return read_as(&parse_ffmpeg_options, s); }, 23, "FfmpegOptions"},
      {[](const std::string& s) { return read_as(&parse_pdf_image_options, s); }, 8, "PdfImageOptions"},
      {[](const std::string& s) { return read_as(&parse_pandoc_options, s); }, 11, "PandocOptions"},
      {[](const std::string& s) { return read_as(&parse_pdf_metadata, s); }, 5, "PdfMetadata"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.read(array_of_nulls(c.fields)).ok());
    // c.fields - 1 is safe here because every table entry has at least five fields.
    auto short_read = c.read(array_of_nulls(c.fields - 1));
    ASSERT_FALSE(short_read.ok());
    EXPECT_EQ(short_read.error(), "invalid length " + std::to_string(c.fields - 1) + ", expected struct " + c.name +
                                      " with " + std::to_string(c.fields) + " elements");
    auto long_read = c.read(array_of_nulls(c.fields + 1));
    ASSERT_FALSE(long_read.ok());
    EXPECT_EQ(long_read.error(),
              "invalid length " + std::to_string(c.fields + 1) + ", expected fewer elements in array");
    auto wrong = c.read("true");
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error(), std::string("invalid type: boolean `true`, expected struct ") + c.name);
    // An empty object is accepted for every nested record, leaving all fields unset.
    EXPECT_TRUE(c.read("{}").ok());
  }
}

// A nested record can take the array form inside an object-form request. Here slot 0 is the codec,
// slot 2 crf, slot 13 the frame rate and slot 21 two-pass, out of 23 slots.
TEST(NestedRecords, ArrayFormInsideTheRequest) {
  std::string ffmpeg =
      R"(["libx264",null,23,null,null,null,null,null,null,null,null,null,null,24,null,null,null,null,null,null,null,true,null])";
  auto r = parse_convert_request(R"({"inputPath":"a","outputFormat":"mp4","videoOptions":)" + ffmpeg + "}");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->video_options->video_codec, "libx264");
  EXPECT_EQ(r->video_options->crf, 23u);
  EXPECT_EQ(r->video_options->frame_rate, 24.0);  // an integer taken as its floating value
  EXPECT_EQ(r->video_options->two_pass, true);
}

// An empty object sets nothing, and is_true reads the unset removeAll as false. A repeated key
// fails here just as it does in a request.
TEST(PdfMetadata, EmptyObjectIsAllUnset) {
  auto m = parse_pdf_metadata("{}");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m.value(), PdfMetadata{});
  EXPECT_FALSE(is_true(m->remove_all));
  auto full = parse_pdf_metadata(R"({"title":"T","author":"A","subject":"S","keywords":"k","removeAll":true})");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->keywords, "k");
  EXPECT_TRUE(is_true(full->remove_all));
  auto dup = parse_pdf_metadata(R"({"title":"T","title":"U"})");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error(), "duplicate field `title`");
}

// The array form follows declaration order, and the writer emits the same fields as keys in that
// order, so slot i and the i-th key name the same field.
TEST(PandocOptions, ElevenFieldsInOrder) {
  auto r = parse_pandoc_options(R"([true,false,"m","xelatex",true,"tango","accept","a4","Serif",12,"portrait"])");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->standalone, true);
  EXPECT_EQ(r->citeproc, false);
  EXPECT_EQ(r->metadata, "m");
  EXPECT_EQ(r->pdf_engine, "xelatex");
  EXPECT_EQ(r->number_sections, true);
  EXPECT_EQ(r->highlight_style, "tango");
  EXPECT_EQ(r->track_changes, "accept");
  EXPECT_EQ(r->page_size, "a4");
  EXPECT_EQ(r->font_family, "Serif");
  EXPECT_EQ(r->font_size, 12);
  EXPECT_EQ(r->page_orientation, "portrait");
  // Key names come out in camel case, matching the names the reader accepts.
  EXPECT_EQ(to_json(r.value()).dump(),
            R"({"standalone":true,"citeproc":false,"metadata":"m","pdfEngine":"xelatex","numberSections":true,)"
            R"("highlightStyle":"tango","trackChanges":"accept","pageSize":"a4","fontFamily":"Serif","fontSize":12,)"
            R"("pageOrientation":"portrait"})");
}

// The writer emits every field, set or not, in declaration order, with unset ones as null. The
// third key, quality, is also the third slot of the array form.
TEST(Writers, KeysInFieldOrderUnsetAsNull) {
  ConvertRequest r;
  r.input_path = "/in/a.png";
  r.output_format = "jpg";
  r.quality = 80;
  r.target_bytes = 500000;
  auto j = to_json(r);
  std::vector<std::string> keys;
  // items() walks keys in insertion order only because the writer's object keeps that order; a
  // sorted object would fail this comparison.
  for (auto& [k, v] : j.items()) keys.push_back(k);
  const std::vector<std::string> expected = {"inputPath",
                                             "outputFormat",
                                             "quality",
                                             "width",
                                             "height",
                                             "videoOptions",
                                             "pdfImageOptions",
                                             "pandocOptions",
                                             "outputDir",
                                             "autoOverwrite",
                                             "outputPath",
                                             "imageFilters",
                                             "imageMagickCustomArgs",
                                             "pandocCustomArgs",
                                             "cropX",
                                             "cropY",
                                             "cropW",
                                             "cropH",
                                             "rotate",
                                             "flipH",
                                             "flipV",
                                             "removeBg",
                                             "ocrLang",
                                             "transcribeLang",
                                             "targetBytes",
                                             "stripMetadata",
                                             "overlayPath",
                                             "overlayLeft",
                                             "overlayTop",
                                             "metadataFrom"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(j["quality"], 80);
  EXPECT_TRUE(j["width"].is_null());
  // The nested writers also emit every field: 23 and 8 keys, the same lengths their array forms
  // require.
  EXPECT_EQ(to_json(FfmpegOptions{}).size(), 23u);
  EXPECT_EQ(to_json(PdfImageOptions{}).size(), 8u);
  EXPECT_EQ(to_json(PdfMetadata{}).dump(),
            R"({"title":null,"author":null,"subject":null,"keywords":null,"removeAll":null})");
}

// Writing then reading reproduces the record exactly, including non-ASCII text, a fractional frame
// rate, the u8 maximum 255 and the u64 maximum.
TEST(Writers, RoundTrip) {
  ConvertRequest r;
  r.input_path = "/in/ünï.mov";
  r.output_format = "gif";
  r.video_options = FfmpegOptions{};
  r.video_options->frame_rate = 12.5;
  r.video_options->resolution = "320x240";
  r.pandoc_options = PandocOptions{};
  r.pandoc_options->font_size = 255;
  r.flip_v = true;
  r.target_bytes = 18446744073709551615ull;
  // The text path goes through StrictJson, so it also checks that the writer never emits a key
  // twice.
  auto back = parse_convert_request(to_json(r).dump());
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value(), r);
  // From an nlohmann value too (its tree has no repeated keys to see).
  auto from_value = read_convert_request(nlohmann::json::parse(to_json(r).dump()));
  ASSERT_TRUE(from_value.ok()) << from_value.error();
  EXPECT_EQ(from_value.value(), r);
}

// Reading from an already parsed value applies the same number rules as reading text.
TEST(JsonValue, IntegersAndFloatsFromAValue) {
  nlohmann::json j = {{"inputPath", "a"}, {"outputFormat", "b"}, {"quality", 80.5}};
  auto r = read_convert_request(j);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "invalid type: floating point `80.5`, expected u32");
  j["quality"] = -1;
  EXPECT_EQ(read_convert_request(j).error(), "invalid value: integer `-1`, expected u32");
  // How the value stores the number does not matter, as long as it is a whole number that fits the
  // field.
  j["quality"] = 7;  // stored as a signed integer by nlohmann, still a valid u32
  ASSERT_TRUE(read_convert_request(j).ok());
  EXPECT_EQ(read_convert_request(j)->quality, 7u);
}

// Malformed text reports an error containing "parse error".
TEST(JsonText, ParseErrorsAreReported) {
  auto r = parse_convert_request(R"({"inputPath":"a",)");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("parse error"), std::string::npos) << r.error();
  // Trailing content after a complete value also fails, so the whole text must be one value.
  EXPECT_FALSE(parse_convert_request(R"({"inputPath":"a","outputFormat":"b"} x)").ok());
}

// StrictJson keeps members in order with repeats, so the reader can detect duplicates that a map
// would merge. It also records whether a number was written unsigned, signed or with a fraction,
// which is how 80.0 is told apart from 80.
TEST(StrictJson, KeepsRepeatedKeysAndNumberKinds) {
  auto doc = StrictJson::parse(R"({"a":1,"a":-2,"b":[1.0,null,"x",{"c":true}]})");
  ASSERT_TRUE(doc.ok());
  const auto& m = doc->members();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].second.kind(), StrictJson::Kind::Unsigned);
  EXPECT_EQ(m[1].second.kind(), StrictJson::Kind::Signed);
  EXPECT_EQ(m[1].second.signed_integer(), -2);
  const auto& b = m[2].second.items();
  ASSERT_EQ(b.size(), 4u);
  // "1.0" stays Float despite its whole value; only the written form decides the kind.
  EXPECT_EQ(b[0].kind(), StrictJson::Kind::Float);
  EXPECT_EQ(b[1].kind(), StrictJson::Kind::Null);
  EXPECT_EQ(b[2].string(), "x");
  EXPECT_TRUE(b[3].find("c")->boolean());
  // find returns the first member with the key, here 1 rather than the later -2.
  EXPECT_EQ(doc->find("a")->unsigned_integer(), 1u);
}

}  // namespace
}  // namespace pw

namespace pw {
namespace {

// Nesting is capped at 256 levels. 300 brackets fail with a fixed message even though the unknown
// key "x" would otherwise be skipped, while 100 brackets pass.
TEST(StrictJson, RefusesAbsurdNesting) {
  std::string deep = R"({"inputPath":"a","outputFormat":"b","x":)" + std::string(300, '[') + std::string(300, ']') + "}";
  auto r = parse_convert_request(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "JSON nested deeper than 256 levels");
  std::string fine = R"({"inputPath":"a","outputFormat":"b","x":)" + std::string(100, '[') + std::string(100, ']') + "}";
  EXPECT_TRUE(parse_convert_request(fine).ok());
}

}  // namespace
}  // namespace pw
