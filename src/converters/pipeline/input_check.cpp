#include "converters/pipeline/input_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>

#include "converters/pdf/pdf.h"
#include "converters/pdf/pdfium.h"
#include "converters/signature.h"

namespace pw {

namespace {

// Formats whose real files vary more than their signature row says: MP3
// frames after junk or with CRCs, SVG after a long comment, EPS without the
// EPSF line, QuickTime files that open with a "moov" atom, RF64 WAVs, raw
// files with their own magic, and the old Office names, which often hold
// HTML, RTF or CSV that LibreOffice reads well. Only an empty one is refused.
// EPUBs made by careless tools store "mimetype" anywhere: a ZIP is enough.
constexpr std::string_view kLoose[] = {"mp3", "aac", "ts",  "mts", "m2ts", "mpeg", "mpg", "vob", "mov",
                                       "wav", "tar", "svg", "eps", "tga",  "orf",  "rw2", "doc", "dot",
                                       "xls", "ppt", "pps", "pot", "pdb",  "azw"};

std::string_view checked_as(std::string_view format) {
  if (format == "epub") return "zip";
  if (std::find(std::begin(kLoose), std::end(kLoose), format) != std::end(kLoose)) return {};
  return format;
}

ConversionError not_valid(std::string_view format, std::string_view why) {
  return ConversionError::failed("the input is not a valid " + format_display_name(format) + " file" +
                                 std::string(why));
}

}  // namespace

ConvStatus check_input_content(AppContext& app, const std::filesystem::path& input, std::string_view format) {
  if (!has_signature(format)) return {};
  struct stat st {};
  if (::stat(input.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
    return fail(not_valid(format, " (it is empty)"));
  std::string_view as = checked_as(format);
  if (!as.empty()) {
    auto match = match_file_signature(input, as);
    if (match && *match == SignatureMatch::differs) return fail(not_valid(format, ""));
  }
  // A PDF header says little: the engine must find a document behind it.
  // No route can open one locked with a password (there is none to give),
  // and each would fail as something else: a page count, or "no text".
  if (format == "pdf" && pdfium::available(app)) {
    auto pages = pdfium::page_count(app, input);
    if (!pages && pages.error().detail().find("damaged") != std::string::npos)
      return fail(not_valid(format, " (it is damaged)"));
    if (!pages && pages.error().detail().find("password") != std::string::npos)
      return fail(ConversionError::failed(std::string(kPasswordLockedPdf)));
    if (pages && *pages == 0) return fail(not_valid(format, " (it has no pages)"));
  }
  return {};
}

}  // namespace pw
