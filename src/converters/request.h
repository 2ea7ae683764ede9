// The records the frontend sends as JSON: one conversion order
// (ConvertRequest) with its nested option records, and the argument of
// pdf_set_metadata. Plain data with strict readers.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace pw {

// Audio and video settings, the request's `videoOptions` (23 fields, in the
// order of the array form).
struct FfmpegOptions {
  std::optional<std::string> video_codec;     // videoCodec
  std::optional<std::string> audio_codec;     // audioCodec
  std::optional<std::uint32_t> crf;           // crf
  std::optional<std::uint32_t> quality;       // quality
  std::optional<std::string> video_bitrate;   // videoBitrate
  std::optional<std::string> audio_bitrate;   // audioBitrate
  std::optional<std::string> resolution;      // resolution
  std::optional<std::uint32_t> sample_rate;   // sampleRate
  std::optional<bool> no_video;               // noVideo
  std::optional<std::string> pixel_format;    // pixelFormat
  std::optional<std::string> video_filter;    // videoFilter
  std::optional<std::string> custom_args;     // customArgs
  std::optional<std::string> preset;          // preset
  std::optional<double> frame_rate;           // frameRate (any JSON number)
  std::optional<std::string> aspect_ratio;    // aspectRatio
  std::optional<bool> remove_audio;           // removeAudio
  std::optional<std::string> stream_mapping;  // streamMapping
  std::optional<std::string> start_time;      // startTime
  std::optional<std::string> duration;        // duration
  std::optional<std::string> end_time;        // endTime
  std::optional<std::string> audio_filter;    // audioFilter
  std::optional<bool> two_pass;               // twoPass
  std::optional<bool> allow_stream_copy;      // allowStreamCopy

  bool operator==(const FfmpegOptions&) const = default;
};

// Rendering PDF pages to images and compressing PDFs, `pdfImageOptions`
// (8 fields).
struct PdfImageOptions {
  std::optional<std::uint32_t> density;          // density (absent: 300)
  std::optional<std::uint32_t> compression;      // compression
  std::optional<std::string> alpha_handling;     // alphaHandling
  std::optional<std::string> color_space;        // colorSpace
  std::optional<std::string> resize_dimensions;  // resizeDimensions
  std::optional<std::string> page_selection;     // pageSelection
  std::optional<bool> flatten;                   // flatten
  std::optional<std::string> background_color;   // backgroundColor

  bool operator==(const PdfImageOptions&) const = default;
};

// Document options for pandoc, `pandocOptions` (11 fields).
struct PandocOptions {
  std::optional<bool> standalone;               // standalone
  std::optional<bool> citeproc;                 // citeproc
  std::optional<std::string> metadata;          // metadata
  std::optional<std::string> pdf_engine;        // pdfEngine
  std::optional<bool> number_sections;          // numberSections
  std::optional<std::string> highlight_style;   // highlightStyle
  std::optional<std::string> track_changes;     // trackChanges
  std::optional<std::string> page_size;         // pageSize
  std::optional<std::string> font_family;       // fontFamily
  std::optional<std::uint8_t> font_size;        // fontSize
  std::optional<std::string> page_orientation;  // pageOrientation

  bool operator==(const PandocOptions&) const = default;
};

// One conversion order (30 fields; only the first two are required).
struct ConvertRequest {
  std::string input_path;                               // inputPath
  std::string output_format;                            // outputFormat
  std::optional<std::uint32_t> quality;                 // quality
  std::optional<std::uint32_t> width;                   // width
  std::optional<std::uint32_t> height;                  // height
  std::optional<FfmpegOptions> video_options;           // videoOptions
  std::optional<PdfImageOptions> pdf_image_options;     // pdfImageOptions
  std::optional<PandocOptions> pandoc_options;          // pandocOptions
  std::optional<std::string> output_dir;                // outputDir
  std::optional<bool> auto_overwrite;                   // autoOverwrite
  std::optional<std::string> output_path;               // outputPath
  std::optional<std::string> image_filters;             // imageFilters
  std::optional<std::string> image_magick_custom_args;  // imageMagickCustomArgs
  std::optional<std::string> pandoc_custom_args;        // pandocCustomArgs
  std::optional<std::uint32_t> crop_x;                  // cropX
  std::optional<std::uint32_t> crop_y;                  // cropY
  std::optional<std::uint32_t> crop_w;                  // cropW
  std::optional<std::uint32_t> crop_h;                  // cropH
  std::optional<std::uint32_t> rotate;                  // rotate
  std::optional<bool> flip_h;                           // flipH
  std::optional<bool> flip_v;                           // flipV
  std::optional<bool> remove_bg;                        // removeBg
  std::optional<std::string> ocr_lang;                  // ocrLang
  std::optional<std::string> transcribe_lang;           // transcribeLang
  std::optional<std::uint64_t> target_bytes;            // targetBytes
  std::optional<bool> strip_metadata;                   // stripMetadata
  // A transparent PNG drawn over the picture at (left, top) once it is
  // cropped, turned and mirrored, before it is resized: the page's marks.
  std::optional<std::string> overlay_path;              // overlayPath
  std::optional<std::uint32_t> overlay_left;            // overlayLeft
  std::optional<std::uint32_t> overlay_top;             // overlayTop
  // The photo a picture drawn in the page stands for: a JPEG output keeps
  // its Exif (camera, date taken, location) unless stripMetadata is set.
  std::optional<std::string> metadata_from;             // metadataFrom

  bool operator==(const ConvertRequest&) const = default;
};

// The numbers a tool would take too far, bounded where the page's request
// enters: nullopt, or the sentence that refuses the request.
inline constexpr double kMaxFrameRate = 1000;
std::optional<std::string> out_of_bounds(const ConvertRequest& request);

// The argument "metadata" of pdf_set_metadata (5 fields).
struct PdfMetadata {
  std::optional<std::string> title;     // title
  std::optional<std::string> author;    // author
  std::optional<std::string> subject;   // subject
  std::optional<std::string> keywords;  // keywords
  std::optional<bool> remove_all;       // removeAll (unset reads as false)

  bool operator==(const PdfMetadata&) const = default;
};

// Each text of the document information is at most this many characters.
inline constexpr std::size_t kMaxPdfInfoChars = 65536;
std::optional<std::string> out_of_bounds(const PdfMetadata& metadata);

// A parsed JSON value that keeps what nlohmann::json's tree forgets: every
// key of an object in document order, repeated keys included, and whether a
// number was written as an integer or with a fraction. Built through
// nlohmann's SAX interface.
class StrictJson {
 public:
  enum class Kind { Null, Boolean, Signed, Unsigned, Float, String, Array, Object };

  StrictJson() = default;
  // From an already-parsed value (repeated keys are already gone there; the
  // IPC's reader, core/json_text.h, refuses them before any command runs).
  static StrictJson from(const nlohmann::json& value);
  // Parses JSON text; the error is nlohmann's parse message.
  static Result<StrictJson, std::string> parse(std::string_view text);

  Kind kind() const { return kind_; }
  bool boolean() const { return b_; }
  std::int64_t signed_integer() const { return i_; }
  std::uint64_t unsigned_integer() const { return u_; }
  double floating() const { return f_; }
  const std::string& string() const { return s_; }
  const std::vector<StrictJson>& items() const { return items_; }
  const std::vector<std::pair<std::string, StrictJson>>& members() const { return members_; }
  // The first member named `key`, or null.
  const StrictJson* find(std::string_view key) const;

  // Builders (used by the SAX handler and by tests).
  static StrictJson null() { return {}; }
  static StrictJson of_bool(bool v);
  static StrictJson of_signed(std::int64_t v);
  static StrictJson of_unsigned(std::uint64_t v);
  static StrictJson of_float(double v);
  static StrictJson of_string(std::string v);
  static StrictJson array();
  static StrictJson object();
  std::vector<StrictJson>& items() { return items_; }
  std::vector<std::pair<std::string, StrictJson>>& members() { return members_; }

 private:
  Kind kind_ = Kind::Null;
  bool b_ = false;
  std::int64_t i_ = 0;
  std::uint64_t u_ = 0;
  double f_ = 0;
  std::string s_;
  std::vector<StrictJson> items_;
  std::vector<std::pair<std::string, StrictJson>> members_;
};

template <class T>
using ReadResult = Result<T, std::string>;

// Readers: a JSON object (unknown keys skipped, a repeated key fails, a
// missing required key fails) or a JSON array of exactly one value per field;
// null reads as unset. Error texts, for example
// "invalid type: floating point `80.5`, expected u32",
// "invalid value: integer `-1`, expected u32", "duplicate field `quality`",
// "missing field `inputPath`",
// "invalid length 25, expected struct ConvertRequest with 30 elements".
//
// Give the StrictJson (or the JSON text) to see repeated keys; an
// nlohmann::json value has already folded them into one.
ReadResult<ConvertRequest> read_convert_request(const StrictJson& value);
ReadResult<FfmpegOptions> read_ffmpeg_options(const StrictJson& value);
ReadResult<PdfImageOptions> read_pdf_image_options(const StrictJson& value);
ReadResult<PandocOptions> read_pandoc_options(const StrictJson& value);
ReadResult<PdfMetadata> read_pdf_metadata(const StrictJson& value);

ReadResult<ConvertRequest> read_convert_request(const nlohmann::json& value);
ReadResult<FfmpegOptions> read_ffmpeg_options(const nlohmann::json& value);
ReadResult<PdfImageOptions> read_pdf_image_options(const nlohmann::json& value);
ReadResult<PandocOptions> read_pandoc_options(const nlohmann::json& value);
ReadResult<PdfMetadata> read_pdf_metadata(const nlohmann::json& value);

// From JSON text: a parse failure is nlohmann's message.
ReadResult<ConvertRequest> parse_convert_request(std::string_view json_text);
ReadResult<FfmpegOptions> parse_ffmpeg_options(std::string_view json_text);
ReadResult<PdfImageOptions> parse_pdf_image_options(std::string_view json_text);
ReadResult<PandocOptions> parse_pandoc_options(std::string_view json_text);
ReadResult<PdfMetadata> parse_pdf_metadata(std::string_view json_text);

// Writers: every field in field order under its JSON key, unset as null.
nlohmann::ordered_json to_json(const ConvertRequest& r);
nlohmann::ordered_json to_json(const FfmpegOptions& o);
nlohmann::ordered_json to_json(const PdfImageOptions& o);
nlohmann::ordered_json to_json(const PandocOptions& o);
nlohmann::ordered_json to_json(const PdfMetadata& m);

// Consumers' readings of the three-state fields.
inline bool is_true(const std::optional<bool>& b) { return b.value_or(false); }
// Both cropW and cropH set (cropX and cropY do not count).
inline bool has_crop(const ConvertRequest& r) { return r.crop_w.has_value() && r.crop_h.has_value(); }

}  // namespace pw
