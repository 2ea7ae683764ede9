// The library's entry: builds and runs the application. Never returns.
#pragma once

namespace pw::shell {

[[noreturn]] void run(int argc, char** argv);

}  // namespace pw::shell
