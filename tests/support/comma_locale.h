// de_DE.UTF-8 for the tests that read and write numbers under a comma
// decimal point, as the application does once GTK has set LC_NUMERIC.
#pragma once

#include <string>

namespace pw::test {

// LOCPATH value that finds the de_DE.UTF-8 compiled into the build folder
// and the system's own locales.
std::string comma_locale_path();

// Switches the whole process to de_DE.UTF-8; false when the decimal point
// did not become a comma.
bool use_comma_locale();

}  // namespace pw::test
