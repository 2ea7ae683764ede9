/*
 * Builds the argument declarations that command tables use. Each factory pairs an ArgDecl with a
 * reader closure that checks one JSON value and returns either the typed result or the
 * invalid-args text naming the key and the command. `declared` binds the argument's name into that
 * closure, so a reader gets its key without the caller passing it. Path, choice and record
 * factories start from a plain reader and then fill in more declaration fields. Lists and maps use
 * the same `as_u32` and `u32_error` as a single u32, so a bad number is reported the same way in
 * all three.
 */
#include "framework/command_args.h"

#include <limits>

using nlohmann::json;

namespace pw::fw {

namespace {

// Numbers are named with their value, so a bent one can be told from a wrong type.
std::string described(const json& v) {
  // Example: 7 gives "integer `7`", 2.5 gives "floating point `2.5`", and a string gives only its
  // type name as nlohmann's type_name() returns it.
  if (v.is_number_integer()) return "integer `" + v.dump() + "`";
  if (v.is_number_float()) return "floating point `" + v.dump() + "`";
  return v.type_name();
}

std::string u32_error(const json& v) {
  // An integer out of range is an invalid value: -1 gives "invalid value: integer `-1`, expected
  // u32". Anything else, a float such as 3.0 included, is an invalid type.
  if (v.is_number_integer()) return "invalid value: " + described(v) + ", expected u32";
  return invalid_type_text(v, "u32");
}

// Accepts only JSON integers in 0..4294967295. Both branches are needed because nlohmann keeps a
// parsed non-negative number as unsigned and a negative one as signed. 4294967296 and -1 both end
// in nullopt.
std::optional<std::uint32_t> as_u32(const json& v) {
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
    return std::uint32_t(v.get<std::uint64_t>());
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0 &&
      v.get<std::int64_t>() <= std::int64_t(std::numeric_limits<std::uint32_t>::max()))
    return std::uint32_t(v.get<std::int64_t>());
  return std::nullopt;
}

template <class T>
Arg<T> declared(std::string name, ArgKind kind,
                std::function<Result<T, std::string>(const Invocation&, const std::string&, const json&)> read) {
  // The reader starts null and is set below, after the name has moved into decl, so the closure
  // copies the key from a.decl.name.
  Arg<T> a{{std::move(name), kind}, nullptr};
  a.read = [read = std::move(read), key = a.decl.name](const Invocation& inv, const json& v) {
    return read(inv, key, v);
  };
  return a;
}

Result<std::string, std::string> read_text(const Invocation& inv, const std::string& key, const json& v) {
  if (!v.is_string()) return fail(invalid_args_text(key, inv.command, invalid_type_text(v, "a string")));
  return v.get<std::string>();
}

Result<std::vector<std::string>, std::string> read_texts(const Invocation& inv, const std::string& key,
                                                         const json& v) {
  if (!v.is_array()) return fail(invalid_args_text(key, inv.command, invalid_type_text(v, "a sequence")));
  std::vector<std::string> out;
  for (const auto& item : v) {
    if (!item.is_string()) return fail(invalid_args_text(key, inv.command, invalid_type_text(item, "a string")));
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

std::string invalid_type_text(const json& value, std::string_view expected) {
  return "invalid type: " + described(value) + ", expected " + std::string(expected);
}

Arg<std::string> text(std::string name) { return declared<std::string>(std::move(name), ArgKind::Text, read_text); }

Arg<std::string> path(std::string name, PathUse use, std::optional<std::string> (*planned)(const json&)) {
  auto a = text(std::move(name));
  // The declaration gets exactly one path entry, for the whole argument; `planned` stays null
  // unless one is given.
  a.decl.paths = {{"", use, planned}};
  return a;
}

Arg<std::string> one_of(std::string name, std::string page_type, std::vector<std::string> names) {
  auto a = text(std::move(name));
  a.decl.page_type = std::move(page_type);
  a.decl.names = std::move(names);
  return a;
}

Arg<bool> flag(std::string name) {
  return declared<bool>(std::move(name), ArgKind::Flag,
                        [](const Invocation& inv, const std::string& key, const json& v) -> Result<bool, std::string> {
                          if (!v.is_boolean())
                            return fail(invalid_args_text(key, inv.command, invalid_type_text(v, "a boolean")));
                          return v.get<bool>();
                        });
}

Arg<std::uint32_t> u32(std::string name) {
  return declared<std::uint32_t>(
      std::move(name), ArgKind::U32,
      [](const Invocation& inv, const std::string& key, const json& v) -> Result<std::uint32_t, std::string> {
        if (auto n = as_u32(v)) return *n;
        return fail(invalid_args_text(key, inv.command, u32_error(v)));
      });
}

Arg<std::vector<std::uint32_t>> u32_list(std::string name) {
  return declared<std::vector<std::uint32_t>>(
      std::move(name), ArgKind::U32List,
      [](const Invocation& inv, const std::string& key,
         const json& v) -> Result<std::vector<std::uint32_t>, std::string> {
        if (!v.is_array()) return fail(invalid_args_text(key, inv.command, invalid_type_text(v, "a sequence")));
        std::vector<std::uint32_t> out;
        // The first bad entry fails the whole list, and no partial list is returned.
        for (const auto& item : v) {
          auto n = as_u32(item);
          if (!n) return fail(invalid_args_text(key, inv.command, u32_error(item)));
          out.push_back(*n);
        }
        return out;
      });
}

Arg<std::map<std::uint32_t, std::uint32_t>> u32_map(std::string name) {
  return declared<std::map<std::uint32_t, std::uint32_t>>(
      std::move(name), ArgKind::U32Map,
      [](const Invocation& inv, const std::string& key,
         const json& v) -> Result<std::map<std::uint32_t, std::uint32_t>, std::string> {
        if (!v.is_object()) return fail(invalid_args_text(key, inv.command, invalid_type_text(v, "a map")));
        std::map<std::uint32_t, std::uint32_t> out;
        for (const auto& [k, item] : v.items()) {
          // A key is a page number written in digits, as JSON keys are texts.
          std::optional<std::uint32_t> page;
          // Only all-digit keys are parsed, so "-1", "1.5" and "" are refused before parsing. With
          // exceptions off, json::parse gives a discarded value for a key like "07", and as_u32
          // then rejects it.
          if (!k.empty() && k.find_first_not_of("0123456789") == std::string::npos)
            page = as_u32(json::parse(k, nullptr, false));
          if (!page)
            return fail(invalid_args_text(key, inv.command, "invalid value: string \"" + k + "\", expected u32"));
          auto n = as_u32(item);
          if (!n) return fail(invalid_args_text(key, inv.command, u32_error(item)));
          // A nlohmann object holds each key once, and the digit rule admits one spelling per
          // number, so no entry overwrites another.
          out[*page] = *n;
        }
        return out;
      });
}

Arg<std::vector<std::string>> texts(std::string name) {
  return declared<std::vector<std::string>>(std::move(name), ArgKind::TextList, read_texts);
}

Arg<std::vector<std::string>> paths(std::string name, PathUse use) {
  auto a = texts(std::move(name));
  a.decl.paths = {{"", use}};
  return a;
}

Arg<std::vector<std::uint8_t>> bytes(std::string name) {
  return declared<std::vector<std::uint8_t>>(
      std::move(name), ArgKind::Bytes,
      [](const Invocation& inv, const std::string& key, const json&) { return bytes_arg(inv, key); });
}

Arg<json> record(std::string name, std::string page_type, std::vector<ArgPath> members) {
  // Its own reader judges the shape (the conversion request also comes as an array).
  auto a = declared<json>(std::move(name), ArgKind::Record,
                          [](const Invocation&, const std::string&, const json& v) -> Result<json, std::string> {
                            return v;
                          });
  // page_type and the member paths are set after construction, because declared fills only name
  // and kind.
  a.decl.page_type = std::move(page_type);
  a.decl.paths = std::move(members);
  return a;
}

}  // namespace pw::fw
