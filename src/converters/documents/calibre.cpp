// E-books through calibre's ebook-convert.
#include <unistd.h>

#include <system_error>

#include "converters/documents/documents.h"
#include "converters/runner/runner.h"
#include "core/paths.h"
#include "sidecar/tools.h"

namespace fs = std::filesystem;

namespace pw {

// Fails early when the input is missing or ebook-convert cannot be resolved, before anything is
// run.
ConvStatus convert_with_calibre(AppContext& app, const fs::path& input_arg, const fs::path& output_arg) {
  std::error_code ec;
  if (!fs::exists(input_arg, ec)) return fail(ConversionError::input_not_found(input_arg.string()));
  ToolInfo tool = resolve_tool(app, "ebook-convert", "--version");
  if (!tool.available || !tool.path) return fail(ConversionError::tool_not_found("ebook-convert (Calibre)"));
  const fs::path input = fs::absolute(input_arg, ec);
  const fs::path output = fs::absolute(output_arg, ec);

  // ebook-convert reads the output format off the extension.
  Command cmd(tool.path->string(), {input.string(), output.string()});
  // Set through QTWEBENGINE_CHROMIUM_FLAGS on the child's environment, so they reach the tool's
  // embedded browser.
  std::string flags = "--disable-gpu --disable-gpu-compositing";
  // Chromium refuses to start its sandbox as root.
  if (::geteuid() == 0) flags += " --no-sandbox";
  cmd.setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
  // Held in a local so that it lasts through the whole run.
  auto config = private_tool_config(cmd);
  auto run = run_streaming(cmd, app, input_arg.string(), 0.1, 0.9);
  if (!run) return fail(run.error());
  // A clean exit alone is not success; the output must exist at the absolute path the tool was
  // given.
  if (!fs::exists(output, ec))
    return fail(ConversionError::failed("ebook-convert completed but output file not found at " + output.string()));
  return {};
}

}  // namespace pw
