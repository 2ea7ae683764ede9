// Declared arguments: read before the body runs, typed, in their declared
// order, with one clear text for a missing or a wrong one.
#include "framework/command_args.h"

#include <gtest/gtest.h>

using namespace pw::fw;
using nlohmann::json;

namespace {

// Builds an invocation of the command "c" with the given arguments, as the framework would receive
// it.
Invocation call(json args) {
  Invocation inv;
  inv.command = "c";
  inv.args = std::move(args);
  return inv;
}

template <class T>
std::string error_of(const Arg<T>& a, json value) {
  auto r = read_arg(call({{a.decl.name, std::move(value)}}), a);
  return r ? "read" : r.error();
}

}  // namespace

TEST(CommandArgs, EachKindReadsItsTypeAndNamesAWrongOne) {
  // Every error begins with this prefix, naming the argument and the command, followed by the
  // reason.
  const std::string at = "invalid args `k` for command `c`: ";
  struct Case {
    std::string error;
    std::string expected;
  } cases[] = {
      {error_of(text("k"), 5), at + "invalid type: integer `5`, expected a string"},
      {error_of(text("k"), json::array()), at + "invalid type: array, expected a string"},
      {error_of(flag("k"), "yes"), at + "invalid type: string, expected a boolean"},
      {error_of(flag("k"), 1), at + "invalid type: integer `1`, expected a boolean"},
      {error_of(u32("k"), -1), at + "invalid value: integer `-1`, expected u32"},
      {error_of(u32("k"), 1.5), at + "invalid type: floating point `1.5`, expected u32"},
      {error_of(u32("k"), 4294967296LL), at + "invalid value: integer `4294967296`, expected u32"},
      {error_of(u32("k"), true), at + "invalid type: boolean, expected u32"},
      {error_of(u32_list("k"), 3), at + "invalid type: integer `3`, expected a sequence"},
      {error_of(u32_list("k"), {1, -2}), at + "invalid value: integer `-2`, expected u32"},
      {error_of(u32_map("k"), {{"x", 90}}), at + "invalid value: string \"x\", expected u32"},
      {error_of(u32_map("k"), {{"1", "a"}}), at + "invalid type: string, expected u32"},
      {error_of(u32_map("k"), json::array()), at + "invalid type: array, expected a map"},
      {error_of(texts("k"), {"a", 2}), at + "invalid type: integer `2`, expected a string"},
      {error_of(texts("k"), "a"), at + "invalid type: string, expected a sequence"},
      {error_of(bytes("k"), {1, 256}), at + "expected an array of numbers 0 to 255"},
      {error_of(bytes("k"), "x"), at + "expected an array of bytes"},
      {error_of(optional(text("k")), 5), at + "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error, c.expected);

  EXPECT_EQ(*read_arg(call({{"k", "a"}}), text("k")), "a");
  EXPECT_EQ(*read_arg(call({{"k", 4294967295LL}}), u32("k")), 4294967295u);
  EXPECT_EQ(*read_arg(call({{"k", {{"2", 90}, {"10", 180}}}}), u32_map("k")),
            (std::map<std::uint32_t, std::uint32_t>{{2, 90}, {10, 180}}));
  EXPECT_EQ(*read_arg(call({{"k", {0, 7, 255}}}), bytes("k")), (std::vector<std::uint8_t>{0, 7, 255}));
  // A record's own reader judges its shape, and its error becomes the argument's.
  auto positive = record<int>("k", "Count", [](const json& v) -> pw::Result<int, std::string> {
    if (!v.is_number_integer() || v.get<int>() < 1) return pw::fail(std::string("expected a count"));
    return v.get<int>();
  });
  EXPECT_EQ(*read_arg(call({{"k", 3}}), positive), 3);
  // The record's own message follows the usual prefix unchanged.
  EXPECT_EQ(error_of(positive, 0), at + "expected a count");
}

TEST(CommandArgs, MissingOrNullIsMissingUnlessOptional) {
  const std::string missing = "invalid args `k` for command `c`: command c missing required key k";
  // An empty object, an explicit null and a different key all count as absence.
  for (json args : {json::object(), json{{"k", nullptr}}, json{{"other", 1}}}) {
    auto required = read_arg(call(args), text("k"));
    ASSERT_FALSE(required) << args;
    EXPECT_EQ(required.error(), missing);
    auto left_out = read_arg(call(args), optional(flag("k")));
    ASSERT_TRUE(left_out) << args;
    EXPECT_FALSE(left_out->has_value());
  }
  // A present false is kept as a value and is not confused with absence.
  EXPECT_EQ(read_arg(call({{"k", false}}), optional(flag("k")))->value(), false);
}

TEST(CommandArgs, TheBodyRunsOnlyWithEveryArgumentReadInDeclaredOrder) {
  int ran = 0;
  auto fn = with_args(std::tuple{path("in", PathUse::Read), u32("page"), optional(text("tab"))},
                      [&](Invocation&, const std::string& in, std::uint32_t page,
                          const std::optional<std::string>& tab) -> pw::Result<json, std::string> {
                        ++ran;
                        return json{in, page, tab.value_or("-")};
                      });
  Invocation good = call({{"in", "/a.pdf"}, {"page", 2}});
  EXPECT_EQ(*fn(good), (json{"/a.pdf", 2, "-"}));
  // Both are wrong: the first declared is the one named.
  Invocation bad = call({{"page", "two"}, {"tab", 1}});
  auto r = fn(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid args `in` for command `c`: command c missing required key in");
  Invocation late = call({{"in", "/a.pdf"}, {"page", 2}, {"tab", 1}});
  EXPECT_EQ(fn(late).error(), "invalid args `tab` for command `c`: invalid type: integer `1`, expected a string");
  // Only the good call reached the body. Both failures stopped before it ran.
  EXPECT_EQ(ran, 1);
}
