// Engine choice, with the tools and capability tests faked.
#include "converters/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace pw {
namespace {

using E = ConversionEngine;

// The transparent std::less<> comparator lets a string_view be looked up without first building a
// std::string.
bool in(const std::set<std::string, std::less<>>& s, std::string_view v) { return s.find(v) != s.end(); }

// Tools present as the test says; capability tests as their converters answer.
class FakeProbes : public EngineProbes {
 public:
  // Only names in this set are reported as installed, and every other tool counts as absent.
  std::set<std::string, std::less<>> tools;
  std::vector<std::string> calls;  // every probe, in order

  // Logs "tool version_arg", for example "qlmanage -h" or "gs --version", so the tests can check
  // which probe commands ran and in what order. The answer ignores version_arg.
  bool tool_available(std::string_view tool, std::string_view version_arg) override {
    calls.push_back(std::string(tool) + " " + std::string(version_arg));
    return in(tools, tool);
  }
  // Answers yes only when the input is in the read set and the output is in the write set. So heic
  // to jpg passes, while psd to anything and png to ico fail.
  bool sips_supports(std::string_view input, std::string_view output) override {
    calls.push_back("sips_supports");
    static const std::set<std::string, std::less<>> reads = {
        "png", "jpg", "jpeg", "tif", "tiff", "gif", "bmp", "heic", "heif", "jfif", "webp", "avif", "raw",
        "cr2", "cr3", "crw",  "nef", "arw",  "dng", "erf", "mos",  "mrw",  "orf",  "raf",  "rw2",  "x3f"};
    static const std::set<std::string, std::less<>> writes = {"png", "jpg",  "jpeg", "tif",  "tiff", "gif", "bmp",
                                                              "pdf", "heic", "heif", "icns", "avif", "webp"};
    return in(reads, input) && in(writes, output);
  }
  // Accepts raster inputs only. heic and psd fail, which is why png to svg goes to the tracer
  // while heic and psd to svg go to imagemagick.
  bool tracer_supports(std::string_view input) override {
    calls.push_back("tracer_supports");
    return in({"png", "jpg", "jpeg", "webp", "bmp", "gif", "tif", "tiff"}, input);
  }
  // Both formats must be in the set and must differ. So txt to docx passes, while txt to pdf and
  // docx to docx fail.
  bool textutil_supports(std::string_view input, std::string_view output) override {
    calls.push_back("textutil_supports");
    static const std::set<std::string, std::less<>> set = {"txt", "rtf",  "rtfd",   "doc",       "docx",
                                                           "odt", "html", "wordml", "webarchive"};
    return input != output && in(set, input) && in(set, output);
  }
};

// Holds one table row: the conversion, whether cropping is asked for, which tools are present and
// the engine expected.
struct EngineCase {
  const char* input;
  const char* output;
  bool crop;
  std::set<std::string, std::less<>> tools;
  E engine;
};

// kNone means no tool is found, and kAll makes all four named tools present.
const std::set<std::string, std::less<>> kNone = {};
const std::set<std::string, std::less<>> kAll = {"qlmanage", "gs", "ebook-convert", "textutil"};

// The rows show several rules. Text, docx, srt and vtt outputs from audio or video go to
// transcription whatever tools exist. Cropping moves heic to jpg from sips to imagemagick but
// leaves png to svg with the tracer. txt to docx needs both textutil's format answer and the tool,
// and otherwise falls to pandoc. pdf to png tries qlmanage, then gs, then imagemagick. Inputs are
// matched byte for byte, so "PNG" ends in_process.
TEST(ChooseEngine, Table) {
  const EngineCase cases[] = {
      // transcription first
      {"mov", "txt", false, kNone, E::transcribe},
      {"mov", "docx", false, kNone, E::transcribe},
      {"mp3", "srt", false, kNone, E::transcribe},
      {"weba", "vtt", false, kNone, E::transcribe},
      {"mov", "mp4", false, kNone, E::ffmpeg},
      {"mp4", "gif", false, kNone, E::ffmpeg},
      {"wav", "mp3", false, kNone, E::ffmpeg},
      {"dv", "mp3", false, kNone, E::ffmpeg},
      // images
      {"heic", "jpg", false, kNone, E::sips},
      {"heic", "jpg", true, kNone, E::imagemagick},
      {"png", "svg", false, kNone, E::tracer},
      {"png", "svg", true, kNone, E::tracer},
      {"psd", "svg", false, kNone, E::imagemagick},
      {"heic", "svg", false, kNone, E::imagemagick},
      {"jpg", "docx", false, kNone, E::tesseract},
      {"png", "txt", true, kNone, E::tesseract},
      {"webp", "md", false, kNone, E::tesseract},
      {"png", "webp", false, kNone, E::sips},
      {"png", "ico", false, kNone, E::imagemagick},
      {"cr3", "png", false, kNone, E::sips},
      {"svg", "png", false, kNone, E::imagemagick},
      {"png", "pdf", false, kNone, E::sips},
      {"eps", "pdf", false, kNone, E::imagemagick},
      // documents
      {"md", "pdf", false, kAll, E::pandoc},
      {"markdown", "html", false, kNone, E::pandoc},
      {"txt", "docx", false, kNone, E::pandoc},
      {"txt", "docx", false, kAll, E::textutil},
      {"txt", "pdf", false, kAll, E::pandoc},
      {"html", "rtf", false, kAll, E::textutil},
      {"docx", "md", false, kNone, E::pandoc},
      {"docx", "epub", false, kNone, E::pandoc},
      {"docx", "pdf", false, kNone, E::libreoffice},
      {"docx", "odt", false, kNone, E::libreoffice},
      {"docx", "odt", false, kAll, E::textutil},
      {"odt", "txt", false, kAll, E::textutil},
      {"doc", "docx", false, kAll, E::textutil},
      {"doc", "docx", false, kNone, E::libreoffice},
      {"doc", "pdf", false, kAll, E::libreoffice},
      {"xlsx", "csv", false, kAll, E::libreoffice},
      {"pages", "pdf", false, kNone, E::libreoffice},
      {"pptx", "pdf", false, kNone, E::libreoffice},
      // PDF
      {"pdf", "png", false, kAll, E::qlmanage},
      {"pdf", "png", false, {"gs"}, E::ghostscript},
      {"pdf", "jpg", false, kNone, E::imagemagick},
      {"pdf", "tiff", false, {"qlmanage"}, E::qlmanage},
      {"pdf", "docx", false, kAll, E::libreoffice},
      {"pdf", "html", false, kNone, E::ghostscript},
      {"pdf", "pdf", false, kNone, E::ghostscript},
      {"pdf", "txt", false, kNone, E::ghostscript},
      // e-books
      {"epub", "pdf", false, kNone, E::pandoc},
      {"epub", "pdf", false, {"ebook-convert"}, E::calibre},
      {"epub", "mobi", false, kNone, E::calibre},
      {"epub", "html", false, kAll, E::pandoc},
      {"mobi", "epub", false, kNone, E::calibre},
      {"cbr", "pdf", false, kNone, E::calibre},
      // everything else in process
      {"zip", "tar", false, kNone, E::in_process},
      {"dst", "png", false, kNone, E::in_process},
      {"rar", "zip", false, kNone, E::in_process},
      {"7z", "zip", false, kNone, E::in_process},
      {"unknown", "png", false, kAll, E::in_process},
      {"PNG", "jpg", false, kNone, E::in_process},  // compared byte for byte
  };
  // The trace label reads, for example, "heic -> jpg crop tools:0".
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " -> " + c.output + (c.crop ? " crop" : "") +
                 " tools:" + std::to_string(c.tools.size()));
    // Each row gets fresh probes, so neither the tool set nor the call log carries over between
    // rows.
    FakeProbes probes;
    probes.tools = c.tools;
    // Comparing engine_name strings makes a mismatch print as readable names.
    EXPECT_EQ(engine_name(choose_engine(probes, c.input, c.output, c.crop)), engine_name(c.engine));
  }
}

using Calls = std::vector<std::string>;

// Runs choose_engine once on fresh probes, throws away the chosen engine and returns the probe
// log.
Calls calls_for(std::string_view in, std::string_view out, bool crop, std::set<std::string, std::less<>> tools) {
  FakeProbes probes;
  probes.tools = std::move(tools);
  (void)choose_engine(probes, in, out, crop);
  return probes.calls;
}

// pdf to png asks for qlmanage first and asks for gs only when qlmanage is missing. Pairs that are
// settled without a tool probe nothing: pdf to docx, epub to mobi or html, transcription, images
// to text and archives. epub to pdf asks only for ebook-convert.
TEST(ChooseEngine, ProbesOnlyWhereNeededAndInOrder) {
  EXPECT_EQ(calls_for("pdf", "png", false, kNone), (Calls{"qlmanage -h", "gs --version"}));
  EXPECT_EQ(calls_for("pdf", "png", false, kAll), (Calls{"qlmanage -h"}));
  EXPECT_EQ(calls_for("pdf", "docx", false, kAll), Calls{});
  EXPECT_EQ(calls_for("epub", "pdf", false, kNone), (Calls{"ebook-convert --version"}));
  EXPECT_EQ(calls_for("epub", "mobi", false, kNone), Calls{});
  EXPECT_EQ(calls_for("epub", "html", false, kNone), Calls{});
  // textutil is looked for only after the formats said yes
  EXPECT_EQ(calls_for("txt", "pdf", false, kAll), (Calls{"textutil_supports"}));
  // The format check says yes, so the tool itself is then looked for.
  EXPECT_EQ(calls_for("txt", "docx", false, kAll), (Calls{"textutil_supports", "textutil -h"}));
  // md is not even offered to textutil_supports, so this choice needs no probe at all.
  EXPECT_EQ(calls_for("md", "docx", false, kAll), Calls{});
  // images: tracer only for SVG, sips only without crop
  EXPECT_EQ(calls_for("png", "svg", true, kNone), (Calls{"tracer_supports"}));
  // With cropping, sips_supports is never consulted.
  EXPECT_EQ(calls_for("heic", "jpg", true, kNone), Calls{});
  // Without cropping, sips is asked about the format pair and no tool probe follows.
  EXPECT_EQ(calls_for("heic", "jpg", false, kNone), (Calls{"sips_supports"}));
  EXPECT_EQ(calls_for("jpg", "docx", false, kAll), Calls{});
  EXPECT_EQ(calls_for("mov", "txt", false, kAll), Calls{});
  EXPECT_EQ(calls_for("zip", "tar", false, kAll), Calls{});
}

// Each call asks the probe again, so two calls log "textutil -h" twice and nothing is cached.
TEST(ChooseEngine, TextutilAvailable) {
  FakeProbes probes;
  EXPECT_FALSE(textutil_available(probes));
  probes.tools = {"textutil"};
  EXPECT_TRUE(textutil_available(probes));
  EXPECT_EQ(probes.calls, (Calls{"textutil -h", "textutil -h"}));
}

// Every format that has an output list gets an engine other than in_process,
// except the in-process inputs themselves.
TEST(ChooseEngine, EveryListedInputHasItsRow) {
  // Each of these inputs, converted to "pdf" with no tools present, must be routed to a real
  // engine.
  const char* inputs[] = {"png",  "heic",  "x3f", "mp4",  "wtv", "mp3",  "weba", "md",   "txt",   "docx", "doc",
                          "dotx", "pages", "pdf", "xlsb", "tsv", "potx", "epub", "azw4", "htmlz", "cbc"};
  for (const char* i : inputs) {
    FakeProbes probes;
    // Streaming i names the input that failed.
    EXPECT_NE(choose_engine(probes, i, "pdf", false), E::in_process) << i;
  }
}

}  // namespace
}  // namespace pw
