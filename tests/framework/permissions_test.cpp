/*
 * Checks command_allowed against a table of command, window and origin rows, each with its
 * expected verdict; a single loop runs every row and names the failing command and window.
 */
#include <gtest/gtest.h>

#include "framework/permissions.h"

using namespace pw::fw;

TEST(Permissions, Table) {
  // Commands take the form "plugin:name|command" or a bare name. Remote origin is refused in every
  // row that uses it. Malformed names are refused too: a missing command part, an empty plugin
  // name and a plugin name in capitals. An unlisted window is refused as well.
  struct Case {
    const char* command;
    const char* window;
    Origin origin;
    bool allowed;
  } cases[] = {
      {"convert_file", "main", Origin::Local, true},
      {"convert_file", "quickdrop", Origin::Local, true},
      {"convert_file", "splash", Origin::Local, true},
      {"convert_file", "main", Origin::Remote, false},
      {"plugin:fs|read_file", "main", Origin::Local, true},
      {"plugin:fs|read_file", "quickdrop", Origin::Local, true},
      {"plugin:fs|read_file", "quickdrop-editor", Origin::Local, true},
      {"plugin:fs|read_file", "main", Origin::Remote, false},
      {"plugin:fs|read_file", "splash", Origin::Local, false},
      {"plugin:app|version", "splash", Origin::Local, false},
      {"plugin:fs|remove", "main", Origin::Local, false},
      {"plugin:fs|rename", "main", Origin::Local, false},
      {"plugin:window|set_size", "quickdrop-editor", Origin::Local, true},
      {"plugin:window|start_dragging", "quickdrop-editor", Origin::Local, true},
      {"plugin:window|close", "main", Origin::Local, false},
      {"plugin:window|close", "quickdrop-editor", Origin::Local, false},
      {"plugin:global-shortcut|register", "main", Origin::Local, false},
      {"plugin:store|load", "main", Origin::Local, true},
      {"plugin:event|listen", "quickdrop", Origin::Local, true},
      {"plugin:fs|read_file", "other-window", Origin::Local, false},
      {"plugin:fs", "main", Origin::Local, false},
      {"plugin:|read_file", "main", Origin::Local, false},
      {"plugin:FS|read_file", "main", Origin::Local, false},
  };
  // EXPECT rather than ASSERT, so one wrong row still lets every later row run and report.
  for (const auto& c : cases)
    EXPECT_EQ(command_allowed(c.command, c.window, c.origin), c.allowed) << c.command << " on " << c.window;
}
