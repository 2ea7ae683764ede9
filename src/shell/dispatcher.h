// The one table of the frontend's commands: name, mode, the text of a failed
// pool job, the arguments it takes and what it answers, declared once for
// the framework's reader, the file scope and the page's bindings.
#pragma once

#include <cstdint>
#include <functional>
#include <tuple>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "converters/error.h"
#include "converters/wire.h"
#include "core/result.h"
#include "framework/addons/file_scope.h"
#include "framework/app.h"
#include "framework/command_args.h"

namespace pw::shell {

// An argument that names a file or folder. `key` may reach into an object
// argument ("request.inputPath"); a list argument has each entry checked.
// Taken from the row's declared arguments.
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
  fw::CommandFn run;        // reads the declared arguments, then runs the body
  std::vector<PathArgument> paths = {};  // checked against the file scope before `run`
  fw::FailureAnswer on_failure = nullptr;  // answers a thrown failure instead of `job_failure`
  std::vector<fw::ArgDecl> args = {};
  fw::Answer answer = {};
};

// One row of the table, written as
//   command("pdf_split", Mode::Pool, "pdf_split task failed: {}")
//       .takes(fw::path("inputPath", PathUse::Read), fw::u32("start"), ...)
//       .answers("number")
//       .runs([](Invocation& inv, const std::string& input, std::uint32_t start, ...) -> Reply { ... })
// The body gets each declared argument typed, in the declared order.
template <class... T>
class Row {
 public:
  Row(std::string name, fw::Mode mode, std::string job_failure, std::tuple<fw::Arg<T>...> args = {})
      : name_(std::move(name)), mode_(mode), job_failure_(std::move(job_failure)), args_(std::move(args)) {}

  template <class... U>
  Row<U...> takes(fw::Arg<U>... args) && {
    static_assert(sizeof...(T) == 0, "a row declares its arguments once");
    Row<U...> row(std::move(name_), mode_, std::move(job_failure_), std::tuple<fw::Arg<U>...>(std::move(args)...));
    row.answer_ = std::move(answer_);
    row.on_failure_ = std::move(on_failure_);
    return row;
  }
  Row&& answers(std::string page_type) && {
    answer_.page_type = std::move(page_type);
    return std::move(*this);
  }
  // Raw bytes, the cheap path for bulk results.
  Row&& answers_bytes() && {
    answer_ = {"Uint8Array", true};
    return std::move(*this);
  }
  Row&& on_failure(fw::FailureAnswer answer) && {
    on_failure_ = std::move(answer);
    return std::move(*this);
  }

  template <class Body>
  CommandEntry runs(Body body) && {
    CommandEntry entry{std::move(name_), mode_, std::move(job_failure_)};
    entry.args = fw::declarations(args_);
    entry.answer = std::move(answer_);
    for (const auto& a : entry.args)
      for (const auto& p : a.paths)
        entry.paths.push_back({p.member.empty() ? a.name : a.name + "." + p.member, p.use, p.planned});
    entry.on_failure = std::move(on_failure_);
    entry.run = fw::with_args(std::move(args_), std::move(body));
    return entry;
  }

 private:
  template <class...>
  friend class Row;
  std::string name_;
  fw::Mode mode_;
  std::string job_failure_;
  std::tuple<fw::Arg<T>...> args_;
  fw::Answer answer_;
  fw::FailureAnswer on_failure_;
};

inline Row<> command(std::string name, fw::Mode mode, std::string job_failure = "{}") {
  return Row<>(std::move(name), mode, std::move(job_failure));
}

// The table as the handlers decode it; register_commands puts the file
// scope in front of every entry that names paths.
std::vector<CommandEntry> command_table();
void register_commands(fw::AppBuilder& builder);
// The records the rows take and answer and the back end's events carry,
// beyond the conversion records of converters/wire.h, each declared beside
// its writer.
std::vector<WireRecord> bridge_records();

// `fn` behind the file scope: each path argument present must be one the
// scope permits for its use, or the call fails with the scope's text and
// `fn` never runs. No scope (no application) permits nothing.
using ScopeOf = std::function<std::shared_ptr<fw::FileScope>(fw::Invocation&)>;
fw::CommandFn within_file_scope(fw::CommandFn fn, std::vector<PathArgument> paths, ScopeOf scope_of);

// A conversion's answer as the page receives it: the reply, or the typed
// error as its text, which the page reads the code from. The only place a
// conversion's error becomes text.
Result<nlohmann::json, std::string> conversion_reply(const ConvResult<nlohmann::ordered_json>& r);

}  // namespace pw::shell
