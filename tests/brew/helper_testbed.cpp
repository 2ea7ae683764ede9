// brew-helper's logic with a replaced apt-get, for the tests:
// testbed APT_GET WORK_BASE VERB [NAME]; the setup key is PW_TESTBED_KEY.
#include <cstdlib>

#include "helper.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  pw::brew_helper::Settings s;
  s.apt_get = argv[1];
  s.work_base = argv[2];
  const char* key = std::getenv("PW_TESTBED_KEY");
  s.public_key = key ? key : "";
  s.require_root = false;
  argv[2] = argv[0];
  return pw::brew_helper::run(argc - 2, argv + 2, s);
}
