/*
 * Runs pandoc once from one file to another, writing to a staged name beside the absolute output
 * that is moved into place only after pandoc has run successfully.
 */
#include "converters/ocr/pandoc_step.h"

#include <system_error>

#include "converters/runner/runner.h"
#include "core/paths.h"
#include "sidecar/tools.h"

namespace fs = std::filesystem;

namespace pw::pandoc_step {

ConvStatus convert(AppContext& app, const fs::path& input, const fs::path& output,
                   const std::optional<PandocOptions>& options, const std::optional<std::string>& custom_args) {
  ToolInfo pandoc = resolve_tool(app, "pandoc", "--version");
  if (!pandoc.available || !pandoc.path) return fail(ConversionError::tool_not_found("pandoc"));
  std::error_code ec;
  // Output and input are both made absolute, so neither resolves against the folder the tool
  // happens to run in.
  StagedOutput staged(fs::absolute(output, ec));
  Command cmd(pandoc.path->string());
  // The flag comes before the input; no options, or an unset standalone, adds nothing.
  if (options && options->standalone.value_or(false)) cmd.arg("--standalone");
  cmd.arg(fs::absolute(input, ec).string()).arg("-o").arg(staged.path().string());
  auto run = run_streaming(cmd, app, input.string(), 0.1, 0.9);
  if (!run) return fail(run.error());
  auto committed = staged.commit();
  // A commit that fails after a good run is reported with "pandoc " before its reason.
  if (!committed) return fail(ConversionError::failed("pandoc " + committed.error()));
  return {};
}

}  // namespace pw::pandoc_step
