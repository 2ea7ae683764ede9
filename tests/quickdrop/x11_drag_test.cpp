// The X11 drag source against a real display: a test window takes the drag
// selection as a drag source would and answers the uri-list request.
#include <gtest/gtest.h>

#include "platform/drag_monitor.h"
#include "private_display.h"
#include "recording_app.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using pw::platform::parse_uri_list;
using pw::platform::X11DragSource;
using pw::test::PrivateDisplay;
using pw::test::TestHome;
using pw::test::write_file;

TEST(UriList, LocalFilesOnlyDecoded) {
  // Only file URIs with an empty host or localhost become paths. Comments, other hosts, http, an
  // invalid escape and an escape that decodes to NUL are all dropped, and UTF-8 escapes decode to
  // their characters.
  auto paths = parse_uri_list(
      "# comment\r\nfile:///home/u/My%20Photo.jpg\r\nfile://localhost/tmp/a%2Bb.png\r\n"
      "file://otherhost/x.png\r\nhttp://example.com/y.png\r\nfile:///bad%zz\r\nfile:///nul%00.png\r\n"
      "file:///tmp/%C3%A9t%C3%A9.txt");
  EXPECT_EQ(paths, (std::vector<std::string>{"/home/u/My Photo.jpg", "/tmp/a+b.png", "/tmp/été.txt"}));
}

TEST(X11Drag, SeesADragStartAndReadsItsFiles) {
  // Needs a live X server and skips otherwise.
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
  auto source = X11DragSource::open();
  ASSERT_TRUE(source);
  // The count taken before another client takes the drag selection.
  auto before = source->change_count();

  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_TRUE(dpy);
  ::Window owner = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  Atom selection = XInternAtom(dpy, "XdndSelection", False);
  Atom uri_list = XInternAtom(dpy, "text/uri-list", False);
  // Another client taking XdndSelection is what the source must notice as a new drag.
  XSetSelectionOwner(dpy, selection, owner, CurrentTime);
  XSync(dpy, False);

  // The drag source's side: answer conversion requests until told to stop.
  std::atomic<bool> stop{false};
  std::thread answer([&] {
    const std::string list = "file:///tmp/one.png\r\nfile:///tmp/two%20words.jpg\r\n";
    while (!stop) {
      while (XPending(dpy)) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type != SelectionRequest) continue;
        auto& req = ev.xselectionrequest;
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = req.requestor;
        reply.xselection.selection = req.selection;
        reply.xselection.target = req.target;
        reply.xselection.time = req.time;
        // Any target other than the uri-list is refused with property None.
        reply.xselection.property = None;
        if (req.target == uri_list) {
          XChangeProperty(dpy, req.requestor, req.property, uri_list, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
          reply.xselection.property = req.property;
        }
        XSendEvent(dpy, req.requestor, False, 0, &reply);
        XFlush(dpy);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });

  // The notice arrives asynchronously; wait for it without a clock.
  std::uint64_t now = before;
  // Up to 500 checks 10 ms apart, ending as soon as the count moves.
  for (int i = 0; i < 500 && now == before; ++i) {
    now = source->change_count();
    if (now == before) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One takeover of the selection gives exactly one change.
  EXPECT_EQ(now, before + 1);
  // Read through a conversion that the answering thread serves; %20 decodes to a space.
  EXPECT_EQ(source->file_paths(), (std::vector<std::string>{"/tmp/one.png", "/tmp/two words.jpg"}));
  EXPECT_FALSE(source->input().left);  // nobody holds the button under Xvfb

  stop = true;
  answer.join();
  XDestroyWindow(dpy, owner);
  XCloseDisplay(dpy);
}

// On a display of the test's own, so no other test's window is under the
// pointer.
TEST(DropFolder, TheDesktopFolderAsUserDirsNameItUnlessAWindowIsUnderThePointer) {
  // An 800 by 600 Xvfb of its own; without Xvfb the test skips.
  PrivateDisplay x(800, 600);
  if (!x) GTEST_SKIP() << "no Xvfb";
  TestHome home;
  const std::filesystem::path desk = std::filesystem::path(std::getenv("HOME")) / "Schreibtisch";
  write_file(std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "user-dirs.dirs",
             "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  x.move_pointer(400, 300);
  // The user-dirs entry points under HOME, and until that folder exists there is no drop folder.
  EXPECT_EQ(pw::platform::drop_folder(x.name().c_str()), std::nullopt) << "the folder does not exist yet";
  std::filesystem::create_directories(desk);
  EXPECT_EQ(pw::platform::drop_folder(x.name().c_str()), desk.string());

  ::Window other = x.map_window(300, 200, 200, 200);
  EXPECT_EQ(pw::platform::drop_folder(x.name().c_str()), std::nullopt) << "another program's window";
  Display* dpy = x.display();
  Atom desktop = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
  // Giving that window the desktop window type makes the pointer count as over the desktop again.
  XChangeProperty(dpy, other, XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&desktop), 1);
  XSync(dpy, False);
  EXPECT_EQ(pw::platform::drop_folder(x.name().c_str()), desk.string())
      << "the file manager's desktop window";
}
