// Name splitting and UTF-8 helpers shared by detection and naming.
#include "converters/pathtext.h"

#include <gtest/gtest.h>

namespace pw {
namespace {

// Each row pairs a path with what the three splitters should return; std::nullopt means the path
// has no such part. That is kept apart from an empty string, as the "notes." row shows by
// expecting an extension of "" rather than none.
struct NameCase {
  const char* path;
  std::optional<std::string> name, stem, ext;
};

// The extension is whatever follows the last dot of the final name. A name whose only dot is its
// first character, as in ".bashrc", has no extension, yet "..a" splits into stem "." and extension
// "a". A trailing separator or a trailing "." is dropped before the name is taken, while "/", ""
// and a final ".." give no name at all.
TEST(PathText, NamesStemsAndExtensions) {
  using std::nullopt;
  const NameCase cases[] = {
      {"/a/photo.jpg", "photo.jpg", "photo", "jpg"},
      {"photo.tar.gz", "photo.tar.gz", "photo.tar", "gz"},
      {".bashrc", ".bashrc", ".bashrc", nullopt},
      {"/x/.DS_Store", ".DS_Store", ".DS_Store", nullopt},
      {"notes.", "notes.", "notes", ""},
      {"..a", "..a", ".", "a"},
      {"README", "README", "README", nullopt},
      {"/a/b/", "b", "b", nullopt},
      {"/a/b/.", "b", "b", nullopt},
      {"/", nullopt, nullopt, nullopt},
      {"", nullopt, nullopt, nullopt},
      {"/a/..", nullopt, nullopt, nullopt},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE attaches the path to any failing expectation, so a broken row can be picked out
    // among the twelve.
    SCOPED_TRACE(c.path);
    EXPECT_EQ(file_name_bytes(c.path), c.name);
    EXPECT_EQ(file_stem_bytes(c.path), c.stem);
    EXPECT_EQ(extension_bytes(c.path), c.ext);
  }
}

// parent_folder returns the folder as written, not resolved. A bare name gives an empty path
// rather than ".", "./b.png" keeps ".", and a doubled separator or a "." component before the name
// is collapsed, so both "a//b.png" and "a/./b.png" give "a". Only "/" and "" have no parent.
TEST(PathText, ParentFolders) {
  EXPECT_EQ(parent_folder("/a/b.png"), std::filesystem::path("/a"));
  EXPECT_EQ(parent_folder("/b.png"), std::filesystem::path("/"));
  EXPECT_EQ(parent_folder("b.png"), std::filesystem::path(""));
  EXPECT_EQ(parent_folder("./b.png"), std::filesystem::path("."));
  EXPECT_EQ(parent_folder("a//b.png"), std::filesystem::path("a"));
  EXPECT_EQ(parent_folder("a/./b.png"), std::filesystem::path("a"));
  EXPECT_EQ(parent_folder("/"), std::nullopt);
  EXPECT_EQ(parent_folder(""), std::nullopt);
}

// is_valid_utf8 rejects truncated, overlong, surrogate and out-of-range sequences. lossy_utf8
// swaps each bad run for a single replacement sequence and leaves good bytes alone.
TEST(PathText, Utf8) {
  EXPECT_TRUE(is_valid_utf8("plain"));
  EXPECT_TRUE(is_valid_utf8("\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xC3"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_EQ(lossy_utf8("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(lossy_utf8("a\xE2\x82"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");  // one replacement for a cut sequence
  // utf8_prefix treats its number as a byte budget: a budget larger than the text returns all of
  // it, and a budget ending inside a multi-byte character stops before that character rather than
  // splitting it.
  EXPECT_EQ(utf8_prefix("abc", 5), "abc");
  EXPECT_EQ(utf8_prefix("a\xC3\xA9", 2), "a");
  EXPECT_EQ(utf8_prefix("\xE2\x82\xAC\xE2\x82\xAC", 4), "\xE2\x82\xAC");
}

// Lowercasing depends on context and may lengthen the text: the sigma form depends on its position
// in the word, and one character can lower to more than one code point.
TEST(PathText, UnicodeLowerCase) {
  EXPECT_EQ(unicode_lower("TXT"), "txt");
  EXPECT_EQ(unicode_lower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ
  EXPECT_EQ(unicode_lower("\xCE\x91\xCE\xA3"), "\xCE\xB1\xCF\x82");    // ΑΣ: final sigma
  EXPECT_EQ(unicode_lower("\xCE\xA3\xCE\x91"), "\xCF\x83\xCE\xB1");    // ΣΑ
  EXPECT_EQ(unicode_lower("\xC4\xB0"), "i\xCC\x87");                   // İ
  // Bytes that are not valid UTF-8 pass through unchanged, while the ASCII before them is still
  // lowered.
  EXPECT_EQ(unicode_lower("A\xFF"), "a\xFF");
}

}  // namespace
}  // namespace pw
