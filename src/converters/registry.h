// The converter registry: one row per engine family.
//
// A row says which formats the family reads, what each of them may become (in
// the order the user sees), how the engine is chosen for a pair, which managed
// tool the page offers to set up for it, and which outputs the page renders
// itself instead of asking the back end. Everything else asks the rows:
// output_slice and output_formats (formats.cpp), choose_engine (engine.cpp),
// the pipeline's output check and web-view rule, the ffmpeg input checks, the
// fit-to-size pass, and the page's format module (web/bindings/formats.ts,
// written from these rows by pw_webgen and checked against them in a test).
//
// How one engine then runs (its route, whether it reads the cut-out, the PNG
// pass after it, whether it refuses image options) is the route table in
// pipeline/pipeline.cpp, one row per ConversionEngine; the ImageMagick and
// sips routes hand their converters typed records (MagickOptions,
// SipsOptions). The page's own groupings (the staging families, the entry
// categories, the tool families) are declared here too, beside the rows, so a
// new format is seen in every list at once.
//
// Adding a format to an existing engine: add it to the row's `reads` and to
// the output group it shares, then `cmake --build build --target web-modules`.
// The desktop entry declares the MIME type of every input; its test names a
// type that is missing.
#pragma once

#include <string_view>
#include <vector>

#include "converters/progress.h"

namespace pw {

class EngineProbes;

namespace registry {

using Names = std::vector<std::string_view>;

// Inputs that share one output list.
struct OutputGroup {
  Names inputs;
  Names outputs;
  // The input itself leads, then the other entries of `outputs` in order.
  bool input_first = false;
};

// The engine for one pair of a family, given the machine's answers.
using EngineRule = ConversionEngine (*)(EngineProbes& probes, std::string_view input, std::string_view output,
                                        bool crop);

struct EngineFamily {
  std::string_view name;
  Names reads;  // every input the family takes; each name is in exactly one row
  std::vector<OutputGroup> writes;
  EngineRule engine;
  // The managed tool the page offers to set up for these inputs; empty when none.
  std::string_view setup_tool = {};
  // Outputs the page renders itself for which inputs (the back end answers
  // them with the web-view text).
  Names page_inputs = {};
  Names page_outputs = {};
  // Speech transcription adds its outputs when it is available.
  bool transcribed = false;
};

const std::vector<EngineFamily>& families();

// The row that reads this exact lower-case input; null when none does.
const EngineFamily* family_of(std::string_view input);

// Whether the family of that exact name reads this input.
bool reads(std::string_view family, std::string_view input);

// The outputs transcription adds, in order.
const Names& transcription_outputs();

// Whether the page renders this pair itself (both exact lower-case names).
bool renders_in_page(std::string_view input, std::string_view output);

// The outputs the fit-to-size pass can shrink.
const Names& fit_to_size_outputs();

// Names that spell one format ("jpg", "jpeg", "jfif"), the usual one first.
const std::vector<Names>& spellings();

// The page's own groupings of formats, in the order it shows or tests them.
struct PageGroup {
  std::string_view name;
  Names formats;
};
// Staging lock, output picker columns and icons; anything else is "Other".
const std::vector<PageGroup>& page_families();
// The entry view's categories, tested in order; anything else is "unknown".
const std::vector<PageGroup>& page_categories();
// The tool families of the one-file dialog filters and the Convert Wheel.
const std::vector<PageGroup>& tool_families();

// Facts about formats that engines and screens ask, each stated once here as a
// column of the formats it holds for.
enum class Trait {
  Picture,         // the page shows it as a picture, itself or through page_copy
  PageCopyJpeg,    // WebKitGTK cannot decode it: the page shows the back end's JPEG copy
  PageCopyPng,     // ... its PNG copy (it may be transparent)
  WebVideo,        // the web view's media stack plays it as video
  WebAudio,        // ... as audio
  TextPreview,     // the page shows its text
  Subtitles,       // timed text
  Photo,           // what a camera or phone takes
  RawCamera,       // a camera's raw sensor data
  OcrOutput,       // a picture becomes it through text recognition
  TesseractReads,  // tesseract's image library reads it (compressed BMP not among them)
  TracerReads,     // the tracer decodes it itself
  HoldsPictures,   // an output that keeps every frame or page of a picture
  MayHoldFrames,   // an input that may carry several frames or pages
  Opaque,          // an output without transparency: what is see-through is laid on white
  PdfPagePicture,  // a PDF's pages become pictures of it
  Compressible,    // the same format again makes it smaller (the page's Compress)
  CopiesAsPicture, // a result the page copies to the clipboard as a picture
  LosslessPicture, // a picture output with no quality to choose
  LosslessAudio,   // an audio output with no bitrate to choose
  AudioPreview,    // a finished output the page plays as audio
  VideoPreview,    // ... as video, itself or through the back end's copy
  MarksLaidOver,   // a one-frame picture the back end decodes as the page does, so the page's marks go over it
};

struct TraitColumn {
  Trait trait;
  std::string_view name;  // the page's key
  Names formats;
};

// Every column, in the order the page module lists them.
const std::vector<TraitColumn>& trait_columns();
const Names& formats_with(Trait trait);
// Whether the exact lower-case `format` has `trait`.
bool has(std::string_view format, Trait trait);

}  // namespace registry
}  // namespace pw
