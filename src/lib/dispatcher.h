// The one table of the frontend's commands: name, mode, the text of a failed
// pool job, and a handler that decodes its arguments by key.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "framework/app.h"

namespace pw::shell {

struct CommandEntry {
  std::string name;
  fw::Mode mode;
  std::string job_failure;  // "{}" gets the failure's description
  fw::CommandFn run;
};

std::vector<CommandEntry> command_table();
void register_commands(fw::AppBuilder& builder);

// A pool job that throws still answers exactly once: with `job_failure`
// filled in, or with what `on_failure` makes of the description.
using FailureAnswer = std::function<Result<nlohmann::json, std::string>(const std::string& description)>;
fw::CommandFn guard_job(fw::CommandFn fn, std::string job_failure, FailureAnswer on_failure = nullptr);

// Decoders for the argument kinds nlohmann would bend: u32, [u32], {u32: u32}.
Result<std::uint32_t, std::string> u32_arg(const fw::Invocation& inv, const std::string& key);
Result<std::vector<std::uint32_t>, std::string> u32_list_arg(const fw::Invocation& inv, const std::string& key);
Result<std::map<std::uint32_t, std::uint32_t>, std::string> u32_map_arg(const fw::Invocation& inv,
                                                                       const std::string& key);

}  // namespace pw::shell
