/*
 * Routes each input format to an engine family, and within that family to one conversion engine.
 * It also holds the fixed format lists used by the page and by trait checks. build_families is the
 * single table: each family lists the formats it reads, the outputs each input group may produce,
 * and a rule that picks an engine. Some rules ask EngineProbes which tools and format pairs are
 * available. families builds the table once, by_input indexes it by input name for family_of,
 * reads and renders_in_page, and tool_families copies reads lists from it.
 */
#include "converters/registry.h"

#include <algorithm>
#include <map>

#include "converters/engine.h"

namespace pw::registry {

namespace {

using E = ConversionEngine;

bool in(std::string_view name, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), name) != set.end();
}

// Both textutil checks must pass; otherwise the calling rule falls back to its own engine.
bool textutil_route(EngineProbes& probes, std::string_view input, std::string_view output) {
  // The tool is probed only after the formats said yes.
  return probes.textutil_supports(input, output) && textutil_available(probes);
}

// Checks run in order and the first match wins. OCR outputs (txt, md, docx) go to tesseract, so
// png→txt uses tesseract. svg from a tracer-readable input goes to tracer. Any crop goes to
// imagemagick even when sips could convert. Otherwise sips is used where it supports the pair,
// else imagemagick.
E image_rule(EngineProbes& probes, std::string_view input, std::string_view output, bool crop) {
  if (has(output, Trait::OcrOutput)) return E::tesseract;
  if (output == "svg" && probes.tracer_supports(input)) return E::tracer;
  if (crop) return E::imagemagick;
  if (probes.sips_supports(input, output)) return E::sips;
  return E::imagemagick;
}

// These families always use one engine; probes, formats and the crop flag are ignored.
E ffmpeg_rule(EngineProbes&, std::string_view, std::string_view, bool) { return E::ffmpeg; }
E pandoc_rule(EngineProbes&, std::string_view, std::string_view, bool) { return E::pandoc; }
E libreoffice_rule(EngineProbes&, std::string_view, std::string_view, bool) { return E::libreoffice; }
E calibre_rule(EngineProbes&, std::string_view, std::string_view, bool) { return E::calibre; }
E in_process_rule(EngineProbes&, std::string_view, std::string_view, bool) { return E::in_process; }

E text_rule(EngineProbes& probes, std::string_view input, std::string_view output, bool) {
  return textutil_route(probes, input, output) ? E::textutil : E::pandoc;
}

// Without textutil, docx→md goes to pandoc and docx→pdf to libreoffice.
E word_rule(EngineProbes& probes, std::string_view input, std::string_view output, bool) {
  if (textutil_route(probes, input, output)) return E::textutil;
  if (in(output, {"md", "txt", "rst", "tex", "epub"})) return E::pandoc;
  return E::libreoffice;
}

E doc_rule(EngineProbes& probes, std::string_view input, std::string_view output, bool) {
  return textutil_route(probes, input, output) ? E::textutil : E::libreoffice;
}

// Text-like outputs and pdf itself go to Ghostscript, as in pdf→md. Picture outputs (png, jpg,
// jpeg, tif, tiff) try qlmanage, then gs, then imagemagick, by availability. The rest, such as
// docx or pptx, go to libreoffice.
E pdf_rule(EngineProbes& probes, std::string_view, std::string_view output, bool) {
  if (in(output, {"md", "txt", "rst", "tex", "html", "pdf"})) return E::ghostscript;
  if (has(output, Trait::PdfPagePicture)) {
    if (probes.tool_available("qlmanage", "-h")) return E::qlmanage;
    if (probes.tool_available("gs", "--version")) return E::ghostscript;
    return E::imagemagick;
  }
  return E::libreoffice;
}

// Formats only calibre writes always use it. pdf uses calibre only when ebook-convert answers
// --version; otherwise pandoc handles it, as it does html and txt.
E epub_rule(EngineProbes& probes, std::string_view, std::string_view output, bool) {
  if (in(output, {"fb2", "lrf", "pdb", "mobi", "azw3"})) return E::calibre;
  if (output == "pdf" && probes.tool_available("ebook-convert", "--version")) return E::calibre;
  return E::pandoc;
}

// Returns a copy with the first match removed: the 22 names of image_out become 21 without svg.
Names without(Names list, std::string_view name) {
  list.erase(std::find(list.begin(), list.end(), name));
  return list;
}

// Each writes row pairs a group of inputs with the outputs that group may produce. page_inputs and
// page_outputs feed renders_in_page.
std::vector<EngineFamily> build_families() {
  const Names image_out = {"png", "jpg", "jpeg", "webp", "avif", "jxl", "gif", "bmp", "tiff", "tif", "ico",
                           "ppm", "tga", "psd",  "heic", "heif", "svg", "pdf", "eps", "txt",  "md",  "docx"};
  const Names audio_out = {"mp3", "wav", "flac", "aac", "ogg", "m4a", "opus", "aiff", "wma"};
  return {
      {.name = "image",
       .reads = {"png", "jpg", "jpeg", "webp", "avif", "jxl", "gif", "bmp", "tiff", "tif", "ico", "svg", "heic",
                 "heif", "jfif", "tga", "ppm", "psd", "psb", "xcf", "eps", "ps", "wmf", "raw", "cr2", "nef", "arw",
                 "dng", "cr3", "crw", "erf", "mos", "mrw", "orf", "raf", "rw2", "x3f"},
       .writes = {{{"png", "jpg", "jpeg", "webp", "gif", "bmp", "tif", "tiff"}, image_out},
                  {{"avif", "heic", "heif", "jfif", "jxl", "ico", "ppm", "tga", "psd", "psb", "svg", "eps", "ps", "wmf",
                    "xcf", "raw", "cr2", "cr3", "crw", "nef", "arw", "dng", "erf", "mos", "mrw", "orf", "raf", "rw2",
                    "x3f"},
                   without(image_out, "svg")}},
       .engine = image_rule},
      {.name = "video",
       .reads = {"mp4", "mkv", "avi", "mov", "webm", "flv", "wmv", "3gp", "3g2", "mpeg", "mpg", "m4v", "mts", "m2ts",
                 "ts", "vob", "dv", "mxf", "wtv"},
       .writes = {{{"mp4", "mkv", "mov", "avi", "webm", "wmv", "flv", "3gp", "3g2", "mpeg", "mpg", "m4v", "mts",
                    "m2ts", "ts", "vob", "mxf", "dv", "wtv"},
                   {"mp4", "mkv", "mov", "avi", "webm", "wmv", "flv", "3gp", "mpeg", "m4v", "mts",
                    "ts", "vob", "mxf", "gif", "mp3", "wav", "flac", "aac", "ogg", "m4a", "opus"}}},
       .engine = ffmpeg_rule,
       .setup_tool = "ffmpeg",
       .transcribed = true},
      {.name = "audio",
       .reads = {"mp3", "wav", "flac", "aac", "ogg", "m4a", "opus", "aiff", "wma", "ac3", "au", "caf", "oga", "weba"},
       .writes = {{audio_out, audio_out, true},
                  {{"ac3", "au", "caf", "oga", "weba"}, {"mp3", "wav", "flac", "aac", "ogg", "m4a", "opus"}, true}},
       .engine = ffmpeg_rule,
       .setup_tool = "ffmpeg",
       .transcribed = true},
      {.name = "markup",
       .reads = {"md", "markdown", "rst", "tex"},
       .writes = {{{"md", "markdown"}, {"md", "html", "pdf", "docx", "odt", "rtf", "epub", "txt", "rst", "tex"}},
                  {{"rst"}, {"rst", "html", "pdf", "docx", "odt", "rtf", "md", "txt", "tex"}},
                  {{"tex"}, {"tex", "html", "pdf", "docx", "odt", "rtf", "md", "txt"}}},
       .engine = pandoc_rule,
       .setup_tool = "pandoc",
       .page_inputs = {"md", "markdown"},
       .page_outputs = {"pdf"}},
      {.name = "text",
       .reads = {"txt", "rtf", "html"},
       .writes = {{{"html"}, {"html", "pdf", "docx", "odt", "rtf", "md", "txt", "epub", "rst", "tex"}},
                  {{"txt"}, {"txt", "html", "pdf", "docx", "odt", "rtf", "md", "rst", "tex"}},
                  {{"rtf"}, {"rtf", "html", "pdf", "docx", "odt", "md", "txt", "rst", "tex"}}},
       .engine = text_rule,
       .page_inputs = {"txt", "html"},
       .page_outputs = {"pdf"}},
      {.name = "word",
       .reads = {"docx", "odt"},
       .writes = {{{"docx"}, {"docx", "html", "pdf", "odt", "rtf", "md", "txt", "epub", "doc"}},
                  {{"odt"}, {"odt", "html", "pdf", "docx", "rtf", "md", "txt", "doc"}}},
       .engine = word_rule},
      {.name = "doc",
       .reads = {"doc"},
       .writes = {{{"doc"}, {"docx", "odt", "pdf", "html", "txt", "rtf"}}},
       .engine = doc_rule},
      {.name = "office",
       .reads = {"dot", "docm", "dotx", "xlsx", "xlsm", "xlsb", "xls", "csv", "tsv", "ods", "pptx", "pptm", "ppsx",
                 "potx", "ppt", "pps", "pot", "odp", "otp", "pages"},
       .writes = {{{"docm"}, {"docx", "odt", "pdf", "html", "txt"}},
                  {{"dot", "dotx"}, {"docx", "odt", "pdf", "doc"}},
                  {{"pages"}, {"pdf", "docx", "odt", "doc", "rtf", "txt", "html"}},
                  {{"xlsx"}, {"xlsx", "csv", "ods", "tsv", "pdf", "xls", "json", "html"}},
                  {{"xls", "xlsb", "xlsm"}, {"xlsx", "csv", "ods", "tsv", "pdf", "json", "html"}},
                  {{"ods"}, {"ods", "xlsx", "csv", "tsv", "pdf", "xls", "json", "html"}},
                  {{"csv"}, {"csv", "xlsx", "ods", "tsv", "xls", "json", "html"}},
                  {{"tsv"}, {"tsv", "xlsx", "csv", "ods", "xls", "json", "html"}},
                  {{"pptx"}, {"odp", "pdf", "ppt"}},
                  {{"ppt", "pptm"}, {"pptx", "odp", "pdf"}},
                  {{"odp"}, {"pptx", "pdf", "ppt"}},
                  {{"pps", "pot", "ppsx", "potx", "otp"}, {"pptx", "odp", "pdf", "ppt"}}},
       .engine = libreoffice_rule,
       .setup_tool = "soffice"},
      {.name = "pdf",
       .reads = {"pdf"},
       .writes = {{{"pdf"},
                   {"pdf", "docx", "odt", "pptx", "txt", "md", "rst", "tex", "rtf", "png", "jpg", "jpeg", "tiff", "tif",
                    "doc", "html", "docm", "dot", "dotx"}}},
       .engine = pdf_rule},
      {.name = "epub",
       .reads = {"epub"},
       .writes = {{{"epub"}, {"mobi", "azw3", "fb2", "pdf", "html", "txt", "lrf", "pdb"}}},
       .engine = epub_rule,
       .setup_tool = "pandoc"},
      {.name = "ebook",
       .reads = {"mobi", "azw", "azw3", "azw4", "fb2", "lit", "pdb", "pml", "prc", "lrf", "snb", "tcr", "rb", "cbz",
                 "cbr", "cbc", "txtz", "htmlz"},
       .writes = {{{"mobi"}, {"epub", "azw3", "pdf", "html", "txt", "lrf", "pdb"}},
                  {{"azw3"}, {"epub", "mobi", "pdf", "html", "txt", "lrf", "pdb"}},
                  {{"azw", "azw4"}, {"epub", "mobi", "pdf", "azw3"}},
                  {{"fb2"}, {"epub", "mobi", "pdf", "lrf", "pdb"}},
                  {{"cbz", "cbr", "cbc"}, {"pdf", "epub", "mobi", "azw3"}},
                  {{"lit", "lrf", "pdb", "pml", "prc", "rb", "snb", "tcr", "txtz", "htmlz"}, {"epub", "mobi", "pdf"}}},
       .engine = calibre_rule,
       .setup_tool = "ebook-convert"},
      {.name = "archive",
       .reads = {"zip", "tar", "gz", "gzip", "bz2"},
       .writes = {{{"zip"}, {"tar", "gz"}},
                  {{"tar"}, {"zip", "gz"}},
                  {{"gz", "gzip"}, {"tar", "zip"}},
                  {{"bz2"}, {"tar", "zip", "gz"}}},
       .engine = in_process_rule},
      {.name = "embroidery", .reads = {"dst"}, .writes = {{{"dst"}, {"svg", "png"}}}, .engine = in_process_rule},
  };
}

// Built on first use from families(). std::less<> lets a string_view find without building a key,
// and emplace keeps the first family when two read the same name. The pointers stay valid because
// the static table is never changed after it is built.
const std::map<std::string_view, const EngineFamily*, std::less<>>& by_input() {
  static const auto map = [] {
    std::map<std::string_view, const EngineFamily*, std::less<>> m;
    for (const auto& f : families())
      for (auto name : f.reads) m.emplace(name, &f);
    return m;
  }();
  return map;
}

bool contains(const Names& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

const std::vector<EngineFamily>& families() {
  // Built on the first call; a function-local static is initialised once, even with concurrent
  // callers.
  static const auto rows = build_families();
  return rows;
}

// Returns nullptr for formats no family reads, such as "7z", which the page lists show but nothing
// converts.
const EngineFamily* family_of(std::string_view input) {
  auto it = by_input().find(input);
  return it == by_input().end() ? nullptr : it->second;
}

// reads("image", "png") is true; reads("text", "md") is false because md belongs to markup.
bool reads(std::string_view family, std::string_view input) {
  const auto* f = family_of(input);
  return f && f->name == family;
}

const Names& transcription_outputs() {
  static const Names list = {"txt", "srt", "vtt", "docx"};
  return list;
}

// The input's own family must list it as a page input and the output as a page output: md→pdf and
// txt→pdf pass, while rst→pdf and html→docx do not.
bool renders_in_page(std::string_view input, std::string_view output) {
  const auto* f = family_of(input);
  return f && contains(f->page_inputs, input) && contains(f->page_outputs, output);
}

const Names& fit_to_size_outputs() {
  static const Names list = {"jpg", "jpeg", "webp", "heic", "heif"};
  return list;
}

const std::vector<Names>& spellings() {
  // Each group holds names one format goes by, such as jpg, jpeg and jfif.
  static const std::vector<Names> groups = {{"jpg", "jpeg", "jfif"}, {"tif", "tiff"}, {"heic", "heif"}, {"mpeg", "mpg"}};
  return groups;
}

namespace {

// Copy of the named family's reads list, or an empty list for an unknown name.
Names reads_of(std::string_view family) {
  for (const auto& f : families())
    if (f.name == family) return f.reads;
  return {};
}

}  // namespace

const std::vector<PageGroup>& page_families() {
  // Display grouping with capitalised labels, kept apart from the family table; it includes 7z and
  // rar, which no family reads.
  static const std::vector<PageGroup> groups = {
      {"Archive", {"zip", "tar", "gz", "bz2", "7z", "rar"}},
      {"Audio", {"mp3", "wav", "flac", "aac", "ogg", "oga", "opus", "m4a", "wma", "ac3", "aiff", "au", "caf", "weba"}},
      {"Document",
       {"pdf", "docx", "doc", "txt", "html", "md", "odt", "rtf", "rst", "tex", "docm", "dot", "dotx", "pages", "srt",
        "vtt"}},
      {"Ebook",
       {"epub", "mobi", "azw3", "fb2", "pdb", "lrf", "azw", "azw4", "prc", "htmlz", "snb", "txtz", "cbz", "cbr",
        "cbc"}},
      {"Embroidery", {"dst"}},
      {"Image", {"png", "jpg", "jpeg", "webp", "gif", "avif", "bmp", "tiff", "tif", "ico", "svg", "heic", "heif", "jxl",
                 "psd", "cr2", "cr3", "nef", "arw", "dng", "orf", "raf", "rw2", "raw", "eps", "tga", "ppm", "xcf"}},
      {"Presentation", {"pptx", "ppt", "odp", "otp", "pptm", "pps", "ppsx", "pot", "potx"}},
      {"Spreadsheet", {"xlsx", "xls", "csv", "ods", "tsv", "xlsb", "xlsm"}},
      {"Video", {"mp4", "mkv", "mov", "avi", "webm", "wmv", "flv", "3gp", "mpeg", "m4v", "mts", "vob", "mxf", "ts"}},
  };
  return groups;
}

const std::vector<PageGroup>& page_categories() {
  // Another separate list with lower-case keys; "tgz" and "xz" appear only here.
  static const std::vector<PageGroup> groups = {
      {"image", {"png", "jpg", "jpeg", "webp", "gif", "bmp", "svg", "avif", "ico", "tiff", "tif", "heic", "heif", "jxl",
                 "psd", "raw", "cr2", "nef", "arw", "dng", "orf", "rw2"}},
      {"audio", {"mp3", "wav", "flac", "aac", "ogg", "oga", "opus", "m4a", "aiff", "au", "wma", "weba", "caf", "ac3"}},
      {"video", {"mp4", "mkv", "mov", "webm", "avi", "flv", "wmv", "mts", "m2ts", "ts", "mpg", "mpeg", "m4v", "3gp",
                 "3g2", "mxf", "vob", "dv", "wtv"}},
      {"spreadsheet", {"xls", "xlsx", "ods", "csv", "tsv"}},
      {"presentation", {"ppt", "pptx", "odp", "otp"}},
      {"archive", {"zip", "tar", "gz", "tgz", "bz2", "xz", "7z", "rar"}},
      {"ebook", {"epub", "mobi", "azw", "azw3", "fb2", "lit", "pdb", "lrf", "cbz", "cbr", "cbc"}},
      {"document", {"pdf", "doc", "docx", "odt", "rtf", "txt", "md", "markdown", "html", "tex", "rst"}},
  };
  return groups;
}

const std::vector<PageGroup>& tool_families() {
  // The first four entries copy the family table's reads on the first call, so a read format added
  // there shows up here too.
  static const std::vector<PageGroup> groups = {
      {"image", reads_of("image")},
      {"video", reads_of("video")},
      {"audio", reads_of("audio")},
      {"pdf", reads_of("pdf")},
      // The document tools take the word-processor formats, not "markdown" nor the office ones.
      {"doc", {"docx", "doc", "odt", "rtf", "md", "txt", "html", "rst", "tex"}},
  };
  return groups;
}

const std::vector<TraitColumn>& trait_columns() {
  using T = Trait;
  // Pairs each trait with its camelCase name and the formats that carry it; formats_with and has
  // search this list.
  static const std::vector<TraitColumn> columns = {
      {T::Picture, "picture",
       {"png", "jpg", "jpeg", "jfif", "webp", "gif", "avif", "bmp", "svg", "ico", "heic", "heif", "tiff", "tif"}},
      {T::PageCopyJpeg, "pageCopyJpeg", {"heic", "heif"}},
      {T::PageCopyPng, "pageCopyPng", {"tif", "tiff"}},
      {T::WebVideo, "webVideo", {"mp4", "webm", "mov", "ogg", "ogv", "m4v", "3gp"}},
      {T::WebAudio, "webAudio", {"mp3", "m4a", "mp4", "aac", "wav", "aiff", "aif", "caf"}},
      {T::TextPreview, "textPreview", {"md", "markdown", "html", "txt", "srt", "vtt"}},
      {T::Subtitles, "subtitles", {"srt", "vtt"}},
      {T::Photo, "photo", {"jpg", "jpeg", "png", "heic", "heif", "webp"}},
      {T::RawCamera, "rawCamera",
       {"raw", "cr2", "nef", "arw", "dng", "cr3", "crw", "erf", "mos", "mrw", "orf", "raf", "rw2", "x3f"}},
      {T::OcrOutput, "ocrOutput", {"txt", "md", "docx"}},
      {T::TesseractReads, "tesseractReads", {"png", "jpg", "jpeg", "jfif", "gif", "webp", "tif", "tiff", "ppm"}},
      {T::TracerReads, "tracerReads", {"png", "jpg", "jpeg", "webp", "bmp", "gif", "tif", "tiff"}},
      {T::HoldsPictures, "holdsPictures", {"gif", "webp", "tif", "tiff", "pdf"}},
      {T::MayHoldFrames, "mayHoldFrames", {"gif", "webp", "tif", "tiff", "heic", "heif"}},
      {T::Opaque, "opaque", {"jpg", "jpeg", "bmp", "pdf"}},
      {T::PdfPagePicture, "pdfPagePicture", {"png", "jpg", "jpeg", "tif", "tiff"}},
      {T::Compressible, "compressible", {"pdf", "jpg", "jpeg", "png", "webp", "avif", "mp4", "mov", "mkv", "webm"}},
      {T::CopiesAsPicture, "copiesAsPicture", {"jpg", "jpeg", "png", "webp", "avif", "bmp", "heic", "heif", "tiff", "tif"}},
      {T::LosslessPicture, "losslessPicture", {"bmp", "tiff", "tif"}},
      {T::LosslessAudio, "losslessAudio", {"wav", "flac", "aiff"}},
      {T::AudioPreview, "audioPreview", {"mp3", "wav", "flac", "aac", "ogg", "opus", "m4a", "oga", "weba"}},
      {T::VideoPreview, "videoPreview", {"mp4", "webm", "mov", "mkv", "avi", "3gp", "3g2", "m4v"}},
      {T::MarksLaidOver, "marksLaidOver", {"jpg", "jpeg", "jfif", "png", "bmp"}},
  };
  return columns;
}

// Linear search; a trait with no column gets a shared empty list, so has returns false for it.
const Names& formats_with(Trait trait) {
  static const Names none;
  for (const auto& c : trait_columns())
    if (c.trait == trait) return c.formats;
  return none;
}

// has("docx", Trait::OcrOutput) and has("pdf", Trait::Opaque) are both true.
bool has(std::string_view format, Trait trait) { return contains(formats_with(trait), format); }

}  // namespace pw::registry
