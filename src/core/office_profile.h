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

}  // namespace pw
