/*
 * Checks which strings shell_open_allowed accepts: only http, https (in any letter case) and
 * mailto with a host or address, and nothing with another scheme, an empty host or body, a leading
 * or embedded space, a newline, a bare path or empty text.
 */
#include "framework/addons/shell.h"

#include <gtest/gtest.h>

namespace {

TEST(ShellOpen, OnlyWebAndMailLinks) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://plexiwander.com/help", true},
      {"http://example.org", true},
      {"HTTPS://example.org/a?b=c#d", true},
      {"mailto:support@plexiwander.com?subject=Hi", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"plexiwander://open", false},
      {"smb://host/share", false},
      {"https:///no-host", false},
      {"https:", false},
      {"mailto:", false},
      {" https://example.org", false},
      {"https://exa mple.org", false},
      {"https://example.org/\n--new-window", false},
      {"/usr/bin/xterm", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pw::fw::shell_open_allowed(c.url), c.allowed) << c.url;
}

}  // namespace
