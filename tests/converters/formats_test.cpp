// The output lists and get_output_formats.
#include "converters/formats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace pw {
namespace {

using List = std::vector<std::string>;

// Counts each available() call in asked, so tests can show whether output_formats consulted
// transcription at all.
class FakeTranscription : public TranscriptionAvailability {
 public:
  explicit FakeTranscription(bool on) : on_(on) {}
  bool available() override {
    ++asked;
    return on_;
  }
  std::atomic<int> asked{0};

 private:
  bool on_;
};

// The full 22-entry list for png, jpg and tiff inputs. psd's list is this list without "svg".
const List kImage = {"png", "jpg", "jpeg", "webp", "avif", "jxl", "gif", "bmp", "tiff", "tif", "ico",
                     "ppm", "tga", "psd",  "heic", "heif", "svg", "pdf", "eps", "txt",  "md",  "docx"};

// Holds one row: an input's list length and its first and last entries.
struct LengthCase {
  const char* input;
  size_t length;
  const char* first;
  const char* last;
};

// Most lists begin with the input's own format, image lists begin with "png", and e-book lists
// leave their input out. Inputs with a nearby alias share one list: "markdown" matches "md".
TEST(OutputSlice, ListLengths) {
  const LengthCase cases[] = {
      {"png", 22, "png", "docx"},  {"jpg", 22, "png", "docx"},  {"tiff", 22, "png", "docx"},
      {"heic", 21, "png", "docx"}, {"svg", 21, "png", "docx"},  {"x3f", 21, "png", "docx"},
      {"mp4", 22, "mp4", "opus"},  {"wtv", 22, "mp4", "opus"},  {"mp3", 9, "mp3", "wma"},
      {"wma", 9, "wma", "aiff"},   {"aiff", 9, "aiff", "wma"},  {"ac3", 8, "ac3", "opus"},
      {"weba", 8, "weba", "opus"}, {"md", 10, "md", "tex"},     {"markdown", 10, "md", "tex"},
      {"html", 10, "html", "tex"}, {"txt", 9, "txt", "tex"},    {"rtf", 9, "rtf", "tex"},
      {"rst", 9, "rst", "tex"},    {"tex", 8, "tex", "txt"},    {"docx", 9, "docx", "doc"},
      {"odt", 8, "odt", "doc"},    {"doc", 6, "docx", "rtf"},   {"docm", 5, "docx", "txt"},
      {"dotx", 4, "docx", "doc"},  {"pages", 7, "pdf", "html"}, {"pdf", 19, "pdf", "dotx"},
      {"xlsx", 8, "xlsx", "html"}, {"xlsm", 7, "xlsx", "html"}, {"ods", 8, "ods", "html"},
      {"csv", 7, "csv", "html"},   {"tsv", 7, "tsv", "html"},   {"pptx", 3, "odp", "ppt"},
      {"pptm", 3, "pptx", "pdf"},  {"odp", 3, "pptx", "ppt"},   {"potx", 4, "pptx", "ppt"},
      {"epub", 8, "mobi", "pdb"},  {"mobi", 7, "epub", "pdb"},  {"azw3", 7, "epub", "pdb"},
      {"azw4", 4, "epub", "azw3"}, {"fb2", 5, "epub", "pdb"},   {"cbr", 4, "pdf", "azw3"},
      {"htmlz", 3, "epub", "pdf"}, {"zip", 2, "tar", "gz"},     {"tar", 2, "zip", "gz"},
      {"gzip", 2, "tar", "zip"},   {"bz2", 3, "tar", "gz"},     {"dst", 2, "svg", "png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // output_slice returns a reference, which is bound here without copying.
    const auto& l = output_slice(c.input);
    ASSERT_EQ(l.size(), c.length);
    EXPECT_EQ(l.front(), c.first);
    EXPECT_EQ(l.back(), c.last);
  }
  // output_slice does no case folding, so "JPG" finds nothing. Empty, unknown and in-process-only
  // names such as "7z" and "rar" also get empty lists.
  for (const char* none : {"7z", "rar", "JPG", "", "foo", "json"}) EXPECT_TRUE(output_slice(none).empty()) << none;
}

// These checks pin whole lists, because the order matters as well as the members.
TEST(OutputSlice, ExactOrders) {
  EXPECT_EQ(output_slice("png"), kImage);
  List no_svg = kImage;
  no_svg.erase(std::find(no_svg.begin(), no_svg.end(), "svg"));
  EXPECT_EQ(output_slice("psd"), no_svg);
  EXPECT_EQ(output_slice("mkv"),
            (List{"mp4", "mkv", "mov", "avi", "webm", "wmv", "flv",  "3gp", "mpeg", "m4v", "mts",
                  "ts",  "vob", "mxf", "gif", "mp3",  "wav", "flac", "aac", "ogg",  "m4a", "opus"}));
  EXPECT_EQ(output_slice("flac"), (List{"flac", "mp3", "wav", "aac", "ogg", "m4a", "opus", "aiff", "wma"}));
  EXPECT_EQ(output_slice("caf"), (List{"caf", "mp3", "wav", "flac", "aac", "ogg", "m4a", "opus"}));
  EXPECT_EQ(output_slice("pdf"), (List{"pdf", "docx", "odt", "pptx", "txt", "md", "rst", "tex", "rtf", "png", "jpg",
                                       "jpeg", "tiff", "tif", "doc", "html", "docm", "dot", "dotx"}));
  EXPECT_EQ(output_slice("epub"), (List{"mobi", "azw3", "fb2", "pdf", "html", "txt", "lrf", "pdb"}));
}

// output_formats lower-cases its input first, so "JPG" gives the jpg list and "Md" the md list,
// returned as copies.
TEST(OutputFormats, LowerCasesAndCopies) {
  FakeTranscription off(false);
  EXPECT_EQ(output_formats("JPG", off), kImage);
  EXPECT_TRUE(output_formats("7z", off).empty());
  EXPECT_EQ(output_formats("Md", off), output_slice("md"));
}

// With transcription on, audio and video lists gain "txt", "srt", "vtt" and "docx" at the end. mp4
// goes from 22 to 26 entries, wav from 9 to 13 and weba from 8 to 12.
TEST(OutputFormats, TranscriptionAddsFourForAudioAndVideo) {
  FakeTranscription on(true), off(false);
  auto with = output_formats("mp4", on);
  ASSERT_EQ(with.size(), 26u);
  EXPECT_EQ(List(with.end() - 4, with.end()), (List{"txt", "srt", "vtt", "docx"}));
  EXPECT_EQ(output_formats("mp4", off).size(), 22u);
  EXPECT_EQ(output_formats("WAV", on).size(), 13u);
  EXPECT_EQ(output_formats("weba", on).size(), 12u);
  // Not asked for inputs that are neither audio nor video.
  int before = on.asked;
  EXPECT_EQ(output_formats("png", on).size(), 22u);
  EXPECT_EQ(output_formats("7z", on).size(), 0u);
  EXPECT_EQ(on.asked, before);
}

// By default the process-wide source reports transcription as unavailable, and
// set_transcription_availability replaces it. A single output_formats call on "mov" asks the new
// source exactly once.
TEST(OutputFormats, ProcessWideSourceDefaultsToUnavailable) {
  EXPECT_FALSE(transcription_availability()->available());
  EXPECT_EQ(output_formats("mov").size(), 22u);
  auto on = std::make_shared<FakeTranscription>(true);
  set_transcription_availability(on);
  EXPECT_EQ(output_formats("mov").size(), 26u);
  EXPECT_EQ(on->asked, 1);
  // Passing nullptr restores the unavailable default, so later tests in the process do not see
  // transcription switched on.
  set_transcription_availability(nullptr);
  EXPECT_EQ(output_formats("mov").size(), 22u);
}

}  // namespace
}  // namespace pw
