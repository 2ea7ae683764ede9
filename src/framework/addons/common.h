// Small helpers shared by the add-ons.
#pragma once

#include <cstdio>
#include <string>
#include <utility>

#include "framework/app.h"

namespace pw::fw::addon {

// The three helpers differ only in the Mode they pair with the function; the autostart commands
// all use on_main.
inline Command on_main(CommandFn fn) { return Command{Mode::MainThread, std::move(fn)}; }
inline Command on_pool(CommandFn fn) { return Command{Mode::Pool, std::move(fn)}; }
inline Command on_async(CommandFn fn) { return Command{Mode::Async, std::move(fn)}; }

// The text goes through %s, so percent signs in it are printed as they stand, on one prefixed line
// of standard error.
inline void log_line(const std::string& s) { std::fprintf(stderr, "[plexiwander] %s\n", s.c_str()); }


}  // namespace pw::fw::addon
