/*
 * Creates the profile's user folder if needed and writes a registrymodifications.xcu holding one
 * security setting, replacing any earlier copy.
 */
#include "core/office_profile.h"

#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace pw {

Result<void, std::string> prepare_office_profile(const fs::path& profile) {
  std::error_code ec;
  fs::create_directories(profile / "user", ec);
  if (ec) return fail("could not make the LibreOffice profile: " + ec.message());
  std::ofstream out(profile / "user" / "registrymodifications.xcu", std::ios::binary | std::ios::trunc);
  // "Block any links from documents not among the trusted locations"; there
  // are none.
  out << R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="BlockUntrustedRefererLinks" oor:op="fuse"><value>true</value></prop></item>
</oor:items>
)";
  // A stream that failed to open also fails here, so a missing file and a failed write both give
  // this error.
  if (!out.flush()) return fail(std::string("could not write the LibreOffice profile"));
  return {};
}

}  // namespace pw
