/*
 * Tests the IPC layer between page and commands. It covers reading arguments from an invocation,
 * Responder objects whose copies share a single answer, Channels that number outgoing messages,
 * and read_args, which parses the page's JSON text strictly. Answers and channel messages go to
 * callbacks the tests record, so every reply can be counted.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "framework/ipc.h"

using namespace pw::fw;
using nlohmann::json;

namespace {
Invocation call(const char* name, json args) {
  Invocation inv;
  inv.command = name;
  inv.args = std::move(args);
  return inv;
}
}  // namespace

TEST(Ipc, ArgumentErrorTexts) {
  // The extra key is ignored rather than refused.
  Invocation inv = call("detect_format", {{"path", 5}, {"flag", nullptr}, {"extra", "ignored"}});
  auto missing = arg<std::string>(inv, "other");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "invalid args `other` for command `detect_format`: command detect_format missing required key other");
  auto wrong = arg<std::string>(inv, "path");
  ASSERT_FALSE(wrong.ok());
  // Only the prefix is fixed, and the reason after it comes from the JSON type conversion.
  EXPECT_EQ(wrong.error().rfind("invalid args `path` for command `detect_format`: ", 0), 0u) << wrong.error();
  // Null and absence both mean "not given" for an optional.
  auto flag = opt_arg<bool>(inv, "flag");
  ASSERT_TRUE(flag.ok());
  EXPECT_FALSE(flag->has_value());
  EXPECT_FALSE(opt_arg<bool>(inv, "absent")->has_value());
  // The command name is kept with its case.
  EXPECT_EQ(not_found_text("Convert_File"), "Command Convert_File not found");
}

TEST(Ipc, ByteArguments) {
  EXPECT_EQ(*bytes_arg(call("c", {{"bytes", {0, 7, 255}}}), "bytes"), (std::vector<uint8_t>{0, 7, 255}));
  // Each of these is refused: a value of 256 or -1, a string element, a fraction, and a plain
  // string instead of an array.
  for (json bad : {json{1, 256}, json{-1}, json{"a"}, json{1.5}, json("x")})
    EXPECT_FALSE(bytes_arg(call("c", {{"bytes", bad}}), "bytes").ok()) << bad;
}

TEST(Ipc, ResponderAnswersExactlyOnce) {
  std::vector<Reply> got;
  {
    Responder r("echo", [&](Reply x) { got.push_back(std::move(x)); });
    // The copy shares the answered state, so whichever answers first wins. The later reject and
    // resolve are ignored, and the copy reports answered.
    Responder copy = r;
    r.resolve(1);
    copy.reject("late");
    r.resolve(2);
    EXPECT_TRUE(copy.answered());
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].ok);
  EXPECT_EQ(got[0].value, 1);

  // Dropped without an answer: the call is rejected rather than left hanging.
  got.clear();
  { Responder r("work", [&](Reply x) { got.push_back(std::move(x)); }); }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].ok);

  // Racing answers from several threads still give one.
  std::atomic<int> answers{0};
  Responder r("race", [&](Reply) { answers++; });
  std::vector<std::thread> ts;
  // Each thread gets its own copy of r, and the shared state still lets only one resolve through.
  for (int i = 0; i < 8; ++i) ts.emplace_back([r] { r.resolve(json(nullptr)); });
  for (auto& t : ts) t.join();
  EXPECT_EQ(answers.load(), 1);
}

TEST(Ipc, ChannelsIndexTheirMessages) {
  std::vector<std::pair<uint64_t, json>> sent;
  // The callback gets a null message when the channel closes, which the test records as "END".
  Channel ch(3, [&](uint64_t i, const json* m) { sent.push_back({i, m ? *m : json("END")}); });
  ch.send("a");
  // send_at sets the index, and the following send continues from it, 5 then 6. close takes the
  // next index, 7, and after that sends are dropped.
  ch.send_at(5, "f");
  ch.send("g");
  ch.close();
  ch.send("dropped");
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], (std::pair<uint64_t, json>{0, "a"}));
  EXPECT_EQ(sent[1], (std::pair<uint64_t, json>{5, "f"}));
  EXPECT_EQ(sent[2], (std::pair<uint64_t, json>{6, "g"}));
  EXPECT_EQ(sent[3], (std::pair<uint64_t, json>{7, "END"}));

  EXPECT_EQ(parse_channel_ref("__CHANNEL__:42"), 42u);
  // Only the exact prefix followed by at least one digit, and nothing else, is accepted. A
  // non-string is refused.
  for (json bad : {json("__CHANNEL__:"), json("__CHANNEL__:4x"), json(42), json("x:1")})
    EXPECT_FALSE(parse_channel_ref(bad)) << bad;
}

// The page's JSON text is read once, strictly, for every command: a key
// given twice is refused before any handler sees the call, and a name's
// bytes that are not UTF-8 arrive as they are on disk.
TEST(Ipc, ArgumentsAreReadOnceStrictly) {
  auto twice = read_args("convert_file",
                         R"({"request":{"inputPath":"/a.png","outputFormat":"jpg","quality":80,"quality":10}})");
  ASSERT_FALSE(twice);
  // A duplicate inside a nested object names the field and its parent.
  EXPECT_EQ(twice.error(), "invalid args for command `convert_file`: duplicate field `quality` in `request`");
  auto top = read_args("detect_format", R"({"path":"/a","path":"/b"})");
  ASSERT_FALSE(top);
  EXPECT_EQ(top.error(), "invalid args for command `detect_format`: duplicate field `path`");
  auto broken = read_args("detect_format", R"({"path":"/a",})");
  ASSERT_FALSE(broken);
  // Broken JSON reports the byte offset of the error, so only the prefix is checked.
  EXPECT_EQ(broken.error().rfind("invalid args for command `detect_format`: invalid JSON at byte ", 0), 0u);

  auto name = read_args("detect_format", R"({"path":"/home/u/caf\udce9.jpg"})");
  ASSERT_TRUE(name);
  Invocation inv = call("detect_format", *name);
  EXPECT_EQ(*arg<std::string>(inv, "path"), "/home/u/caf\xe9.jpg");
}
