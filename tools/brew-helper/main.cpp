// Started as root through pkexec: nothing of the caller's environment or
// options is used.
#include <cstdlib>

#include "helper.h"
#include "setup_key.h"

int main(int argc, char** argv) {
  ::clearenv();
  ::setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
  pw::brew_helper::Settings s;
  s.public_key = PW_SETUP_PUBLIC_KEY_TEXT;
  return pw::brew_helper::run(argc, argv, s);
}
