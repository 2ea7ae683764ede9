// The one table of the frontend's commands: name, mode, the text of a failed
// pool job, and a handler that decodes its arguments by key.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "converters/error.h"
#include "core/result.h"
#include "framework/addons/file_scope.h"
#include "framework/app.h"

namespace pw::shell {

// An argument that names a file or folder. `key` may reach into an object
// argument ("request.inputPath"); a list argument has each entry checked.
struct PathArgument {
  std::string key;
  fw::PathUse use;
  // For an output: the path the command plans for it, from the object that
  // holds `key`; outside the scope only that one may be written.
  std::optional<std::string> (*planned)(const nlohmann::json& holder) = nullptr;
};

// The output a conversion plans beside its input: the input's stem with the
// output format's extension, from "inputPath" and "outputFormat".
std::optional<std::string> planned_beside_input(const nlohmann::json& holder);

struct CommandEntry {
  std::string name;
  fw::Mode mode;
  std::string job_failure;  // "{}" gets the failure's description
  fw::CommandFn run;
  std::vector<PathArgument> paths = {};  // checked against the file scope before `run`
  fw::FailureAnswer on_failure = nullptr;  // answers a thrown failure instead of `job_failure`
};

// The table as the handlers decode it; register_commands puts the file
// scope in front of every entry that names paths.
std::vector<CommandEntry> command_table();
void register_commands(fw::AppBuilder& builder);

// `fn` behind the file scope: each path argument present must be one the
// scope permits for its use, or the call fails with the scope's text and
// `fn` never runs. No scope (no application) permits nothing.
using ScopeOf = std::function<std::shared_ptr<fw::FileScope>(fw::Invocation&)>;
fw::CommandFn within_file_scope(fw::CommandFn fn, std::vector<PathArgument> paths, ScopeOf scope_of);

// A conversion's answer as the page receives it: the reply, or the typed
// error as its text, which the page reads the code from. The only place a
// conversion's error becomes text.
Result<nlohmann::json, std::string> conversion_reply(const ConvResult<nlohmann::ordered_json>& r);

// Decoders for the argument kinds nlohmann would bend: u32, [u32], {u32: u32}.
Result<std::uint32_t, std::string> u32_arg(const fw::Invocation& inv, const std::string& key);
Result<std::vector<std::uint32_t>, std::string> u32_list_arg(const fw::Invocation& inv, const std::string& key);
Result<std::map<std::uint32_t, std::uint32_t>, std::string> u32_map_arg(const fw::Invocation& inv,
                                                                       const std::string& key);

}  // namespace pw::shell
