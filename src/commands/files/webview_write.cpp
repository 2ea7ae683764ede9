/*
 * Reserves an output path for a document the page renders itself, then writes the bytes the page
 * hands back. begin_webview_write checks that the input exists. It then asks the app-wide
 * WebviewWriteState to pick a path through choose_path and hold that path with its input.
 * finish_webview_write takes the reservation, writes the bytes to a staged file beside the
 * destination, renames it into place, and passes the pair on to sharing and password bookkeeping.
 * Since the state holds one reservation, every begin must be ended by a finish or a cancel before
 * another begin succeeds.
 */
#include "commands/files/webview_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <filesystem>

#include "converters/naming.h"
#include "converters/pdf/unlocked.h"
#include "converters/request.h"
#include "core/paths.h"

namespace pw {

namespace {

// Installs the state on first use, so begin, finish and cancel work whether or not start-up
// registered it.
std::shared_ptr<WebviewWriteState> state_of(AppContext& app) {
  install_webview_write(app);
  return app.state<WebviewWriteState>();
}

// stat follows symlinks, so a link to a regular file passes, while a folder, a device or a missing
// path fails.
bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<std::string, std::string> choose_path(const WebviewWriteArgs& args) {
  if (args.output_path) {
    // The page's own choice stands, except that the input is never the
    // file a render replaces.
    if (!same_file(args.input_path, *args.output_path)) return *args.output_path;
    // When the chosen path is the input itself, resolve_collision derives another name, so the
    // rename in finish_webview_write never replaces the input.
    auto next = resolve_collision(*args.output_path, false);
    if (!next) return fail(next.error().detail());
    return std::move(next.value());
  }
  // Without an explicit path, the usual naming rules decide, fed from the same fields a normal
  // conversion request carries.
  ConvertRequest request;
  request.input_path = args.input_path;
  request.output_format = args.output_format;
  request.output_dir = args.output_dir;
  request.auto_overwrite = args.auto_overwrite;
  auto planned = plan_output_path(request);
  if (!planned) return fail(planned.error().detail());
  return std::move(planned.value());
}

Result<void, std::string> write_whole(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // O_TRUNC empties any staged file left from before, and the 0666 mode is narrowed by the process
  // umask.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(errno_text(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A write interrupted by a signal is retried, and a short write advances done and loops until
    // every byte is out.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved first because close may overwrite it.
      int err = errno;
      ::close(fd);
      return fail(errno_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  // close can report a late write error, so its failure fails the whole write.
  if (::close(fd) != 0) return fail(errno_text(errno));
  return {};
}

}  // namespace

Result<std::string, std::string> WebviewWriteState::reserve(
    const std::string& input, const std::function<Result<std::string, std::string>()>& choose) {
  std::lock_guard lock(mutex_);
  // A second begin while one is pending is refused rather than overwriting the first reservation.
  if (pending_) return fail(std::string("a write is already in flight"));
  // choose runs under the lock, so two begins cannot both plan a path and then both store it; a
  // failed choice leaves the slot empty.
  auto path = choose();
  if (path) pending_ = Pending{path.value(), input};
  return path;
}

std::optional<WebviewWriteState::Pending> WebviewWriteState::take() {
  std::lock_guard lock(mutex_);
  // Moving from an optional leaves it engaged with a moved-from value, hence the explicit reset
  // below.
  auto out = std::move(pending_);
  pending_.reset();
  return out;
}

void install_webview_write(AppContext& app) {
  if (!app.state<WebviewWriteState>()) app.states().manage(std::make_shared<WebviewWriteState>());
}

Result<std::string, std::string> begin_webview_write(AppContext& app, const WebviewWriteArgs& args) {
  if (!is_regular_file(args.input_path)) return fail(std::string("input file not found"));
  return state_of(app)->reserve(args.input_path, [&] { return choose_path(args); });
}

Result<std::string, std::string> finish_webview_write(AppContext& app, std::span<const std::uint8_t> bytes) {
  // The reservation is taken before any check, so an empty document or a failed write also ends it
  // and the page must begin again.
  auto pending = state_of(app)->take();
  if (!pending) return fail(std::string("no render in flight"));
  if (bytes.empty()) return fail(std::string("renderer returned an empty document"));

  // Written beside the destination and renamed into place, so a failed
  // write never leaves half a document where a good file was.
  StagedOutput staged{std::filesystem::path(pending->output)};
  if (auto written = write_whole(staged.path(), bytes); !written) return fail("failed to write output: " + written.error());
  // The staged file sits beside the destination, so the rename stays on one file system and
  // replaces the destination in one step.
  if (::rename(staged.path().c_str(), pending->output.c_str()) != 0)
    return fail("failed to write output: " + errno_text(errno));
  // These calls are reached only after the rename succeeded, so the output they are given exists.
  share_output(app, pending->input, pending->output);
  remember_password_of(app, pending->input, pending->output);
  return pending->output;
}

// Dropping the reservation is all a cancel does, because nothing is on disk before finish.
void cancel_webview_write(AppContext& app) { state_of(app)->take(); }

}  // namespace pw
