/*
 * Tracks desktop drags under X11 on a private display connection. change_count drains XFixes
 * notices and counts each time XdndSelection gets a new owner. file_paths asks that owner for
 * text/uri-list, waits briefly, and turns the answer into local paths. input and screen_area poll
 * the pointer, modifiers, Escape and the usable area of the monitor under a point. drop_folder
 * opens its own connection and decides from the window stack whether a drop landed on the desktop.
 */
#include "platform/drag_monitor.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "core/paths.h"
#include "core/text.h"

namespace pw::platform {

// Holds all X11 state for one source; it is used only by the thread that owns the connection.
struct X11DragSource::Impl {
  Display* dpy = nullptr;
  ::Window root = 0, requestor = 0;
  // The watched selection, the target type asked for, and the property on the requestor where the
  // answer is delivered.
  Atom selection = 0, uri_list = 0, property = 0;
  // The XFixes event base; selection notices arrive as this base plus XFixesSelectionNotify.
  int fixes_event = 0;
  // Zero when the keymap has no Escape key, and then Escape is never reported.
  KeyCode escape = 0;
  // The number of new owners seen so far; it only grows.
  std::uint64_t count = 0;
};

// Either step can fail: on a missing display or missing XFixes the connection is closed and null
// is returned, so no half-made source exists.
std::shared_ptr<X11DragSource> X11DragSource::open(const char* display_name) {
  Display* dpy = XOpenDisplay(display_name);
  if (!dpy) return nullptr;
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(dpy, &event_base, &error_base)) {
    XCloseDisplay(dpy);
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->dpy = dpy;
  impl->root = DefaultRootWindow(dpy);
  impl->fixes_event = event_base;
  impl->selection = XInternAtom(dpy, "XdndSelection", False);
  impl->uri_list = XInternAtom(dpy, "text/uri-list", False);
  impl->property = XInternAtom(dpy, "PW_DRAG_FILES", False);
  impl->escape = XKeysymToKeycode(dpy, XK_Escape);
  // An unmapped window to receive the converted selection.
  impl->requestor = XCreateSimpleWindow(dpy, impl->root, -10, -10, 1, 1, 0, 0, 0);
  // Only owner changes of XdndSelection on the root are delivered; change_count reads them later.
  XFixesSelectSelectionInput(dpy, impl->root, impl->selection, XFixesSetSelectionOwnerNotifyMask);
  XFlush(dpy);
  // The constructor is private, so a source exists only after open has checked the display and
  // XFixes.
  return std::shared_ptr<X11DragSource>(new X11DragSource(std::move(impl)));
}

X11DragSource::X11DragSource(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11DragSource::~X11DragSource() {
  // The destructor returns early when no display was opened, so no X call is made without a
  // connection.
  if (!impl_->dpy) return;
  XDestroyWindow(impl_->dpy, impl_->requestor);
  XCloseDisplay(impl_->dpy);
}

// Counts what has already queued without blocking. XPending flushes and reads, so all notices up
// to now are included.
std::uint64_t X11DragSource::change_count() {
  Display* dpy = impl_->dpy;
  while (XPending(dpy)) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type != impl_->fixes_event + XFixesSelectionNotify) continue;
    auto* n = reinterpret_cast<XFixesSelectionNotifyEvent*>(&ev);
    // Losing the owner (None) is not counted; only a new drag source taking the selection raises
    // the count.
    if (n->subtype == XFixesSetSelectionOwnerNotify && n->owner != None) ++impl_->count;
  }
  return impl_->count;
}

// Returns an empty list when there is no owner, no answer within 300 ms, a refused conversion, or
// an answer that is not 8-bit text.
std::vector<std::string> X11DragSource::file_paths() {
  Display* dpy = impl_->dpy;
  if (XGetSelectionOwner(dpy, impl_->selection) == None) return {};
  // Clears any earlier answer, so a property left from a previous drag cannot pass as this one's.
  XDeleteProperty(dpy, impl_->requestor, impl_->property);
  XConvertSelection(dpy, impl_->selection, impl_->uri_list, impl_->property, impl_->requestor, CurrentTime);
  XFlush(dpy);
  // The drag source answers from its own loop; a source that never answers
  // must not stall the monitor.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  XEvent ev;
  bool answered = false;
  while (!answered) {
    if (XCheckTypedWindowEvent(dpy, impl_->requestor, SelectionNotify, &ev)) {
      answered = true;
      break;
    }
    // The time left is worked out again on each pass, so spurious wakeups never stretch the 300 ms
    // total.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // Sleeps on the connection's socket until bytes arrive or the time runs out.
    pollfd pfd{ConnectionNumber(dpy), POLLIN, 0};
    poll(&pfd, 1, int(left.count()));
    // Reads the arrived bytes into Xlib's queue, where the next XCheckTypedWindowEvent can find
    // them.
    XEventsQueued(dpy, QueuedAfterReading);
  }
  // A None property means the owner refused the text/uri-list conversion.
  if (!answered || ev.xselection.property == None) return {};
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // Reads up to 1<<20 32-bit units, that is 4 MiB, and deletes the property once it is read
  // (True).
  if (XGetWindowProperty(dpy, impl_->requestor, impl_->property, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                         &items, &after, &data) != Success)
    return {};
  std::vector<std::string> out;
  if (data && format == 8) out = parse_uri_list(std::string_view(reinterpret_cast<char*>(data), items));
  if (data) XFree(data);
  return out;
}

// Fields stay at their defaults when the pointer query fails. Escape is read from the keymap
// whatever the pointer query returned.
quickdrop::InputState X11DragSource::input() {
  quickdrop::InputState s;
  ::Window root_ret = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  if (XQueryPointer(impl_->dpy, impl_->root, &root_ret, &child, &rx, &ry, &wx, &wy, &mask)) {
    s.left = mask & Button1Mask;
    s.shift = mask & ShiftMask;
    s.option = mask & Mod1Mask;  // Alt stands for Option
    s.x = rx;
    s.y = ry;
  }
  char keys[32] = {};
  XQueryKeymap(impl_->dpy, keys);
  // The keymap is a 256-bit array, one bit per keycode. Keycode 9 is bit 1 of byte 1.
  if (impl_->escape) s.escape = keys[impl_->escape / 8] & (1 << (impl_->escape % 8));
  return s;
}

namespace {

std::optional<long> cardinal(Display* dpy, ::Window w, Atom prop);

// The window manager's work area of the current desktop (the screen less its
// panels), when one is announced.
std::optional<quickdrop::Rect> work_area(Display* dpy, ::Window root) {
  // Passing True for only_if_exists gives None when no window manager has created the atom, and
  // then no work area is assumed.
  Atom area = XInternAtom(dpy, "_NET_WORKAREA", True);
  if (area == None) return std::nullopt;
  long desktop = 0;
  if (Atom current = XInternAtom(dpy, "_NET_CURRENT_DESKTOP", True); current != None)
    desktop = cardinal(dpy, root, current).value_or(0);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<quickdrop::Rect> out;
  // _NET_WORKAREA holds four cardinals per desktop, and the offset is in 32-bit units. Desktop 2
  // reads from offset 8.
  if (XGetWindowProperty(dpy, root, area, desktop * 4, 4, False, XA_CARDINAL, &type, &format, &items, &after,
                         &data) == Success &&
      data && format == 32 && items == 4) {
    auto* v = reinterpret_cast<long*>(data);
    out = quickdrop::Rect{double(v[0]), double(v[1]), double(v[2]), double(v[3])};
  }
  if (data) XFree(data);
  return out;
}

}  // namespace

// The first active RandR monitor holding the point wins; without one the whole root window is
// used, then it is cut down to the work area.
std::optional<quickdrop::Rect> X11DragSource::screen_area(double x, double y) {
  Display* dpy = impl_->dpy;
  ::Window root = impl_->root;
  std::optional<quickdrop::Rect> monitor;
  int n = 0;
  // With True only active monitors are listed.
  if (XRRMonitorInfo* monitors = XRRGetMonitors(dpy, root, True, &n)) {
    for (int i = 0; i < n && !monitor; ++i) {
      const auto& m = monitors[i];
      if (x >= m.x && y >= m.y && x < m.x + m.width && y < m.y + m.height)
        monitor = quickdrop::Rect{double(m.x), double(m.y), double(m.width), double(m.height)};
    }
    XRRFreeMonitors(monitors);
  }
  if (!monitor) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, root, &a)) return std::nullopt;
    monitor = quickdrop::Rect{0, 0, double(a.width), double(a.height)};
  }
  // The monitor less the panels that lie on it.
  if (auto area = work_area(dpy, root)) {
    // Intersects the monitor with the work area. A 1920x1080 monitor at 0,0 and a work area of
    // 0,32,1920,1048 give 0,32,1920,1048.
    double left = std::max(monitor->x, area->x), top = std::max(monitor->y, area->y);
    double right = std::min(monitor->x + monitor->width, area->x + area->width);
    double bottom = std::min(monitor->y + monitor->height, area->y + area->height);
    // When the work area misses this monitor altogether, the bare monitor is returned.
    if (right > left && bottom > top) return quickdrop::Rect{left, top, right - left, bottom - top};
  }
  return monitor;
}

namespace {

std::optional<std::string> file_uri_path(std::string_view uri) {
  constexpr std::string_view scheme = "file://";
  if (uri.substr(0, scheme.size()) != scheme) return std::nullopt;
  uri.remove_prefix(scheme.size());
  auto slash = uri.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto host = uri.substr(0, slash);
  // Paths on other hosts are not reachable as local files.
  if (!host.empty() && host != "localhost") return std::nullopt;
  // The leading slash is kept, so the path is absolute.
  uri.remove_prefix(slash);
  auto path = text::percent_decode_strict(uri);
  // Bad percent escapes and decoded NUL bytes are rejected, because a NUL would cut the path short
  // in C APIs.
  if (!path || path->find('\0') != std::string::npos) return std::nullopt;
  return path;
}

}  // namespace

// Lines may end in LF or CRLF; the last line needs no newline.
std::vector<std::string> parse_uri_list(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.remove_suffix(1);
    // Blank lines and '#' comment lines of text/uri-list are skipped.
    if (line.empty() || line[0] == '#') continue;
    if (auto p = file_uri_path(line)) out.push_back(std::move(*p));
  }
  return out;
}

namespace {

// Gives none unless the property is exactly one 32-bit cardinal.
std::optional<long> cardinal(Display* dpy, ::Window w, Atom prop) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<long> v;
  if (XGetWindowProperty(dpy, w, prop, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) == Success &&
      data && items == 1 && format == 32)
    v = *reinterpret_cast<long*>(data);
  if (data) XFree(data);
  return v;
}

// Reads at most 32 atoms of the list.
bool has_atom(Display* dpy, ::Window w, Atom prop, Atom value) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(dpy, w, prop, 0, 32, False, XA_ATOM, &type, &format, &items, &after, &data) == Success &&
      data && format == 32) {
    auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < items; ++i) found |= atoms[i] == value;
  }
  if (data) XFree(data);
  return found;
}

// The program's own window inside a window manager's frame.
::Window client_of(Display* dpy, ::Window w, Atom wm_state, int depth = 0) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // Only the type matters here: a window with WM_STATE is a client, and a zero-length read is
  // enough to learn whether the property exists.
  XGetWindowProperty(dpy, w, wm_state, 0, 0, False, AnyPropertyType, &type, &format, &items, &after, &data);
  if (data) XFree(data);
  if (type != None) return w;
  // The search checks windows down to four levels below the start and does not go deeper.
  if (depth > 3) return 0;
  ::Window r = 0, parent = 0, *kids = nullptr;
  unsigned int n = 0;
  ::Window found = 0;
  if (XQueryTree(dpy, w, &r, &parent, &kids, &n)) {
    for (unsigned int i = 0; i < n && !found; ++i) found = client_of(dpy, kids[i], wm_state, depth + 1);
    if (kids) XFree(kids);
  }
  return found;
}

}  // namespace

// Returns the desktop folder only when the pointer is over no other program's window or over a
// window typed as the desktop, and the folder exists.
std::optional<std::string> drop_folder(const char* display_name) {
  Display* dpy = XOpenDisplay(display_name);
  if (!dpy) return std::nullopt;
  ::Window root = DefaultRootWindow(dpy);
  ::Window root_ret = 0, child = 0, parent = 0, *kids = nullptr;
  int px = 0, py = 0, wx = 0, wy = 0;
  unsigned int mask = 0, n = 0;
  // Set by the first eligible window under the pointer: true when it is the desktop, false when it
  // is another window.
  std::optional<bool> over_desktop;  // none: no window under the pointer
  if (XQueryPointer(dpy, root, &root_ret, &child, &px, &py, &wx, &wy, &mask) &&
      XQueryTree(dpy, root, &root_ret, &parent, &kids, &n)) {
    Atom wm_state = XInternAtom(dpy, "WM_STATE", False);
    Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", False);
    Atom type_atom = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
    Atom desktop = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    // XQueryTree lists children bottom to top, so walking from the end finds the topmost window
    // first.
    for (unsigned int i = n; i-- > 0 && !over_desktop;) {  // top of the stack first
      XWindowAttributes a;
      // Unmapped and override-redirect windows, such as menus and tooltips, are passed over.
      if (!XGetWindowAttributes(dpy, kids[i], &a) || a.map_state != IsViewable || a.override_redirect) continue;
      // The hit test counts the border on both sides of the window.
      if (px < a.x || py < a.y || px >= a.x + a.width + 2 * a.border_width ||
          py >= a.y + a.height + 2 * a.border_width)
        continue;
      ::Window client = client_of(dpy, kids[i], wm_state);
      // Without a WM_STATE client inside, the frame itself is inspected.
      if (!client) client = kids[i];
      // This program's own windows are looked through, so they never count as the drop target.
      if (cardinal(dpy, client, pid_atom) == long(getpid())) continue;
      // A true result stops the loop; a false one does too.
      over_desktop = has_atom(dpy, client, type_atom, desktop);
    }
    if (kids) XFree(kids);
  } else {
    XCloseDisplay(dpy);
    return std::nullopt;
  }
  XCloseDisplay(dpy);
  // An ordinary program's window is under the pointer, so no folder can be named.
  if (over_desktop && !*over_desktop) return std::nullopt;
  // Returns none when the desktop folder is not known or is not a directory.
  auto dir = user_dir(UserDir::Desktop);
  if (!dir) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::is_directory(*dir, ec)) return std::nullopt;
  return dir->string();
}

}  // namespace pw::platform
