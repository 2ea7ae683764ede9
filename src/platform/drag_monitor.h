// The desktop's drag state under X11: a drag announces itself by taking the
// XdndSelection (seen through XFixes), its files are the selection's
// text/uri-list, and the pointer, buttons and keys are polled.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quickdrop/monitor.h"

namespace pw::platform {

class X11DragSource : public quickdrop::DragSource {
 public:
  // Its own connection, used by one thread only. Null when the display or
  // XFixes is missing.
  static std::shared_ptr<X11DragSource> open(const char* display_name = nullptr);
  ~X11DragSource() override;

  std::uint64_t change_count() override;
  std::vector<std::string> file_paths() override;
  quickdrop::InputState input() override;
  std::optional<quickdrop::Rect> screen_area(double x, double y) override;

  struct Impl;

 private:
  explicit X11DragSource(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Local file paths of a text/uri-list; other schemes and hosts are skipped.
std::vector<std::string> parse_uri_list(std::string_view text);

// The folder a drop under the pointer landed in: the user's desktop folder
// (as user-dirs.dirs names it) when no other program's window is under it,
// otherwise none (file-manager windows do not tell their folder under X11).
std::optional<std::string> drop_folder(const char* display_name = nullptr);

}  // namespace pw::platform
