/*
 * Turns a path's extension into lower-case text without its leading dot.
 */
#include "converters/documents/internal.h"

namespace fs = std::filesystem;

namespace pw::documents {

std::string extension_of(const fs::path& p) {
  std::string ext = p.extension().string();
  // For example "report.PDF" gives ".PDF", then "PDF" here, then "pdf".
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  return ascii_lower(ext);
}

}  // namespace pw::documents
