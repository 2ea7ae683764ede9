// Files handed to a tool under plain names in a private folder.
//
// Some tools read more than a name in a file name (ImageMagick: "%d",
// "[1]", "name:"), others drop the bytes of a name that are not UTF-8
// (Ghostscript, LibreOffice). A path the tool would misread reaches it
// through a private folder: an input as a link under a plain name, an output
// written there and moved to its real path by finish(). Other paths are
// handed over as they are.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "converters/error.h"
#include "core/paths.h"

namespace pw {

class PlainNames {
 public:
  using Misread = bool (*)(const std::filesystem::path&);
  // `prefix` starts the private folder's name; `misread` says which paths
  // the tool would not take as they are.
  PlainNames(std::string prefix, Misread misread) : prefix_(std::move(prefix)), misread_(misread) {}

  // `role` names the plain file ("in", "document"): the folder's first file
  // is "{role}.{ext}", later ones "{role}-{n}.{ext}"; the extension is kept
  // (lower-cased) when it is plain ASCII.
  ConvResult<std::filesystem::path> input(const std::filesystem::path& p, const std::string& role = "in");
  ConvResult<std::filesystem::path> output(const std::filesystem::path& p, const std::string& role = "out");
  // Moves what the tool wrote under plain names to the outputs' own paths.
  ConvStatus finish();

  // Not UTF-8 somewhere in the path.
  static bool not_utf8(const std::filesystem::path& p);

 private:
  ConvResult<std::filesystem::path> plain_name(const std::string& role, const std::filesystem::path& p);
  std::string prefix_;
  Misread misread_;
  std::optional<TempDir> folder_;
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> outputs_;
  int count_ = 0;
};

}  // namespace pw
