// Another program on the test's X display, for the end-to-end suite:
//   pw_fake_desktop drag X Y MS FILE...  presses the first button at (X, Y)
//       with Shift held (XTest), then takes the drag selection and answers its
//       uri-list with FILE... as a drag source does, holds for MS ms (MS 0: until
//       its standard input ends), releases.
//   pw_fake_desktop grab KEYSYM MODS MS  grabs a key combination (MODS: any of
//       c, a, s, m for Control, Alt, Shift, Super) for MS ms, as a program that
//       already owns a global shortcut does.
// Prints "ready" once the drag or grab is in place.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

std::string file_uri(const char* path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path); *p; ++p) {
    if (std::isalnum(*p) || std::strchr("/-._~", *p)) out += char(*p);
    else {
      out += '%';
      out += hex[*p >> 4];
      out += hex[*p & 15];
    }
  }
  return out;
}

void answer(Display* dpy, const XSelectionRequestEvent& req, Atom uri_list, Atom targets, const std::string& list) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = req.requestor;
  reply.xselection.selection = req.selection;
  reply.xselection.target = req.target;
  reply.xselection.time = req.time;
  reply.xselection.property = None;
  if (req.target == uri_list) {
    XChangeProperty(dpy, req.requestor, req.property, uri_list, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
    reply.xselection.property = req.property;
  } else if (req.target == targets) {
    Atom offered[] = {targets, uri_list};
    XChangeProperty(dpy, req.requestor, req.property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(offered), 2);
    reply.xselection.property = req.property;
  }
  XSendEvent(dpy, req.requestor, False, 0, &reply);
  XFlush(dpy);
}

int drag(Display* dpy, int x, int y, int ms, int argc, char** files) {
  std::string list;
  for (int i = 0; i < argc; ++i) list += file_uri(files[i]) + "\r\n";
  Window owner = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  Atom selection = XInternAtom(dpy, "XdndSelection", False);
  Atom uri_list = XInternAtom(dpy, "text/uri-list", False);
  Atom targets = XInternAtom(dpy, "TARGETS", False);
  KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);

  XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
  XTestFakeKeyEvent(dpy, shift, True, CurrentTime);
  XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
  XSync(dpy, False);
  // A drag takes the selection after the press, as real drag sources do.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  XSetSelectionOwner(dpy, selection, owner, CurrentTime);
  XSync(dpy, False);
  std::puts("ready");
  std::fflush(stdout);

  auto end = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (ms > 0 && Clock::now() >= end) break;
    if (ms == 0) {
      pollfd in{STDIN_FILENO, POLLIN, 0};
      char byte;
      if (poll(&in, 1, 0) > 0 && read(STDIN_FILENO, &byte, 1) <= 0) break;
    }
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == SelectionRequest) answer(dpy, ev.xselectionrequest, uri_list, targets, list);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
  XTestFakeKeyEvent(dpy, shift, False, CurrentTime);
  XSync(dpy, False);
  return 0;
}

int grab(Display* dpy, const char* keysym_name, const char* mods, int ms) {
  KeySym sym = XStringToKeysym(keysym_name);
  if (sym == NoSymbol) {
    std::fprintf(stderr, "unknown keysym %s\n", keysym_name);
    return 2;
  }
  unsigned mask = 0;
  for (const char* m = mods; *m; ++m) {
    if (*m == 'c') mask |= ControlMask;
    else if (*m == 'a') mask |= Mod1Mask;
    else if (*m == 's') mask |= ShiftMask;
    else if (*m == 'm') mask |= Mod4Mask;
  }
  KeyCode code = XKeysymToKeycode(dpy, sym);
  // With and without Num Lock and Caps Lock, like shortcut libraries grab.
  for (unsigned extra : {0u, unsigned(Mod2Mask), unsigned(LockMask), unsigned(Mod2Mask | LockMask)})
    XGrabKey(dpy, code, mask | extra, DefaultRootWindow(dpy), True, GrabModeAsync, GrabModeAsync);
  XSync(dpy, False);
  std::puts("ready");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "no display\n");
    return 2;
  }
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor)) {
    std::fprintf(stderr, "no XTest\n");
    return 2;
  }
  if (argc >= 6 && std::strcmp(argv[1], "drag") == 0)
    return drag(dpy, std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), argc - 5, argv + 5);
  if (argc == 5 && std::strcmp(argv[1], "grab") == 0) return grab(dpy, argv[2], argv[3], std::atoi(argv[4]));
  std::fprintf(stderr, "usage: pw_fake_desktop drag X Y MS FILE... | grab KEYSYM MODS MS\n");
  return 2;
}
