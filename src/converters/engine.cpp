#include "converters/engine.h"

#include <algorithm>
#include <initializer_list>

#include "converters/formats.h"

namespace pw {

namespace {

using E = ConversionEngine;

bool in(std::string_view name, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), name) != set.end();
}

bool textutil_route(EngineProbes& probes, std::string_view input, std::string_view output) {
  // The tool is probed only after the formats said yes.
  return probes.textutil_supports(input, output) && textutil_available(probes);
}

E image_rule(EngineProbes& probes, std::string_view input, std::string_view output, bool crop) {
  if (in(output, {"md", "txt", "docx"})) return E::tesseract;
  if (output == "svg" && probes.tracer_supports(input)) return E::tracer;
  if (crop) return E::imagemagick;
  if (probes.sips_supports(input, output)) return E::sips;
  return E::imagemagick;
}

E pdf_rule(EngineProbes& probes, std::string_view output) {
  if (in(output, {"md", "txt", "rst", "tex", "html", "pdf"})) return E::ghostscript;
  if (in(output, {"png", "jpg", "jpeg", "tif", "tiff"})) {
    if (probes.tool_available("qlmanage", "-h")) return E::qlmanage;
    if (probes.tool_available("gs", "--version")) return E::ghostscript;
    return E::imagemagick;
  }
  return E::libreoffice;
}

}  // namespace

bool textutil_available(EngineProbes& probes) { return probes.tool_available("textutil", "-h"); }

ConversionEngine choose_engine(EngineProbes& probes, std::string_view input, std::string_view output, bool crop) {
  const auto& offered = output_slice(input);
  if (std::find(offered.begin(), offered.end(), "mp3") != offered.end() && in(output, {"docx", "txt", "srt", "vtt"}))
    return E::transcribe;

  if (in(input, {"png", "jpg", "jpeg", "jfif", "jxl", "bmp", "gif",  "ico",  "svg",  "tga",  "tif", "tiff", "ppm",
                 "psd", "psb", "eps",  "ps",   "wmf", "xcf", "webp", "avif", "heic", "heif", "raw", "cr2",  "cr3",
                 "crw", "nef", "arw",  "dng",  "erf", "mos", "mrw",  "orf",  "raf",  "rw2",  "x3f"}))
    return image_rule(probes, input, output, crop);

  if (in(input, {"mp4", "mkv", "avi", "mov",  "webm", "3gp", "3g2", "flv",  "wmv",  "mts",  "m2ts",
                 "ts",  "vob", "mpg", "mpeg", "m4v",  "mxf", "wtv", "dv",   "mp3",  "wav",  "aac",
                 "ogg", "oga", "m4a", "wma",  "ac3",  "caf", "au",  "flac", "opus", "aiff", "weba"}))
    return E::ffmpeg;

  if (in(input, {"md", "markdown", "rst", "tex"})) return E::pandoc;

  if (in(input, {"txt", "rtf", "html"})) return textutil_route(probes, input, output) ? E::textutil : E::pandoc;

  if (in(input, {"docx", "odt"})) {
    if (textutil_route(probes, input, output)) return E::textutil;
    if (in(output, {"md", "txt", "rst", "tex", "epub"})) return E::pandoc;
    return E::libreoffice;
  }

  if (input == "doc") return textutil_route(probes, input, output) ? E::textutil : E::libreoffice;

  if (in(input, {"dot", "docm", "dotx", "xlsx", "xlsm", "xlsb", "xls", "csv", "tsv", "ods", "pptx", "pptm", "ppsx",
                 "potx", "ppt", "pps", "pot", "odp", "pages"}))
    return E::libreoffice;

  if (input == "pdf") return pdf_rule(probes, output);

  if (input == "epub") {
    if (in(output, {"fb2", "lrf", "pdb", "mobi", "azw3"})) return E::calibre;
    if (output == "pdf" && probes.tool_available("ebook-convert", "--version")) return E::calibre;
    return E::pandoc;
  }

  if (in(input, {"mobi", "azw", "azw3", "azw4", "fb2", "lit", "pdb", "pml", "prc", "lrf", "snb", "tcr", "rb", "cbz",
                 "cbr", "cbc", "txtz", "htmlz"}))
    return E::calibre;

  return E::in_process;
}

}  // namespace pw
