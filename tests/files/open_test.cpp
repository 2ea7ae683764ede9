/*
 * Tests validate_openable, open_file and show_in_folder against a temporary home. The first test
 * builds a folder of awkward files and checks that each path comes back either as its canonical
 * path or as a fixed refusal text. The second test installs a fake desktop handler that appends
 * its arguments to a record file and makes it the default for PDF, JPEG and directories. It then
 * reads that record to see what each call launched. Last, it puts a FakeFileManager on a
 * PrivateBus and checks that show_in_folder hands the file to that service and launches nothing,
 * including when the service never answers within the given timeout.
 */
#include "commands/files/open.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <thread>

#include "core/process.h"
#include "recording_app.h"

namespace fs = std::filesystem;
using namespace pw;
using pw::test::read_file;
using pw::test::TestHome;
using pw::test::write_file;

namespace {

// Every executable or bundle case in the table below expects this same text.
const char* kRefused = "refusing to open an executable or application bundle";

TEST(ValidateOpenable, Cases) {
  TestHome home;
  const fs::path d = home.path() / "files";
  write_file(d / "report.PDF", "%PDF");
  write_file(d / "README", "plain");
  write_file(d / "Setup.PKG", "x");
  write_file(d / "run.sh", "echo hi");
  fs::create_directories(d / "Tool.app" / "Contents");
  fs::create_directories(d / "Folder");
  // The link carries a document extension but points at a shell script, so its expected refusal
  // shows that the link's target is what gets judged.
  fs::create_symlink(d / "run.sh", d / "invoice.pdf");
  for (auto name : {"x.desktop", "Tool.AppImage", "setup.run", "pkg.deb", "app.jar", "a.exe", "b.command"})
    write_file(d / name, "x");
  // As exFAT, NTFS and SMB mounts show every file: mode 0777.
  auto everything = [&](const fs::path& p) { fs::permissions(p, fs::perms::all); };
  // ImageMagick's convert makes a real JPEG, so the image case holds actual picture data; the test
  // stops if the tool is missing or fails.
  auto photo = run_capture(Command("convert", {"-size", "4x4", "xc:red", (d / "photo.jpg").string()}));
  ASSERT_TRUE(photo && photo->status.success());
  everything(d / "photo.jpg");
  write_file(d / "notes.txt", "meeting at ten\n");
  everything(d / "notes.txt");
  write_file(d / "tool", "#!/bin/sh\necho hi\n");
  everything(d / "tool");
  write_file(d / "script.txt", "#!/bin/sh\nrm -rf ~\n");  // named like a document
  everything(d / "script.txt");
  write_file(d / "launcher", "[Desktop Entry]\nType=Application\nExec=sh\n");
  everything(d / "launcher");
  // The same real binary is stored under a plain name and under a picture name; the table expects
  // both to be refused, so the extension alone does not clear a file.
  fs::copy_file("/bin/true", d / "program");
  fs::copy_file("/bin/true", d / "picture.jpg");  // a program named like a picture
  // A blocking open of a FIFO waits for a writer, so the pipe case at the end of the table would
  // hang the test if the check opened it that way.
  ASSERT_EQ(::mkfifo((d / "pipe.pdf").c_str(), 0666), 0);

  struct Case {
    std::string path;
    std::string expected;  // a canonical path, or the error text
    bool ok;
  };
  const std::vector<Case> cases = {
      {"file://" + (d / "report.PDF").string(), "refusing to open a URL", false},
      {(d / "a://b").string(), "refusing to open a URL", false},
      {(d / "missing.pdf").string(), "path does not exist", false},
      {(d / "report.PDF").string(), (d / "report.PDF").string(), true},
      {(d / "Folder" / ".." / "." / "report.PDF").string(), (d / "report.PDF").string(), true},
      {(d / "README").string(), (d / "README").string(), true},
      {(d / "Folder").string(), (d / "Folder").string(), true},
      {(d / "Setup.PKG").string(), kRefused, false},
      {(d / "Tool.app").string(), kRefused, false},
      {(d / "invoice.pdf").string(), kRefused, false},  // a link to a script
      {(d / "x.desktop").string(), kRefused, false},
      {(d / "Tool.AppImage").string(), kRefused, false},
      {(d / "setup.run").string(), kRefused, false},
      {(d / "pkg.deb").string(), kRefused, false},
      {(d / "app.jar").string(), kRefused, false},
      {(d / "a.exe").string(), kRefused, false},
      {(d / "b.command").string(), kRefused, false},
      {(d / "photo.jpg").string(), (d / "photo.jpg").string(), true},
      {(d / "notes.txt").string(), (d / "notes.txt").string(), true},
      {(d / "tool").string(), kRefused, false},
      {(d / "script.txt").string(), kRefused, false},
      {(d / "launcher").string(), kRefused, false},
      {(d / "program").string(), kRefused, false},
      {(d / "picture.jpg").string(), kRefused, false},
      {(d / "pipe.pdf").string(), (d / "pipe.pdf").string(), true},  // answered without waiting for a writer
  };
  // SCOPED_TRACE tags any failure with the path being checked.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = validate_openable(c.path);
    // The kind of result is asserted first, so a case that fails or succeeds wrongly stops with
    // its value or error printed before the text comparison.
    ASSERT_EQ(r.ok(), c.ok) << (r ? *r : r.error());
    EXPECT_EQ(r ? *r : r.error(), c.expected);
  }
}

// Stands in for a file manager on a private session bus; one that does not
// answer keeps its calls waiting.
class FakeFileManager {
 public:
  // The constructor blocks until run() has connected, exported ShowItems and asked for the name,
  // so owned() is settled by the time a test reads it.
  explicit FakeFileManager(std::string address, bool answers = true)
      : address_(std::move(address)), answers_(answers) {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return ready_; });
  }
  ~FakeFileManager() {
    stop_ = true;
    // The loop in run() blocks inside g_main_context_iteration; this wakeup makes the call return
    // so the loop can see stop_ and end before join.
    g_main_context_wakeup(ctx_);
    thread_.join();
  }
  // True only if RequestName answered with code 1; it stays false if the connection or the call
  // failed.
  bool owned() const { return owned_; }
  // Returns a copy under the lock, because on_call appends to shown_ on the fake's own thread.
  std::vector<std::string> shown() {
    std::lock_guard lock(mu_);
    return shown_;
  }

 private:
  // Runs on the fake's thread for each incoming call and records every URI that a ShowItems call
  // carries. A fake built with answers false holds the invocation, so the caller keeps waiting
  // until the fake is destroyed. Any other method gets an empty reply straight away.
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                      GVariant* params, GDBusMethodInvocation* inv, gpointer self_ptr) {
    auto* self = static_cast<FakeFileManager*>(self_ptr);
    if (std::string(method) == "ShowItems") {
      GVariantIter* iter = nullptr;
      const char* startup = nullptr;
      // "as" yields an iterator that must be freed, while "&s" borrows the startup string from
      // params instead of copying it.
      g_variant_get(params, "(as&s)", &iter, &startup);
      const char* uri;
      std::lock_guard lock(self->mu_);
      while (g_variant_iter_loop(iter, "&s", &uri)) self->shown_.push_back(uri);
      g_variant_iter_free(iter);
      if (!self->answers_) {
        self->waiting_.push_back(inv);
        return;
      }
    }
    g_dbus_method_invocation_return_value(inv, nullptr);
  }

  // Gives the thread its own main context and makes it the thread default, so the connection's
  // calls are dispatched here. It connects to the private bus, exports the interface and requests
  // the well-known name. It then signals ready and serves calls until stop_ is set.
  void run() {
    ctx_ = g_main_context_new();
    g_main_context_push_thread_default(ctx_);
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    // If the connection fails, owned_ stays false, and the test's assertion on owned() reports it.
    if (conn) {
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
          "<node><interface name='org.freedesktop.FileManager1'>"
          "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
          "</interface></node>",
          nullptr);
      static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(conn, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          -1, nullptr, nullptr);
      if (reply) {
        guint32 code = 0;
        g_variant_get(reply, "(u)", &code);
        owned_ = code == 1;
        g_variant_unref(reply);
      }
      g_dbus_node_info_unref(info);
    }
    {
      std::lock_guard lock(mu_);
      // ready_ is set under the mutex before the notify, so the constructor's wait cannot miss it.
      // This happens even when setup failed, so the constructor never hangs.
      ready_ = true;
    }
    cv_.notify_all();
    while (!stop_) g_main_context_iteration(ctx_, TRUE);
    // Held calls are answered only at shutdown, which ends the wait of any caller still blocked on
    // them.
    for (auto* inv : waiting_) g_dbus_method_invocation_return_value(inv, nullptr);
    if (conn) {
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    // The pop mirrors the earlier push, undoing it before the context is released.
    g_main_context_pop_thread_default(ctx_);
    g_main_context_unref(ctx_);
  }

  std::string address_;
  std::thread thread_;
  GMainContext* ctx_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  // Both are atomic because the test's thread writes stop_ or reads owned_ without taking mu_.
  std::atomic<bool> owned_{false}, stop_{false};
  bool answers_ = true;
  // Invocations kept back by a fake that does not answer; run() replies to them all on exit.
  std::vector<GDBusMethodInvocation*> waiting_;
  std::vector<std::string> shown_;
};

// A private session bus that this test stops however it ends: a check that fails returns from the
// test, and a daemon left to GLib's watcher can outlive a short run on a busy machine, keeping
// ctest waiting on the output it holds.
class PrivateBus {
 public:
  // g_test_dbus_up starts the daemon, so address() is valid as soon as construction returns.
  PrivateBus() : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)) { g_test_dbus_up(bus_); }
  ~PrivateBus() { down(); }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  const char* address() const { return g_test_dbus_get_bus_address(bus_); }
  // Because bus_ is nulled after the first call, an explicit down() followed by the destructor
  // tears the daemon down only once.
  void down() {
    if (!bus_) return;
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
    bus_ = nullptr;
  }

 private:
  GTestDBus* bus_;
};

std::string uri_of(const fs::path& p) {
  char* u = g_filename_to_uri(p.c_str(), nullptr, nullptr);
  std::string s = u;
  g_free(u);
  return s;
}

// Waits for the fake handler, which the launcher starts and does not wait for.
std::string wait_for_lines(const fs::path& record, std::size_t lines) {
  // Polls up to 200 times at 50 ms, about ten seconds, counting newline-ended lines. On timeout it
  // returns whatever exists, so the EXPECT shows the actual contents.
  for (int i = 0; i < 200; ++i) {
    std::string text = fs::exists(record) ? read_file(record) : "";
    if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fs::exists(record) ? read_file(record) : "";
}

// One test: GIO reads the desktop's handler tables once per process.
TEST(OpenAndShow, ThroughTheDesktopDefaultsAndTheFileManager) {
  TestHome home;
  const fs::path record = home.path() / "opened.txt";
  // The handler script writes each argument on its own line at the end of the record file.
  auto handler = write_file(home.path() / "bin" / "fake-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" +
                                                                    record.string() + "'\n");
  fs::permissions(handler, fs::perms::owner_all);
  // The %u field code makes the handler receive the file as a single argument.
  write_file(home.path() / "data" / "applications" / "pw-fake-open.desktop",
             "[Desktop Entry]\nType=Application\nName=Fake\nExec=" + handler.string() +
                 " %u\nMimeType=application/pdf;image/jpeg;inode/directory;\n");
  write_file(home.path() / "config" / "mimeapps.list",
             "[Default Applications]\napplication/pdf=pw-fake-open.desktop\nimage/jpeg=pw-fake-open.desktop\n"
             "inode/directory=pw-fake-open.desktop\n");
  // No session bus at first: show_in_folder falls back to the folder.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home.path() / "no-bus").string()).c_str(), 1);

  auto report = write_file(home.path() / "docs" / "report.PDF", "%PDF-1.4\n%%EOF\n");
  // open_file is called a second time only when the assertion fails, to print its error.
  ASSERT_TRUE(open_file(report.string())) << open_file(report.string()).error();
  // GIO hands local files to the handler as paths.
  EXPECT_EQ(wait_for_lines(record, 1), report.string() + "\n");

  // With the bus address pointing at nothing, the record expects the parent folder as the second
  // line, opened through the inode/directory handler.
  auto shown = show_in_folder(report.string());
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(wait_for_lines(record, 2), report.string() + "\n" + report.parent_path().string() + "\n");

  // A camera picture on an exFAT card: every mode bit set.
  auto photo = home.path() / "card" / "DCIM" / "IMG_0001.JPG";
  fs::create_directories(photo.parent_path());
  auto made = run_capture(Command("convert", {"-size", "8x8", "xc:blue", photo.string()}));
  ASSERT_TRUE(made && made->status.success());
  // Every mode bit is set, as on an exFAT card, yet the picture is still expected to open.
  fs::permissions(photo, fs::perms::all);
  auto opened = open_file(photo.string());
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(wait_for_lines(record, 3),
            report.string() + "\n" + report.parent_path().string() + "\n" + photo.string() + "\n");

  using Launch = std::function<Result<void, std::string>(const std::string&)>;
  // show_in_folder also takes a timeout (used below), so a lambda adapts it to the one-argument
  // Launch type. Both calls must refuse a missing path and a URL with the same texts.
  for (const Launch& run : {Launch(open_file), Launch([](const std::string& p) { return show_in_folder(p); })}) {
    auto missing = run((home.path() / "nope.pdf").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "path does not exist");
    auto url = run("file://" + report.string());
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error(), "refusing to open a URL");
  }

  // A file manager on the bus selects the file itself.
  PrivateBus bus;
  {
    // Each fake lives in its own block, so it is destroyed and has released the name before the
    // next fake requests it.
    FakeFileManager manager(bus.address());
    ASSERT_TRUE(manager.owned());
    auto r = show_in_folder(report.string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(manager.shown(), std::vector<std::string>{uri_of(report)});
  }
  // One that takes too long gets no second window from us.
  {
    FakeFileManager slow(bus.address(), false);
    ASSERT_TRUE(slow.owned());
    // The 300 ms limit is far shorter than the fake's wait, which only ends when the fake is
    // destroyed.
    auto r = show_in_folder(report.string(), std::chrono::milliseconds(300));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "failed to show in folder: the file manager did not answer");
    // The call did reach the file manager; only the answer was missing.
    EXPECT_EQ(slow.shown(), std::vector<std::string>{uri_of(report)});
  }
  // The daemon is stopped before the record is read for the final count.
  bus.down();
  std::string lines = read_file(record);
  // Only the three launches from before the bus cases may appear in the record.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3) << "the file manager paths launched nothing";
}

}  // namespace
