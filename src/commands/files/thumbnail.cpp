/*
 * Makes a small JPEG thumbnail by running sips on the input into a uniquely named file in the
 * private temp directory. It then reads that file back as bytes. The temporary file is removed on
 * every path after the output name exists: start failure, timeout, bad exit status, and after
 * reading.
 */
#include "commands/files/thumbnail.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "converters/pathtext.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/text.h"
#include "sidecar/tools.h"

namespace pw {

namespace {

// Together with the pid in the file name, this makes each output name unique across concurrent
// calls and processes.
std::atomic<std::uint64_t> THUMB_SEQ{0};

using text::trim;

void remove_quietly(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::remove(p, ec);
}

}  // namespace

Result<std::vector<std::uint8_t>, std::string> generate_thumbnail(AppContext& app, const std::string& input_path,
                                                                  std::chrono::milliseconds limit) {
  struct stat st;
  if (::stat(input_path.c_str(), &st) != 0) return fail("input not found: " + input_path);

  ToolInfo sips = resolve_tool(app, "sips", "-h");
  if (!sips.available || !sips.path) return fail(std::string("tool not found: sips"));

  auto temp = private_temp_dir();
  if (!temp) return fail("failed to read thumbnail: " + temp.error());
  std::uint64_t seq = THUMB_SEQ.fetch_add(1);
  std::filesystem::path out =
      *temp / ("plexiwander_thumb_" + std::to_string(::getpid()) + "_" + std::to_string(seq) + ".jpg");

  Command cmd(sips.path->string(), {"-Z", "96", "-s", "format", "jpeg", "-s", "formatOptions", "70", input_path,
                                    "--out", out.string()});
  auto run = run_capture(cmd, limit);
  if (!run) {
    remove_quietly(out);
    return fail("sips failed to start: " + run.error());
  }
  if (run->timed_out) {
    remove_quietly(out);
    // Rounds up to whole seconds: 1500 ms reports "2 s", and the default 30000 ms reports "30 s".
    auto seconds = (limit.count() + 999) / 1000;
    return fail("sips failed: no thumbnail after " + std::to_string(seconds) + " s");
  }
  if (!run->status.success()) {
    remove_quietly(out);
    std::string err = trim(lossy_utf8(run->err));
    // When sips writes nothing to stderr, the exit status description is used instead.
    if (err.empty()) err = run->status.describe();
    return fail("sips failed: " + err);
  }

  std::ifstream in(out, std::ios::binary);
  std::vector<std::uint8_t> bytes;
  bool read_ok = false;
  if (in) {
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    read_ok = !in.bad();
  }
  // errno is captured before close and remove can overwrite it.
  int read_errno = errno;
  in.close();
  remove_quietly(out);
  if (!read_ok) return fail("failed to read thumbnail: " + errno_text(read_errno));
  return bytes;
}

}  // namespace pw
