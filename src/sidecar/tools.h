// Where an outside tool is, whether it works, and its version.
//
// Linux places, standing in for the macOS ones of the Part:
// - "the Homebrew prefixes" (/opt/homebrew/bin, /usr/local/bin): the managed
//   prefix of the tool-installation stand-in, <data_dir>/brew/bin;
// - "managed": the data folder's sub-folder named like the tool;
// - "beside the executable": executable_dir()/engines (our stand-ins and
//   bundled copies);
// - the macOS tools in /usr/bin (check_native): executable_dir()/engines too;
//   qlmanage and afconvert have no stand-in and are simply absent;
// - LibreOffice's app bundle: /usr/lib/libreoffice/program/soffice;
//   calibre: the search path only.
// The places per tool, in order:
//   ffmpeg          managed, prefix, PATH (a failing copy is skipped), engines
//   magick          engines (our stand-in), managed, prefix, PATH
//   pandoc          managed, prefix, PATH, engines
//   qpdf, tesseract engines, prefix, PATH, managed
//   gs              prefix, PATH
//   soffice         /usr/lib/libreoffice/program/soffice, PATH
//   ebook-convert   PATH
//   sips, textutil, qlmanage, afconvert: engines only (source "builtin")
// Our stand-ins count as found only with what they wrap: magick with
// ImageMagick 6, textutil with LibreOffice, sips when it starts at all (it
// links libvips and libraw).
// Test builds (PW_TEST_HOOKS) also read PW_TOOL_OVERRIDE_DIR: a file
// TOOL.absent there makes TOOL not found, an executable TOOL there is the
// tool, before any other place is tried.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/paths.h"
#include "core/process.h"

namespace pw {

struct ToolInfo {
  std::string name;
  std::string source;  // "managed", "system", "bundled", "builtin" or "none"
  std::optional<std::filesystem::path> path;
  std::optional<std::string> version;
  bool available = false;
  // A stand-in found without the software it wraps: that software's name
  // (available is then false).
  std::optional<std::string> missing;
};

// The name a "tool not found: {}" text gives: what is really missing.
inline std::string missing_tool_name(const ToolInfo& info) { return info.missing.value_or(info.name); }

// Looks again on every call, so a freshly installed tool is found; only the
// version probe of a binary that has not changed is answered from memory.
ToolInfo resolve_tool(AppContext& app, std::string_view tool, std::string_view version_arg);

// The macOS tools (sips, textutil, qlmanage, afconvert): source "builtin".
ToolInfo check_native(AppContext& app, std::string_view tool);

ToolInfo check_ghostscript(AppContext& app);
ToolInfo check_qpdf(AppContext& app);
ToolInfo check_tesseract(AppContext& app);
ToolInfo check_calibre(AppContext& app);
ToolInfo check_libreoffice(AppContext& app);
// The folder of the LibreOffice that tool lookup finds (where its soffice
// really is, links followed), found without running it; none without
// LibreOffice.
std::optional<std::filesystem::path> libreoffice_program_dir();

// Depth-first search of `folder` for a file named `name`; folders (links
// followed) are searched, never matched; a folder already on the walk (a
// link loop) is not entered again.
std::optional<std::filesystem::path> find_binary(const std::filesystem::path& folder, std::string_view name);

// The answer of `path args` (standard input /dev/null, the group killed
// after `timeout`), asked once per binary: it is kept while the file at
// `path` keeps its device, inode, size and modification and change times,
// so a tool that is replaced, rebuilt or installed again is asked again.
// Only answers of a probe that exited with success are kept.
Result<Captured, std::string> cached_probe(const std::filesystem::path& path, const std::vector<std::string>& args,
                                           std::chrono::milliseconds timeout);

// How long a tool may take to tell its version or status: 10 s.
std::chrono::milliseconds probe_timeout();
void set_probe_timeout_for_tests(std::chrono::milliseconds limit);

// A tool that writes a configuration folder of its own into the home folder
// whenever it starts (calibre: ~/.config/calibre and ~/.cache/calibre) is
// given one in a private temporary folder for this run instead, removed with
// the returned folder; any other command is left as it is (none returned).
std::optional<TempDir> private_tool_config(Command& cmd);

// First trimmed line of the tool's answer to `arg` (standard output, else
// standard error); standard input is /dev/null and the probe is killed
// after probe_timeout(). Asked through cached_probe.
std::optional<std::string> get_version(const std::filesystem::path& path, std::string_view arg);
std::optional<std::string> get_libreoffice_version(const std::filesystem::path& path);

std::optional<ToolInfo> system_info(std::string_view tool, const std::filesystem::path& path,
                                    std::string_view version_arg);
std::optional<ToolInfo> bundled_info(AppContext& app, std::string_view tool, std::string_view version_arg);
ToolInfo not_found(std::string_view tool);

// The folder of our stand-ins and bundled copies: executable_dir()/engines.
std::filesystem::path engines_dir(AppContext& app);
// Our stand-in or bundled executable `name` (for example "transcribe",
// which this module looks for "beside the executable") in engines_dir(), the
// test override honoured; none when it is not a regular file.
std::optional<std::filesystem::path> find_engine_tool(AppContext& app, std::string_view name);
// The managed prefix of the tool-installation stand-in: <data_dir>/brew/bin.
std::filesystem::path managed_prefix(AppContext& app);
// Every folder of the data folder this lookup runs programs from (each
// tool's own folder, the stand-in's prefix): none may be in a page's scope.
std::vector<std::filesystem::path> managed_tool_folders(AppContext& app);

// The test override, when this build honours it: Absent, Replaced (with the
// script's path) or none.
struct ToolOverride {
  bool absent = false;
  std::optional<std::filesystem::path> path;
};
std::optional<ToolOverride> tool_override(std::string_view tool);

}  // namespace pw
