// What our stand-ins (tools/magick, tools/sips, tools/textutil) wrap, shared
// by the stand-ins and the tool lookup, which counts a stand-in as missing
// when what it wraps is not there.
#pragma once

namespace pw::standins {

// Debian's ImageMagick 6, which the magick stand-in runs.
inline constexpr const char* kImageMagickConvert = "/usr/bin/convert-im6.q16";
inline constexpr const char* kImageMagickIdentify = "/usr/bin/identify-im6.q16";

// Names for the "tool not found: {}" texts.
inline constexpr const char* kImageMagickName = "ImageMagick";
inline constexpr const char* kLibreOfficeName = "soffice (LibreOffice)";

}  // namespace pw::standins
