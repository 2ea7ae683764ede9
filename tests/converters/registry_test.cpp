// The registry's rows hold together: every input belongs to one row, has one
// output list there, and nothing the page renders or transcribes is unknown.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "converters/formats.h"
#include "converters/registry.h"

namespace pw {
namespace {

using registry::families;

TEST(Registry, EveryInputHasOneRowAndOneOutputList) {
  std::map<std::string_view, std::string_view> row_of;
  for (const auto& f : families()) {
    for (auto in : f.reads) EXPECT_TRUE(row_of.emplace(in, f.name).second) << in << " is read by two rows";
    std::map<std::string_view, int> lists;
    for (const auto& g : f.writes) {
      EXPECT_FALSE(g.outputs.empty()) << f.name;
      std::set<std::string_view> unique(g.outputs.begin(), g.outputs.end());
      EXPECT_EQ(unique.size(), g.outputs.size()) << f.name << ": an output is listed twice";
      for (auto in : g.inputs) ++lists[in];
    }
    for (auto in : f.reads) EXPECT_EQ(lists[in], 1) << f.name << " reads " << in;
    for (const auto& [in, n] : lists)
      EXPECT_NE(std::find(f.reads.begin(), f.reads.end(), in), f.reads.end()) << f.name << " writes for " << in;
    for (auto in : f.page_inputs) EXPECT_TRUE(registry::reads(f.name, in)) << in;
    EXPECT_NE(f.engine, nullptr) << f.name;
  }
  // input_formats is every read, nothing more.
  EXPECT_EQ(input_formats().size(), row_of.size());
}

// The trait columns name formats the rows know: the readers' columns only pictures the image row
// reads, and text recognition's outputs are offered for every picture.
TEST(Registry, TraitColumnsNameKnownFormats) {
  using registry::Trait;
  for (const auto& c : registry::trait_columns()) {
    std::set<std::string_view> unique(c.formats.begin(), c.formats.end());
    EXPECT_EQ(unique.size(), c.formats.size()) << c.name << " names a format twice";
  }
  for (auto t : {Trait::TesseractReads, Trait::TracerReads, Trait::MayHoldFrames, Trait::RawCamera,
                 Trait::PageCopyJpeg, Trait::PageCopyPng})
    for (auto f : registry::formats_with(t)) EXPECT_TRUE(registry::reads("image", f)) << f;
  for (auto in : registry::family_of("png")->reads) {
    auto outs = output_formats(std::string(in));
    for (auto out : registry::formats_with(Trait::OcrOutput))
      EXPECT_NE(std::find(outs.begin(), outs.end(), out), outs.end()) << in << " -> " << out;
  }
  EXPECT_TRUE(registry::has("tiff", Trait::HoldsPictures));
  EXPECT_FALSE(registry::has("TIFF", Trait::HoldsPictures));
  // The columns about outputs name only what some row offers.
  std::set<std::string_view> offered;
  for (const auto& f : families())
    for (const auto& g : f.writes) offered.insert(g.outputs.begin(), g.outputs.end());
  for (auto t : {Trait::Opaque, Trait::PdfPagePicture, Trait::Compressible, Trait::CopiesAsPicture,
                 Trait::LosslessPicture, Trait::LosslessAudio, Trait::OcrOutput, Trait::HoldsPictures})
    for (auto f : registry::formats_with(t)) EXPECT_TRUE(offered.count(f)) << f << " is no row's output";
  for (auto f : registry::formats_with(Trait::PdfPagePicture)) EXPECT_TRUE(offered.count(f) && registry::reads("image", f)) << f;
}

// Each spelling belongs to one format, and every spelling of a format the rows know is one they know.
TEST(Registry, SpellingsNameOneFormatEach) {
  std::set<std::string_view> seen;
  for (const auto& names : registry::spellings()) {
    EXPECT_GE(names.size(), 2u);
    for (auto n : names) {
      EXPECT_TRUE(seen.insert(n).second) << n << " spells two formats";
      EXPECT_TRUE(registry::family_of(n)) << n << " is read by no row";
      EXPECT_TRUE(same_format(names.front(), n)) << n;
    }
  }
  EXPECT_FALSE(same_format("jpg", "tif"));
  EXPECT_FALSE(same_format("md", "markdown"));
}

TEST(Registry, PageRuleAndLookups) {
  struct Case {
    const char* in;
    const char* out;
    bool page;
  };
  for (const auto& c : std::initializer_list<Case>{{"md", "pdf", true},
                                                   {"markdown", "pdf", true},
                                                   {"txt", "pdf", true},
                                                   {"html", "pdf", true},
                                                   {"rtf", "pdf", false},
                                                   {"rst", "pdf", false},
                                                   {"md", "html", false},
                                                   {"MD", "pdf", false},
                                                   {"md", "PDF", false},
                                                   {"docx", "pdf", false}})
    EXPECT_EQ(registry::renders_in_page(c.in, c.out), c.page) << c.in << " -> " << c.out;
  EXPECT_EQ(registry::family_of("7z"), nullptr);
  EXPECT_TRUE(registry::reads("video", "m2ts"));
  EXPECT_FALSE(registry::reads("video", "mp3"));
  EXPECT_TRUE(registry::reads("audio", "weba"));
}

}  // namespace
}  // namespace pw
