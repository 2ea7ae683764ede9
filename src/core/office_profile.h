// The private LibreOffice profile of one headless run.
#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"

namespace pw {

// Settles `profile` (a folder soffice will use as its user installation)
// so documents load no picture or object they only link to: a linked
// file may lie anywhere on the disk and would be copied into the output,
// a linked address is fetched from the network.
Result<void, std::string> prepare_office_profile(const std::filesystem::path& profile);

// The locale every LibreOffice run gets (as LC_ALL): one the C library always
// has, in UTF-8. Under a locale it lacks soffice could not open a file whose
// name goes beyond ASCII, and under the user's own it wrote numbers its way
// ("5,1" in a CSV under de_DE): a file's content never depends on it.
inline constexpr const char* kOfficeLocale = "C.UTF-8";

}  // namespace pw
