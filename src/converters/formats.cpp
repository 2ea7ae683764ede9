#include "converters/formats.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <mutex>

#include "converters/pathtext.h"

namespace pw {

namespace {

using List = std::vector<std::string>;

// The order of each list is what the user sees.
std::map<std::string, List, std::less<>> build_table() {
  std::map<std::string, List, std::less<>> t;
  auto share = [&](std::initializer_list<const char*> inputs, const List& outputs) {
    for (const char* in : inputs) t[in] = outputs;
  };

  const List image = {"png", "jpg", "jpeg", "webp", "avif", "jxl", "gif", "bmp", "tiff", "tif", "ico",
                      "ppm", "tga", "psd",  "heic", "heif", "svg", "pdf", "eps", "txt",  "md",  "docx"};
  List image_no_svg = image;
  image_no_svg.erase(std::find(image_no_svg.begin(), image_no_svg.end(), "svg"));
  share({"png", "jpg", "jpeg", "webp", "gif", "bmp", "tif", "tiff"}, image);
  share({"avif", "heic", "heif", "jfif", "jxl", "ico", "ppm", "tga", "psd", "psb", "svg", "eps", "ps",  "wmf", "xcf",
         "raw",  "cr2",  "cr3",  "crw",  "nef", "arw", "dng", "erf", "mos", "mrw", "orf", "raf", "rw2", "x3f"},
        image_no_svg);

  share({"mp4", "mkv", "mov", "avi", "webm", "wmv", "flv", "3gp", "3g2", "mpeg", "mpg", "m4v", "mts", "m2ts", "ts",
         "vob", "mxf", "dv", "wtv"},
        {"mp4", "mkv", "mov", "avi", "webm", "wmv", "flv",  "3gp", "mpeg", "m4v", "mts",
         "ts",  "vob", "mxf", "gif", "mp3",  "wav", "flac", "aac", "ogg",  "m4a", "opus"});

  // Audio: the input itself first, then the others in the fixed order.
  const List audio = {"mp3", "wav", "flac", "aac", "ogg", "m4a", "opus", "aiff", "wma"};
  for (const auto& in : audio) {
    List l = {in};
    for (const auto& o : audio)
      if (o != in) l.push_back(o);
    t[in] = l;
  }
  const List audio_short = {"mp3", "wav", "flac", "aac", "ogg", "m4a", "opus"};
  for (const char* in : {"ac3", "au", "caf", "oga", "weba"}) {
    List l = {in};
    l.insert(l.end(), audio_short.begin(), audio_short.end());
    t[in] = l;
  }

  share({"md", "markdown"}, {"md", "html", "pdf", "docx", "odt", "rtf", "epub", "txt", "rst", "tex"});
  t["html"] = {"html", "pdf", "docx", "odt", "rtf", "md", "txt", "epub", "rst", "tex"};
  t["txt"] = {"txt", "html", "pdf", "docx", "odt", "rtf", "md", "rst", "tex"};
  t["rtf"] = {"rtf", "html", "pdf", "docx", "odt", "md", "txt", "rst", "tex"};
  t["rst"] = {"rst", "html", "pdf", "docx", "odt", "rtf", "md", "txt", "tex"};
  t["tex"] = {"tex", "html", "pdf", "docx", "odt", "rtf", "md", "txt"};
  t["docx"] = {"docx", "html", "pdf", "odt", "rtf", "md", "txt", "epub", "doc"};
  t["odt"] = {"odt", "html", "pdf", "docx", "rtf", "md", "txt", "doc"};
  t["doc"] = {"docx", "odt", "pdf", "html", "txt", "rtf"};
  t["docm"] = {"docx", "odt", "pdf", "html", "txt"};
  share({"dot", "dotx"}, {"docx", "odt", "pdf", "doc"});
  t["pages"] = {"pdf", "docx", "odt", "doc", "rtf", "txt", "html"};
  t["pdf"] = {"pdf", "docx", "odt",  "pptx", "txt", "md",   "rst",  "tex", "rtf", "png",
              "jpg", "jpeg", "tiff", "tif",  "doc", "html", "docm", "dot", "dotx"};

  t["xlsx"] = {"xlsx", "csv", "ods", "tsv", "pdf", "xls", "json", "html"};
  share({"xls", "xlsb", "xlsm"}, {"xlsx", "csv", "ods", "tsv", "pdf", "json", "html"});
  t["ods"] = {"ods", "xlsx", "csv", "tsv", "pdf", "xls", "json", "html"};
  t["csv"] = {"csv", "xlsx", "ods", "tsv", "xls", "json", "html"};
  t["tsv"] = {"tsv", "xlsx", "csv", "ods", "xls", "json", "html"};

  t["pptx"] = {"odp", "pdf", "ppt"};
  share({"ppt", "pptm"}, {"pptx", "odp", "pdf"});
  t["odp"] = {"pptx", "pdf", "ppt"};
  share({"pps", "pot", "ppsx", "potx"}, {"pptx", "odp", "pdf", "ppt"});

  t["epub"] = {"mobi", "azw3", "fb2", "pdf", "html", "txt", "lrf", "pdb"};
  t["mobi"] = {"epub", "azw3", "pdf", "html", "txt", "lrf", "pdb"};
  t["azw3"] = {"epub", "mobi", "pdf", "html", "txt", "lrf", "pdb"};
  share({"azw", "azw4"}, {"epub", "mobi", "pdf", "azw3"});
  t["fb2"] = {"epub", "mobi", "pdf", "lrf", "pdb"};
  share({"cbz", "cbr", "cbc"}, {"pdf", "epub", "mobi", "azw3"});
  share({"lit", "lrf", "pdb", "pml", "prc", "rb", "snb", "tcr", "txtz", "htmlz"}, {"epub", "mobi", "pdf"});

  t["zip"] = {"tar", "gz"};
  t["tar"] = {"zip", "gz"};
  share({"gz", "gzip"}, {"tar", "zip"});
  t["bz2"] = {"tar", "zip", "gz"};
  t["dst"] = {"svg", "png"};
  return t;
}

class Unavailable : public TranscriptionAvailability {
 public:
  bool available() override { return false; }
};

std::mutex source_mutex;
std::shared_ptr<TranscriptionAvailability>& source_slot() {
  static std::shared_ptr<TranscriptionAvailability> slot = std::make_shared<Unavailable>();
  return slot;
}

const std::map<std::string, List, std::less<>>& table() {
  static const auto t = build_table();
  return t;
}

}  // namespace

const std::vector<std::string>& output_slice(std::string_view format) {
  static const List empty;
  auto it = table().find(format);
  return it == table().end() ? empty : it->second;
}

std::vector<std::string> input_formats() {
  std::vector<std::string> out;
  for (const auto& [name, outputs] : table()) out.push_back(name);
  return out;
}

void set_transcription_availability(std::shared_ptr<TranscriptionAvailability> source) {
  std::lock_guard lock(source_mutex);
  source_slot() = source ? std::move(source) : std::make_shared<Unavailable>();
}

std::shared_ptr<TranscriptionAvailability> transcription_availability() {
  std::lock_guard lock(source_mutex);
  return source_slot();
}

std::vector<std::string> output_formats(std::string_view input_format, TranscriptionAvailability& transcription) {
  std::vector<std::string> list = output_slice(unicode_lower(input_format));
  if (std::find(list.begin(), list.end(), "mp3") != list.end() && transcription.available())
    list.insert(list.end(), {"txt", "srt", "vtt", "docx"});
  return list;
}

std::vector<std::string> output_formats(std::string_view input_format) {
  // Taken out of the lock: the first answer may take a while.
  auto source = transcription_availability();
  return output_formats(input_format, *source);
}

}  // namespace pw
