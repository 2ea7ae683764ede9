// The errors and the texts the page reads their codes from.
#include "converters/error.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace pw {
namespace {

using K = ConversionError::Kind;

// Holds one row: the constructed error, its expected kind and its full display text.
struct TextCase {
  ConversionError error;
  K kind;
  const char* text;
};

// Each kind's text is a fixed prefix followed by the detail. failed's optional second argument
// adds a newline and the log. A cancel reads "conversion failed: cancelled", and plain has no
// prefix at all.
TEST(ConversionError, DisplayTextsFollowTheTable) {
  const TextCase cases[] = {
      {ConversionError::unsupported("heic", "mkv"), K::Unsupported, "unsupported conversion: heic -> mkv"},
      {ConversionError::tool_not_found("gs"), K::ToolNotFound, "tool not found: gs"},
      {ConversionError::input_not_found("/a/b.png"), K::InputNotFound, "input file not found: /a/b.png"},
      {ConversionError::failed("exit status: 2"), K::Failed, "conversion failed: exit status: 2"},
      {ConversionError::io(std::string("disk full")), K::Io, "I/O error: disk full"},
      {ConversionError::failed("exit status: 2", "the log"), K::Failed, "conversion failed: exit status: 2\nthe log"},
      {ConversionError::cancelled(), K::Cancelled, "conversion failed: cancelled"},
      {ConversionError::renders_in_page(), K::RendersInPage, "WEBVIEW_PDF: this conversion renders in the app window"},
      {ConversionError::plain("No subject found to cut out."), K::Plain, "No subject found to cut out."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.text(), c.text);
  }
}

// A failure found to be a cancel says "cancelled", the stopped tool's words
// kept in its report; other kinds keep their code.
TEST(ConversionError, ACancelSaysCancelledAndKeepsTheToolsWordsInItsReport) {
  // A Failed error whose detail is the tool's last output and whose log reports the kill signal.
  const auto killed = ConversionError::failed("bitrate= 26.7kbits/s", "process exited with signal: 9 (SIGKILL)");
  // as_cancelled changes the kind to Cancelled and sets the detail to "cancelled". The old detail
  // and log, joined by a newline, become the report. text is then the prefix, the detail, a
  // newline and the report.
  const auto cancelled = killed.as_cancelled();
  EXPECT_EQ(cancelled.kind(), K::Cancelled);
  EXPECT_EQ(cancelled.detail(), "cancelled");
  EXPECT_EQ(cancelled.report(), "bitrate= 26.7kbits/s\nprocess exited with signal: 9 (SIGKILL)");
  EXPECT_EQ(cancelled.text(), "conversion failed: cancelled\nbitrate= 26.7kbits/s\nprocess exited with signal: 9 (SIGKILL)");
  // Any kind other than Failed comes back unchanged and compares equal to the original.
  EXPECT_EQ(ConversionError::tool_not_found("gs").as_cancelled(), ConversionError::tool_not_found("gs"));
}

// The input goes into detail and the output into output_format, which yields the display text
// "heic -> mkv".
TEST(ConversionError, UnsupportedPutsTheInputFirst) {
  auto e = ConversionError::unsupported("heic", "mkv");
  EXPECT_EQ(e.detail(), "heic");
  EXPECT_EQ(e.output_format(), "mkv");
}

// Converting from a std::error_code copies its message at once. The inner block ends the code's
// life to show that the text outlives it.
TEST(ConversionError, FromAMissingFileKeepsTheSystemText) {
  std::string expected;
  ConversionError e;
  {
    int fd = ::open("/nonexistent/plexiwander/file", O_RDONLY);
    ASSERT_LT(fd, 0);
    // errno is read straight after the failed open, before any other call can change it.
    std::error_code ec(errno, std::generic_category());
    expected = ec.message();
    e = ec;  // implicit conversion, as converters propagate file errors
  }          // the error code is gone; the text stays
  EXPECT_EQ(e.kind(), K::Io);
  EXPECT_EQ(e.text(), "I/O error: " + expected);
  // This line pins the exact wording for ENOENT from the C library.
  EXPECT_EQ(e.text(), "I/O error: No such file or directory");
}

// A filesystem_error converts as well. Its text equals "I/O error: " followed by the message of
// the same failure's error code.
TEST(ConversionError, FromAFilesystemError) {
  std::error_code ec;
  (void)std::filesystem::file_size("/nonexistent/plexiwander/file", ec);
  // This confirms the path is really missing, so that the throwing overload below must throw and
  // FAIL is not reached.
  ASSERT_TRUE(ec);
  try {
    (void)std::filesystem::file_size("/nonexistent/plexiwander/file");
    FAIL();
  } catch (const std::filesystem::filesystem_error& fe) {
    ConversionError e = fe;
    EXPECT_EQ(e.text(), "I/O error: " + ec.message());
  }
}

// A default ConvStatus is success, fail wraps an error, and a ConvResult is built straight from a
// plain value.
TEST(ConversionError, TravelsInResults) {
  ConvStatus ok;
  EXPECT_TRUE(ok.ok());
  ConvStatus bad = fail(ConversionError::tool_not_found("pandoc"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "tool not found: pandoc");
  ConvResult<int> value = 3;
  EXPECT_EQ(value.value(), 3);
}

}  // namespace
}  // namespace pw
