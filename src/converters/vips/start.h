#pragma once

#include <string>

namespace pw {

// Starts libvips the first time it is asked, from any thread; false when it
// could not start (then it is never tried again).
bool vips_started();

// What libvips last said went wrong, on one line, and clears it.
std::string vips_error_text();

}  // namespace pw
