// A command's arguments, declared once in its table row: name, type, whether
// it may be left out, and how the file scope checks a path among them. The
// framework reads a call's arguments from that declaration before the body
// runs, the body gets them typed, and the page's bindings are written from it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "framework/addons/file_scope.h"
#include "framework/ipc.h"

namespace pw::fw {

enum class ArgKind { Text, Flag, U32, U32List, U32Map, TextList, Bytes, Record, Channel };

// A path the file scope checks before the body runs: the argument itself
// (member "") or a member of a record argument. A list has each entry checked.
struct ArgPath {
  std::string member;
  PathUse use;
  // For an output: the path the command plans for it, from the object that
  // holds it; outside the scope only that one may be written.
  std::optional<std::string> (*planned)(const nlohmann::json& holder) = nullptr;
};

struct ArgDecl {
  std::string name;
  ArgKind kind = ArgKind::Text;
  bool required = true;
  std::vector<ArgPath> paths = {};
  // Record: the record's name on the page; Channel: its messages' record;
  // Text: the name of the type `names` make on the page.
  std::string page_type = {};
  // Text: the values the page may send; the body still judges the value.
  std::vector<std::string> names = {};
};

// What a command answers, as the page types it: "" for nothing.
struct Answer {
  std::string page_type;
  bool bytes = false;  // raw bytes, which the page receives as a Uint8Array
};

// One declared argument and how its value is read once it is present.
template <class T>
struct Arg {
  using Value = T;
  ArgDecl decl;
  std::function<Result<T, std::string>(const Invocation&, const nlohmann::json&)> read;
};

// "invalid type: integer `7`, expected a string", for an argument's description.
std::string invalid_type_text(const nlohmann::json& value, std::string_view expected);

// The declarations. A path names its use; `optional` makes any of them one
// that may be left out or null.
Arg<std::string> text(std::string name);
Arg<std::string> path(std::string name, PathUse use,
                      std::optional<std::string> (*planned)(const nlohmann::json&) = nullptr);
// A text the page sends as one of `names`, typed on the page as `page_type`.
Arg<std::string> one_of(std::string name, std::string page_type, std::vector<std::string> names);
Arg<bool> flag(std::string name);
Arg<std::uint32_t> u32(std::string name);
Arg<std::vector<std::uint32_t>> u32_list(std::string name);
Arg<std::map<std::uint32_t, std::uint32_t>> u32_map(std::string name);
Arg<std::vector<std::string>> texts(std::string name);
Arg<std::vector<std::string>> paths(std::string name, PathUse use);
// A JSON array of numbers 0..255.
Arg<std::vector<std::uint8_t>> bytes(std::string name);
// A record the body reads itself; `members` are its paths the scope checks.
Arg<nlohmann::json> record(std::string name, std::string page_type, std::vector<ArgPath> members = {});
// A record read by `reader`, whose error text becomes the argument's.
template <class T>
Arg<T> record(std::string name, std::string page_type,
              std::function<Result<T, std::string>(const nlohmann::json&)> reader) {
  Arg<T> a{{std::move(name), ArgKind::Record, true, {}, std::move(page_type)}, nullptr};
  a.read = [reader = std::move(reader), key = a.decl.name](const Invocation& inv,
                                                            const nlohmann::json& v) -> Result<T, std::string> {
    auto r = reader(v);
    if (!r) return fail(invalid_args_text(key, inv.command, r.error()));
    return std::move(*r);
  };
  return a;
}
// A page channel whose messages are the record `page_type`; defined by the
// application, which owns the channels (framework/app.cpp).
Arg<std::shared_ptr<Channel>> channel(std::string name, std::string page_type);

template <class T>
Arg<std::optional<T>> optional(Arg<T> a) {
  Arg<std::optional<T>> out{std::move(a.decl), nullptr};
  out.decl.required = false;
  out.read = [read = std::move(a.read)](const Invocation& inv,
                                        const nlohmann::json& v) -> Result<std::optional<T>, std::string> {
    auto r = read(inv, v);
    if (!r) return fail(std::move(r.error()));
    return std::optional<T>(std::move(*r));
  };
  return out;
}

// The value of one declared argument: absent or null is "missing" for a
// required one and empty for an optional one.
template <class T>
Result<T, std::string> read_arg(const Invocation& inv, const Arg<T>& a) {
  const auto& args = inv.args;
  auto it = args.is_object() ? args.find(a.decl.name) : args.end();
  if (it == args.end() || it->is_null()) {
    if (!a.decl.required) return T{};
    return fail(invalid_args_text(a.decl.name, inv.command, missing_key_text(inv.command, a.decl.name)));
  }
  return a.read(inv, *it);
}

namespace detail {
template <std::size_t I, class Args, class Body, class... Values>
Result<nlohmann::json, std::string> read_then_run(Invocation& inv, const Args& args, const Body& body,
                                                  const Values&... values) {
  if constexpr (I == std::tuple_size_v<Args>) {
    return body(inv, values...);
  } else {
    auto value = read_arg(inv, std::get<I>(args));
    if (!value) return fail(std::move(value.error()));
    return read_then_run<I + 1>(inv, args, body, values..., *value);
  }
}
}  // namespace detail

// A command whose arguments are read in their declared order (the first one
// wrong is the one named) and handed to `body` after the invocation.
template <class Body, class... T>
CommandFn with_args(std::tuple<Arg<T>...> args, Body body) {
  return [args = std::move(args), body = std::move(body)](Invocation& inv) -> Result<nlohmann::json, std::string> {
    return detail::read_then_run<0>(inv, args, body);
  };
}

template <class... T>
std::vector<ArgDecl> declarations(const std::tuple<Arg<T>...>& args) {
  return std::apply([](const auto&... a) { return std::vector<ArgDecl>{a.decl...}; }, args);
}

}  // namespace pw::fw
