/*
 * Turns launch at login on or off by writing or removing an XDG autostart desktop entry in the
 * config folder. autostart_entry builds the entry text with the program path quoted for the Exec
 * key, autostart_enable writes it through a temporary file renamed into place, and the add-on
 * exposes enable, disable and is_enabled as main-thread commands answering null or a boolean.
 */
#include "framework/addons/autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/paths.h"
#include "framework/addons/common.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pw::fw {

namespace {

// The Exec key's quoting: reserved characters call for double quotes, in
// which " ` $ \ are escaped; then the string value escapes \ once more and
// % is doubled so it is no field code.
std::string exec_quote(const std::string& arg) {
  const std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  // An empty argument is quoted too, so it stays an argument.
  bool quote = arg.find_first_of(reserved) != std::string::npos || arg.empty();
  std::string out;
  if (quote) out += '"';
  for (char c : arg) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    // "%" is doubled whether or not the argument is quoted.
    if (c == '%') out += '%';
    out += c;
  }
  if (quote) out += '"';
  std::string escaped;
  // The second pass doubles every backslash, those added above included: "/x$y" becomes "/x\$y" in
  // quotes after the first pass and "/x\\$y" in quotes in the file.
  for (char c : out) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace

fs::path autostart_file() { return xdg_dir(XdgDir::Config) / "autostart" / "plexiwander.desktop"; }

Result<std::string, std::string> autostart_entry(const fs::path& exe) {
  std::string e = exe.string();
  // Only an absolute path is written into the entry.
  if (e.empty() || e[0] != '/') return fail("the program's path is not absolute: " + e);
  // Control bytes, newline among them, would break the entry's line structure; bytes from 0x80 up
  // are allowed.
  for (unsigned char c : e)
    if (c < 0x20 || c == 0x7f) return fail("the program's path cannot be written in an autostart entry: " + e);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=Plexiwander\n"
         "Comment=Convert files from the tray\n"
         "Exec=" + exec_quote(e) + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Result<void, std::string> autostart_enable(const fs::path& program) {
  auto text = autostart_entry(program);
  if (!text) return fail(text.error());
  fs::path file = autostart_file();
  std::error_code ec;
  // An existing folder is no error.
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail("could not create " + file.parent_path().string() + ": " + ec.message());
  // A temporary file renamed into place: a half-written entry never shows.
  std::string tmpl = (file.parent_path() / ".plexiwander.desktop.XXXXXX").string();
  // mkostemp fills in the XXXXXX of tmpl in place, so tmpl then names the file that rename and
  // unlink use; being in the same folder keeps the rename on one filesystem.
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return fail("could not write " + file.string() + ": " + std::strerror(errno));
  const std::string& t = *text;
  size_t done = 0;
  int err = 0;
  while (done < t.size()) {
    ssize_t n = ::write(fd, t.data() + done, t.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    done += size_t(n);
  }
  // mkostemp creates the file as 0600; the entry is made 0644.
  if (!err && ::fchmod(fd, 0644) != 0) err = errno;
  // The first error is kept; close is checked as well since a failed close can mean lost data.
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(tmpl.c_str(), file.c_str()) != 0) err = errno;
  // On any failure the temporary file is removed and an older entry, if present, is left as it
  // was.
  if (err) {
    ::unlink(tmpl.c_str());
    return fail("could not write " + file.string() + ": " + std::strerror(err));
  }
  return {};
}

Result<void, std::string> autostart_disable() {
  fs::path file = autostart_file();
  // An entry already absent counts as success.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT)
    return fail("could not remove " + file.string() + ": " + std::strerror(errno));
  return {};
}

bool autostart_is_enabled() {
  std::error_code ec;
  // An error while checking counts as not enabled.
  return fs::is_regular_file(autostart_file(), ec);
}

Addon autostart_addon(std::function<fs::path()> program) {
  Addon a;
  a.name = "autostart";
  // program is captured by value and called on each enable, so a changed path is picked up.
  a.commands["enable"] = addon::on_main([program](Invocation&) -> Result<json, std::string> {
    auto r = autostart_enable(program());
    if (!r) return fail(r.error());
    return json(nullptr);
  });
  a.commands["disable"] = addon::on_main([](Invocation&) -> Result<json, std::string> {
    auto r = autostart_disable();
    if (!r) return fail(r.error());
    return json(nullptr);
  });
  a.commands["is_enabled"] = addon::on_main(
      [](Invocation&) -> Result<json, std::string> { return json(autostart_is_enabled()); });
  return a;
}

}  // namespace pw::fw
