/*
 * Reads and writes the converter's request and option records as JSON and describes them for the
 * page. StrictJson is a JSON tree that keeps object members in their order, repeated keys
 * included; it is built either from nlohmann's SAX events by StrictBuilder or from an already
 * parsed nlohmann value. Each record is declared once as a RecordFields table of FieldRules made
 * by field(). read_record, write_record and wire_record all walk that table, so key, requiredness,
 * page type and position stay in step. A record reads from an object by key or from an array by
 * position, errors are phrased through unexpected(), and out_of_bounds checks limits on a record
 * already read.
 */
#include "converters/request.h"

#include "core/numbers.h"

#include "converters/wire.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <type_traits>

namespace pw {

// ---- StrictJson -------------------------------------------------------------

StrictJson StrictJson::of_bool(bool v) {
  StrictJson j;
  j.kind_ = Kind::Boolean;
  j.b_ = v;
  return j;
}
StrictJson StrictJson::of_signed(std::int64_t v) {
  // Only negative integers are "signed": a JSON integer 0 or above is the
  // same value whichever way it was stored.
  if (v >= 0) return of_unsigned(static_cast<std::uint64_t>(v));
  StrictJson j;
  j.kind_ = Kind::Signed;
  j.i_ = v;
  return j;
}
// Every non-negative integer ends up Unsigned, because of_signed redirects it here. So
// read_unsigned need only range-check Unsigned and can refuse Signed outright.
StrictJson StrictJson::of_unsigned(std::uint64_t v) {
  StrictJson j;
  j.kind_ = Kind::Unsigned;
  j.u_ = v;
  return j;
}
StrictJson StrictJson::of_float(double v) {
  StrictJson j;
  j.kind_ = Kind::Float;
  j.f_ = v;
  return j;
}
StrictJson StrictJson::of_string(std::string v) {
  StrictJson j;
  j.kind_ = Kind::String;
  j.s_ = std::move(v);
  return j;
}
// Empty containers; from() and StrictBuilder fill items_ or members_ afterwards.
StrictJson StrictJson::array() {
  StrictJson j;
  j.kind_ = Kind::Array;
  return j;
}
StrictJson StrictJson::object() {
  StrictJson j;
  j.kind_ = Kind::Object;
  return j;
}

// Scans members in order and returns the first match, so a repeated key's later entries are
// reachable only through members().
const StrictJson* StrictJson::find(std::string_view key) const {
  for (const auto& [k, v] : members_)
    if (k == key) return &v;
  return nullptr;
}

// Converts an already parsed nlohmann value, recursing into containers. nlohmann::json keeps one
// value per key, so repeated keys are already collapsed here; only parse() can hand read_record a
// duplicate to refuse.
StrictJson StrictJson::from(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    // Both null and discarded become StrictJson null.
    case T::null:
    case T::discarded:
      return null();
    case T::boolean:
      return of_bool(value.get<bool>());
    case T::number_integer:
      // A non-negative value reported as number_integer still becomes Unsigned through of_signed.
      return of_signed(value.get<std::int64_t>());
    case T::number_unsigned:
      return of_unsigned(value.get<std::uint64_t>());
    case T::number_float:
      return of_float(value.get<double>());
    case T::string:
      return of_string(value.get<std::string>());
    case T::array: {
      StrictJson a = array();
      for (const auto& item : value) a.items_.push_back(from(item));
      return a;
    }
    case T::object: {
      StrictJson o = object();
      for (const auto& [k, v] : value.items()) o.members_.emplace_back(k, from(v));
      return o;
    }
    case T::binary:
      return array();  // never produced by the JSON parser
  }
  // Reached only if the type switch matches none of its cases.
  return null();
}

namespace {

// Builds a StrictJson from nlohmann's SAX events. Objects keep every key in
// order, so a repeated key is still there for the record readers to refuse.
class StrictBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return put(StrictJson::null()); }
  bool boolean(bool v) override { return put(StrictJson::of_bool(v)); }
  bool number_integer(number_integer_t v) override { return put(StrictJson::of_signed(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(StrictJson::of_unsigned(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(StrictJson::of_float(v)); }
  bool string(string_t& v) override { return put(StrictJson::of_string(std::move(v))); }
  bool binary(binary_t&) override { return put(StrictJson::array()); }
  bool start_object(std::size_t) override { return open(StrictJson::object()); }
  // The key is held until place() attaches the next value to the open object, and place() clears
  // it then.
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  // Pops the container pushed by open(); the container already sits in its parent, so nothing
  // moves.
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(StrictJson::array()); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  // Returning false stops sax_parse, and parse() then fails with the message recorded here.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = ex.what();
    return false;
  }

  // The top value of the document. place() writes here when no container is open, so a document
  // that is a single scalar lands here too.
  StrictJson root;
  const std::string& error() const { return error_; }

 private:
  // Appends the value to the innermost open array, or pairs it with the pending key_ in the
  // innermost open object, or makes it the root when nothing is open. Returns where the value now
  // lives, so open() can push it.
  StrictJson* place(StrictJson v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    StrictJson* top = stack_.back();
    if (top->kind() == StrictJson::Kind::Array) {
      top->items().push_back(std::move(v));
      return &top->items().back();
    }
    top->members().emplace_back(std::move(key_), std::move(v));
    key_.clear();
    return &top->members().back().second;
  }
  // Scalars are placed but never pushed, since they take no children.
  bool put(StrictJson v) {
    place(std::move(v));
    return true;
  }
  // A container's parent is not touched while it is open, so the pointer
  // stays valid until the matching end event pops it.
  bool open(StrictJson v) {
    // With 256 containers open, the next start event fails with the depth text, and parse()
    // returns that text.
    if (stack_.size() >= kMaxDepth) {
      error_ = "JSON nested deeper than " + std::to_string(kMaxDepth) + " levels";
      return false;
    }
    stack_.push_back(place(std::move(v)));
    return true;
  }

  // Far beyond any record; keeps a hostile page from exhausting the stack.
  static constexpr std::size_t kMaxDepth = 256;

  // Open containers, innermost last, each pointing into its parent's vector or at root.
  std::vector<StrictJson*> stack_;
  std::string key_;
  std::string error_;
};

}  // namespace

// The trailing true asks sax_parse for strict parsing, so text after the value is refused. When
// the parser stops without recording a message, a generic text is used instead.
Result<StrictJson, std::string> StrictJson::parse(std::string_view text) {
  StrictBuilder builder;
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
  if (!ok) return fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  return std::move(builder.root);
}

// ---- error texts ------------------------------------------------------------

namespace {

// The shortest text that reads back as `v`, laid out as the readers' messages show it:
// "80.5", "80.0", "1e16", "1.8446744073709552e19", "1e-7".
std::string float_text(double v) {
  // to_chars in scientific format with no precision gives the shortest digits that read back.
  // Example: 80.5 gives "8.05e+01", so the mantissa is "8.05", exp is 1 and digits is "805".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);  // "d.ddde+XX" or "de+XX"
  bool negative = !sci.empty() && sci[0] == '-';
  if (negative) sci.erase(0, 1);
  auto epos = sci.find('e');
  std::string mantissa = sci.substr(0, epos);
  int exp = std::stoi(sci.substr(epos + 1));
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  int n = static_cast<int>(digits.size());
  std::string out;
  // Plain layout for exponents -5 through 15, scientific layout otherwise; so 1e16 and 1e-7 stay
  // scientific.
  if (exp >= -5 && exp < 16) {
    if (exp >= 0) {
      // Example: 80.0 gives digits "8" with exp 1. n=1 is at most exp+1=2, so one zero is padded:
      // "80.0". For 80.5, n=3 is more than 2, so "80" + "." + "5".
      if (n <= exp + 1)
        out = digits + std::string(exp + 1 - n, '0') + ".0";
      else
        out = digits.substr(0, exp + 1) + "." + digits.substr(exp + 1);
    } else {
      // Example: 0.001 gives exp -3, so "0." plus two zeros plus "1" makes "0.001".
      out = "0." + std::string(-exp - 1, '0') + digits;
    }
  } else {
    // Example: 18446744073709551615.0 gives digits "18446744073709552" with exp 19, which is
    // written as "1.8446744073709552e19".
    out = digits.substr(0, 1);
    if (n > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(exp);
  }
  return negative ? "-" + out : out;
}

// A text quoted, with escapes.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char b[16];
          std::snprintf(b, sizeof b, "\\u{%x}", c);
          out += b;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Describes the offending value for error texts: scalars with their value, containers only by
// their shape.
std::string unexpected(const StrictJson& v) {
  using K = StrictJson::Kind;
  switch (v.kind()) {
    case K::Null:
      return "null";
    case K::Boolean:
      return std::string("boolean `") + (v.boolean() ? "true" : "false") + "`";
    case K::Signed:
      return "integer `" + std::to_string(v.signed_integer()) + "`";
    case K::Unsigned:
      return "integer `" + std::to_string(v.unsigned_integer()) + "`";
    case K::Float:
      return "floating point `" + float_text(v.floating()) + "`";
    case K::String:
      return "string " + quoted(v.string());
    case K::Array:
      return "sequence";
    case K::Object:
      return "map";
  }
  return "value";
}

// invalid_type is used when the JSON kind is wrong. invalid_value is used when the kind fits but
// the value does not, as read_unsigned does for a negative or too-large integer.
std::string invalid_type(const StrictJson& v, std::string_view expected) {
  return "invalid type: " + unexpected(v) + ", expected " + std::string(expected);
}
std::string invalid_value(const StrictJson& v, std::string_view expected) {
  return "invalid value: " + unexpected(v) + ", expected " + std::string(expected);
}

using Error = std::optional<std::string>;

// ---- value readers ----------------------------------------------------------

Error read_value(const StrictJson& v, std::string& out) {
  // Each reader returns nullopt on success and leaves out untouched on failure. Strings take only
  // String; numbers are not converted to text.
  if (v.kind() != StrictJson::Kind::String) return invalid_type(v, "a string");
  out = v.string();
  return std::nullopt;
}

Error read_value(const StrictJson& v, bool& out) {
  if (v.kind() != StrictJson::Kind::Boolean) return invalid_type(v, "a boolean");
  out = v.boolean();
  return std::nullopt;
}

// Example for u8: 300 arrives as Unsigned and is above 255, giving "invalid value: integer `300`,
// expected u8". -1 is Signed, so it also gets invalid value. 1.0 is Float and gets invalid type.
template <class U>
Error read_unsigned(const StrictJson& v, U& out, std::string_view name) {
  switch (v.kind()) {
    case StrictJson::Kind::Unsigned:
      if (v.unsigned_integer() > std::numeric_limits<U>::max()) return invalid_value(v, name);
      out = static_cast<U>(v.unsigned_integer());
      return std::nullopt;
    case StrictJson::Kind::Signed:
      return invalid_value(v, name);
    default:
      return invalid_type(v, name);
  }
}
Error read_value(const StrictJson& v, std::uint8_t& out) { return read_unsigned(v, out, "u8"); }
Error read_value(const StrictJson& v, std::uint32_t& out) { return read_unsigned(v, out, "u32"); }
Error read_value(const StrictJson& v, std::uint64_t& out) { return read_unsigned(v, out, "u64"); }

// Any number kind is taken; integers are converted to double, so a u64 above 2^53 rounds to the
// nearest double.
Error read_value(const StrictJson& v, double& out) {
  switch (v.kind()) {
    case StrictJson::Kind::Float:
      out = v.floating();
      return std::nullopt;
    case StrictJson::Kind::Signed:
      out = static_cast<double>(v.signed_integer());
      return std::nullopt;
    case StrictJson::Kind::Unsigned:
      out = static_cast<double>(v.unsigned_integer());
      return std::nullopt;
    default:
      return invalid_type(v, "f64");
  }
}

// Declared ahead so the optional reader and field() can find them; they are defined after the
// record tables they read through.
Error read_value(const StrictJson& v, FfmpegOptions& out);
Error read_value(const StrictJson& v, PdfImageOptions& out);
Error read_value(const StrictJson& v, PandocOptions& out);

// null clears the optional, and any other value must read as T. On failure out keeps its earlier
// value. A key that is absent never reaches this reader, so the member stays unset.
template <class T>
Error read_value(const StrictJson& v, std::optional<T>& out) {
  if (v.kind() == StrictJson::Kind::Null) {
    out.reset();
    return std::nullopt;
  }
  T value{};
  if (auto e = read_value(v, value)) return e;
  out = std::move(value);
  return std::nullopt;
}

// ---- value writers ----------------------------------------------------------

nlohmann::ordered_json write_value(const std::string& v) { return v; }
nlohmann::ordered_json write_value(bool v) { return v; }
// Narrow unsigned members are widened so nlohmann stores them as unsigned numbers.
nlohmann::ordered_json write_value(std::uint8_t v) { return static_cast<std::uint64_t>(v); }
nlohmann::ordered_json write_value(std::uint32_t v) { return static_cast<std::uint64_t>(v); }
nlohmann::ordered_json write_value(std::uint64_t v) { return v; }
nlohmann::ordered_json write_value(double v) { return v; }
// Nested records are written through their own field tables by way of to_json.
nlohmann::ordered_json write_value(const FfmpegOptions& v) { return to_json(v); }
nlohmann::ordered_json write_value(const PdfImageOptions& v) { return to_json(v); }
nlohmann::ordered_json write_value(const PandocOptions& v) { return to_json(v); }
template <class T>
nlohmann::ordered_json write_value(const std::optional<T>& v) {
  // An unset optional is written as null, so every field's key appears in the output.
  return v ? write_value(*v) : nlohmann::ordered_json(nullptr);
}

// ---- the page's names for the value types -----------------------------------

template <class T>
constexpr const char* page_type() {
  // An optional takes its value type's name, and wire_record adds " | null". bool is tested before
  // is_arithmetic because bool is arithmetic too; every other integer width and double is
  // "number". A type with no name fails to compile.
  if constexpr (requires(T t) { t.has_value(); }) return page_type<typename T::value_type>();
  else if constexpr (std::is_same_v<T, std::string>) return "string";
  else if constexpr (std::is_same_v<T, bool>) return "boolean";
  else if constexpr (std::is_arithmetic_v<T>) return "number";
  else if constexpr (std::is_same_v<T, FfmpegOptions>) return "FfmpegOptions";
  else if constexpr (std::is_same_v<T, PdfImageOptions>) return "PdfImageOptions";
  else if constexpr (std::is_same_v<T, PandocOptions>) return "PandocOptions";
  else static_assert(sizeof(T) == 0, "a field type the page has no name for");
}

// ---- records ----------------------------------------------------------------

// One field of a record: its JSON key, its type on the page and how to read
// and write it. Declared once per record, in field order, and used by both
// readers, the writer and the page's module (converters/wire.h).
template <class R>
struct FieldRule {
  const char* key;
  // True for non-optional members; read_record refuses a record that lacks one.
  bool required;
  const char* page_type;
  // Reads one JSON value into the member and returns the error text or nullopt; write is its
  // inverse.
  std::function<Error(const StrictJson&, R&)> read;
  std::function<nlohmann::ordered_json(const R&)> write;
};

template <class R, class T>
FieldRule<R> field(const char* key, T R::*member) {
  // A member is optional exactly when its type has has_value(); every other member is required.
  constexpr bool required = !requires(T t) { t.has_value(); };
  return {key, required, page_type<T>(),
          [member](const StrictJson& v, R& r) { return read_value(v, r.*member); },
          [member](const R& r) { return write_value(r.*member); }};
}

template <class R>
struct RecordFields {
  std::string name;  // "ConvertRequest"
  // Table order is the element order for the array form and the key order when written.
  std::vector<FieldRule<R>> fields;
};

template <class R>
ReadResult<R> read_record(const RecordFields<R>& record_fields, const StrictJson& v) {
  // Starts from a value-initialized record, so an optional field that is absent stays unset.
  R record{};
  const auto& fields = record_fields.fields;
  if (v.kind() == StrictJson::Kind::Object) {
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, value] : v.members()) {
      size_t i = 0;
      while (i < fields.size() && key != fields[i].key) ++i;
      if (i == fields.size()) continue;  // unknown keys are skipped
      // This is seen only because StrictJson keeps repeated keys. Repeats of an unknown key are
      // skipped before this check and are accepted.
      if (seen[i]) return fail("duplicate field `" + key + "`");
      seen[i] = true;
      // The first failing field ends the read with its reader's message, which does not name the
      // key.
      if (auto e = fields[i].read(value, record)) return fail(std::move(*e));
    }
    // Checked after every member, so a missing field is reported only when all present fields read
    // cleanly.
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i].required && !seen[i]) return fail("missing field `" + std::string(fields[i].key) + "`");
    return record;
  }
  // In the array form fields are taken by position, and every field, optional ones included, needs
  // an element. Example: two items for PdfMetadata's five fields fail at i=2 with "invalid length
  // 2, expected struct PdfMetadata with 5 elements".
  if (v.kind() == StrictJson::Kind::Array) {
    const auto& items = v.items();
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i >= items.size())
        return fail("invalid length " + std::to_string(items.size()) + ", expected struct " + record_fields.name +
                    " with " + std::to_string(fields.size()) + " elements");
      if (auto e = fields[i].read(items[i], record)) return fail(std::move(*e));
    }
    // Extra elements are checked only after every field has read, so a field's error is reported
    // before a length error.
    if (items.size() > fields.size())
      return fail("invalid length " + std::to_string(items.size()) + ", expected fewer elements in array");
    return record;
  }
  // Example: a string "x" gives: invalid type: string "x", expected struct ConvertRequest.
  return fail(invalid_type(v, "struct " + record_fields.name));
}

template <class R>
nlohmann::ordered_json write_record(const RecordFields<R>& record_fields, const R& r) {
  // Writes every field in table order, and ordered_json keeps that order in the output.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& f : record_fields.fields) j[f.key] = f.write(r);
  return j;
}

// Each table is built once, on the first call, and the same instance is returned after that.
const RecordFields<FfmpegOptions>& ffmpeg_fields() {
  using O = FfmpegOptions;
  static const RecordFields<O> fields{"FfmpegOptions",
                                      {field("videoCodec", &O::video_codec),
                                       field("audioCodec", &O::audio_codec),
                                       field("crf", &O::crf),
                                       field("quality", &O::quality),
                                       field("videoBitrate", &O::video_bitrate),
                                       field("audioBitrate", &O::audio_bitrate),
                                       field("resolution", &O::resolution),
                                       field("sampleRate", &O::sample_rate),
                                       field("noVideo", &O::no_video),
                                       field("pixelFormat", &O::pixel_format),
                                       field("videoFilter", &O::video_filter),
                                       field("customArgs", &O::custom_args),
                                       field("preset", &O::preset),
                                       field("frameRate", &O::frame_rate),
                                       field("aspectRatio", &O::aspect_ratio),
                                       field("removeAudio", &O::remove_audio),
                                       field("streamMapping", &O::stream_mapping),
                                       field("startTime", &O::start_time),
                                       field("duration", &O::duration),
                                       field("endTime", &O::end_time),
                                       field("audioFilter", &O::audio_filter),
                                       field("twoPass", &O::two_pass),
                                       field("allowStreamCopy", &O::allow_stream_copy)}};
  return fields;
}

const RecordFields<PdfImageOptions>& pdf_image_fields() {
  using O = PdfImageOptions;
  static const RecordFields<O> fields{
      "PdfImageOptions",
      {field("density", &O::density), field("compression", &O::compression), field("alphaHandling", &O::alpha_handling),
       field("colorSpace", &O::color_space), field("resizeDimensions", &O::resize_dimensions),
       field("pageSelection", &O::page_selection), field("flatten", &O::flatten),
       field("backgroundColor", &O::background_color)}};
  return fields;
}

const RecordFields<PandocOptions>& pandoc_fields() {
  using O = PandocOptions;
  static const RecordFields<O> fields{
      "PandocOptions",
      {field("standalone", &O::standalone), field("citeproc", &O::citeproc), field("metadata", &O::metadata),
       field("pdfEngine", &O::pdf_engine), field("numberSections", &O::number_sections),
       field("highlightStyle", &O::highlight_style), field("trackChanges", &O::track_changes),
       field("pageSize", &O::page_size), field("fontFamily", &O::font_family), field("fontSize", &O::font_size),
       field("pageOrientation", &O::page_orientation)}};
  return fields;
}

// The top-level request; its three option members read and write through the nested tables above.
const RecordFields<ConvertRequest>& request_fields() {
  using R = ConvertRequest;
  static const RecordFields<R> fields{"ConvertRequest",
                                      {field("inputPath", &R::input_path),
                                       field("outputFormat", &R::output_format),
                                       field("quality", &R::quality),
                                       field("width", &R::width),
                                       field("height", &R::height),
                                       field("videoOptions", &R::video_options),
                                       field("pdfImageOptions", &R::pdf_image_options),
                                       field("pandocOptions", &R::pandoc_options),
                                       field("outputDir", &R::output_dir),
                                       field("autoOverwrite", &R::auto_overwrite),
                                       field("outputPath", &R::output_path),
                                       field("imageFilters", &R::image_filters),
                                       field("imageMagickCustomArgs", &R::image_magick_custom_args),
                                       field("pandocCustomArgs", &R::pandoc_custom_args),
                                       field("cropX", &R::crop_x),
                                       field("cropY", &R::crop_y),
                                       field("cropW", &R::crop_w),
                                       field("cropH", &R::crop_h),
                                       field("rotate", &R::rotate),
                                       field("flipH", &R::flip_h),
                                       field("flipV", &R::flip_v),
                                       field("removeBg", &R::remove_bg),
                                       field("ocrLang", &R::ocr_lang),
                                       field("transcribeLang", &R::transcribe_lang),
                                       field("targetBytes", &R::target_bytes),
                                       field("stripMetadata", &R::strip_metadata),
                                       field("overlayPath", &R::overlay_path),
                                       field("overlayLeft", &R::overlay_left),
                                       field("overlayTop", &R::overlay_top),
                                       field("metadataFrom", &R::metadata_from)}};
  return fields;
}

// Only the four text fields are limited later, by out_of_bounds.
const RecordFields<PdfMetadata>& metadata_fields() {
  using M = PdfMetadata;
  static const RecordFields<M> fields{
      "PdfMetadata",
      {field("title", &M::title), field("author", &M::author), field("subject", &M::subject),
       field("keywords", &M::keywords), field("removeAll", &M::remove_all)}};
  return fields;
}

// Turns a nested ReadResult into the Error form, so a failure inside a nested record surfaces with
// the inner message unchanged.
template <class R>
Error read_nested(const RecordFields<R>& record_fields, const StrictJson& v, R& out) {
  auto r = read_record(record_fields, v);
  if (!r.ok()) return std::move(r.error());
  out = std::move(r.value());
  return std::nullopt;
}
Error read_value(const StrictJson& v, FfmpegOptions& out) { return read_nested(ffmpeg_fields(), v, out); }
Error read_value(const StrictJson& v, PdfImageOptions& out) { return read_nested(pdf_image_fields(), v, out); }
Error read_value(const StrictJson& v, PandocOptions& out) { return read_nested(pandoc_fields(), v, out); }

// A syntax or depth error comes back as the parser's text; the record is read only from a parsed
// document.
template <class R>
ReadResult<R> parse_record(const RecordFields<R>& record_fields, std::string_view text) {
  auto doc = StrictJson::parse(text);
  if (!doc.ok()) return fail(std::move(doc.error()));
  return read_record(record_fields, doc.value());
}

// Optional members also take null, which the readers read as unset.
template <class R>
WireRecord wire_record(const RecordFields<R>& record_fields) {
  WireRecord record{record_fields.name, {}};
  for (const auto& f : record_fields.fields)
    record.fields.push_back({f.key, f.required ? std::string(f.page_type) : std::string(f.page_type) + " | null",
                             f.required});
  return record;
}

}  // namespace

// The nested option records come first, then ConvertRequest, then PdfMetadata.
std::vector<WireRecord> request_wire_records() {
  return {wire_record(ffmpeg_fields()), wire_record(pdf_image_fields()), wire_record(pandoc_fields()),
          wire_record(request_fields()), wire_record(metadata_fields())};
}

ReadResult<ConvertRequest> read_convert_request(const StrictJson& v) { return read_record(request_fields(), v); }
ReadResult<FfmpegOptions> read_ffmpeg_options(const StrictJson& v) { return read_record(ffmpeg_fields(), v); }
ReadResult<PdfImageOptions> read_pdf_image_options(const StrictJson& v) { return read_record(pdf_image_fields(), v); }
ReadResult<PandocOptions> read_pandoc_options(const StrictJson& v) { return read_record(pandoc_fields(), v); }
ReadResult<PdfMetadata> read_pdf_metadata(const StrictJson& v) { return read_record(metadata_fields(), v); }

// These overloads go through StrictJson::from, so repeated keys are already collapsed and cannot
// fail as duplicates.
ReadResult<ConvertRequest> read_convert_request(const nlohmann::json& v) {
  return read_convert_request(StrictJson::from(v));
}
ReadResult<FfmpegOptions> read_ffmpeg_options(const nlohmann::json& v) {
  return read_ffmpeg_options(StrictJson::from(v));
}
ReadResult<PdfImageOptions> read_pdf_image_options(const nlohmann::json& v) {
  return read_pdf_image_options(StrictJson::from(v));
}
ReadResult<PandocOptions> read_pandoc_options(const nlohmann::json& v) {
  return read_pandoc_options(StrictJson::from(v));
}
ReadResult<PdfMetadata> read_pdf_metadata(const nlohmann::json& v) { return read_pdf_metadata(StrictJson::from(v)); }

// From text: goes through StrictJson::parse, so duplicate fields and over-deep nesting are
// refused.
ReadResult<ConvertRequest> parse_convert_request(std::string_view t) { return parse_record(request_fields(), t); }
ReadResult<FfmpegOptions> parse_ffmpeg_options(std::string_view t) { return parse_record(ffmpeg_fields(), t); }
ReadResult<PdfImageOptions> parse_pdf_image_options(std::string_view t) { return parse_record(pdf_image_fields(), t); }
ReadResult<PandocOptions> parse_pandoc_options(std::string_view t) { return parse_record(pandoc_fields(), t); }
ReadResult<PdfMetadata> parse_pdf_metadata(std::string_view t) { return parse_record(metadata_fields(), t); }

nlohmann::ordered_json to_json(const ConvertRequest& r) { return write_record(request_fields(), r); }
nlohmann::ordered_json to_json(const FfmpegOptions& o) { return write_record(ffmpeg_fields(), o); }
nlohmann::ordered_json to_json(const PdfImageOptions& o) { return write_record(pdf_image_fields(), o); }
nlohmann::ordered_json to_json(const PandocOptions& o) { return write_record(pandoc_fields(), o); }
nlohmann::ordered_json to_json(const PdfMetadata& m) { return write_record(metadata_fields(), m); }


// Checks only the frame rate, against kMaxFrameRate. No error is given when video_options or
// frame_rate is unset.
std::optional<std::string> out_of_bounds(const ConvertRequest& request) {
  if (request.video_options && request.video_options->frame_rate) {
    const double rate = *request.video_options->frame_rate;
    if (rate > kMaxFrameRate)
      return "The frame rate must be between 0 and " + numbers::shortest(kMaxFrameRate) +
             " frames per second: " + numbers::shortest(rate);
  }
  return std::nullopt;
}

std::optional<std::string> out_of_bounds(const PdfMetadata& m) {
  const std::pair<const char*, const std::optional<std::string>*> fields[] = {
      {"title", &m.title}, {"author", &m.author}, {"subject", &m.subject}, {"keywords", &m.keywords}};
  for (const auto& [name, value] : fields) {
    // Unset fields are not limited.
    if (!*value) continue;
    std::size_t chars = 0;
    // Counts UTF-8 code points: every byte except a continuation byte (10xxxxxx) starts one.
    // Example: "é" is the bytes C3 A9, and only C3 counts, so it is one character.
    for (unsigned char c : **value) chars += (c & 0xC0) != 0x80;
    if (chars > kMaxPdfInfoChars)
      return std::string("The PDF ") + name + " may be at most " + std::to_string(kMaxPdfInfoChars) +
             " characters long";
  }
  return std::nullopt;
}

}  // namespace pw
