// A display of the test's own: Xvfb on a number it picks itself, so a test
// can move the pointer and click without disturbing the others.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace pw::test {

class PrivateDisplay {
 public:
  PrivateDisplay(int width, int height) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      ::setpgid(0, 0);
      // A test killed at its time limit takes its server with it.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      std::string fd = std::to_string(fds[1]), screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    // Xvfb writes its number once it accepts clients.
    char c;
    std::string number;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
    if (!name_.empty()) dpy_ = XOpenDisplay(name_.c_str());
  }
  ~PrivateDisplay() { stop(); }
  // Ends the server; clients still on it see their connection close.
  void stop() {
    if (dpy_) XCloseDisplay(dpy_);
    dpy_ = nullptr;
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  explicit operator bool() const { return dpy_ != nullptr; }
  const std::string& name() const { return name_; }
  Display* display() const { return dpy_; }

  ::Window map_window(int x, int y, int width, int height) {
    XSetWindowAttributes a{};
    a.override_redirect = False;
    ::Window w = XCreateWindow(dpy_, DefaultRootWindow(dpy_), x, y, width, height, 0, CopyFromParent, InputOutput,
                               CopyFromParent, 0, &a);
    XMapRaised(dpy_, w);
    XSync(dpy_, False);
    return w;
  }

  void move_pointer(int x, int y) {
    XTestFakeMotionEvent(dpy_, -1, x, y, 0);
    XSync(dpy_, False);
  }

  // Waits until another client holds the pointer grab (a picker waiting for
  // the user's click); false when none does within `limit`.
  bool wait_for_pointer_grab(std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    ::Window root = DefaultRootWindow(dpy_);
    while (std::chrono::steady_clock::now() < end) {
      int r = XGrabPointer(dpy_, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
      if (r == AlreadyGrabbed) return true;
      if (r == GrabSuccess) XUngrabPointer(dpy_, CurrentTime);
      XSync(dpy_, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  std::string name_;
  Display* dpy_ = nullptr;
};

}  // namespace pw::test
