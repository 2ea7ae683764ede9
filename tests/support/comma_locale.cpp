/*
 * Sets LOCPATH to the build folder's locales followed by the system's, switches the whole process
 * to de_DE.UTF-8 and reports whether the decimal point became a comma.
 */
#include "comma_locale.h"

#include <clocale>
#include <cstdlib>
#include <cstring>

namespace pw::test {

std::string comma_locale_path() { return std::string(PW_TEST_LOCALE_DIR) + ":/usr/lib/locale"; }

bool use_comma_locale() {
  ::setenv("LOCPATH", comma_locale_path().c_str(), 1);
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) return false;
  return std::strcmp(std::localeconv()->decimal_point, ",") == 0;
}

}  // namespace pw::test
