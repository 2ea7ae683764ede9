/*
 * Gives the pages commands to exit and restart, and implements relaunch, which starts a detached
 * copy of the running executable with this process's arguments and then asks the app to exit. The
 * arguments are read from /proc/self/cmdline and the executable from /proc/self/exe.
 */
#include "framework/addons/process.h"

#include <unistd.h>

#include <fstream>
#include <iterator>

#include "core/process.h"
#include "framework/addons/common.h"

using nlohmann::json;

namespace pw::fw {

std::vector<std::string> own_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  size_t start = 0;
  // Every argument ends in a NUL; a last one without it is still kept.
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] != '\0') continue;
    out.push_back(all.substr(start, i - start));
    start = i + 1;
  }
  if (start < all.size()) out.push_back(all.substr(start));
  return out;
}

Result<void, std::string> relaunch(App& app) {
  char exe[4096];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return fail(std::string("could not find the program to start again"));
  // readlink does not terminate the text, hence the byte held back in the buffer size.
  exe[n] = '\0';
  auto started = start_detached(exe, own_command_line(), true);
  if (!started) return fail("could not start again: " + started.error());
  app.exit(0);
  return {};
}

Addon process_addon() {
  Addon a;
  a.name = "process";
  a.commands["exit"] = addon::on_main([](Invocation& inv) -> Result<json, std::string> {
    auto code = opt_arg<int>(inv, "code");
    if (!code) return fail(code.error());
    // Resolved before exit so the page gets its answer before the loop ends.
    inv.responder.resolve(nullptr);
    inv.app->exit(code->value_or(0));
    return json(nullptr);
  });
  a.commands["restart"] = addon::on_main([](Invocation& inv) -> Result<json, std::string> {
    inv.responder.resolve(nullptr);
    auto r = relaunch(*inv.app);
    // The page has already had its answer, so a failed relaunch is only logged.
    if (!r) addon::log_line(r.error());
    return json(nullptr);
  });
  return a;
}

}  // namespace pw::fw
