/*
 * Builds the whole command table the shell registers. Each group function answers CommandEntry
 * values assembled as command(...).takes(...).answers(...).runs(...), and command_table joins
 * these groups with the quickdrop and screenshot tables. The done and bytes_reply overloads turn
 * each module's Result or ConvResult into the JSON reply, so a body only chooses the call to make.
 * register_commands wraps every entry that declares path arguments in within_file_scope. That
 * wrapper finds each path by its dotted key and asks the app's file scope to permit it before the
 * body runs. bridge_records lists the wire records of the types these commands exchange.
 */
#include "shell/dispatcher.h"

#include <sstream>

#include "commands/files/clipboard.h"
#include "commands/files/open.h"
#include "commands/files/preview_server.h"
#include "commands/files/thumbnail.h"
#include "commands/files/webview_write.h"
#include "converters/background/background.h"
#include "converters/ffmpeg/ffmpeg.h"
#include "converters/naming.h"
#include "converters/pdf/commands.h"
#include "converters/pdf/pdf.h"
#include "converters/pdf/unlocked.h"
#include "converters/pipeline/commands.h"
#include "converters/transcribe/transcribe.h"
#include "core/paths.h"
#include "framework/addons/fs.h"
#include "quickdrop/quickdrop.h"
#include "shell/commands_quickdrop.h"
#include "shell/commands_screenshot.h"
#include "commands/opened_files.h"
#include "shell/shell.h"
#include "shell/shell_model.h"
#include "sidecar/brew_stream.h"
#include "sidecar/tools_commands.h"
#include "telemetry/telemetry.h"
#include "update/commands.h"
#include "watch/commands.h"
#include "watch/rename.h"

using nlohmann::json;
using pw::fw::Invocation;
using pw::fw::Mode;
using pw::fw::PathUse;

namespace pw::shell {

namespace {

using Reply = Result<json, std::string>;

// Views the invocation's app as the AppContext that the module calls take.
AppContext& ctx(Invocation& inv) { return *static_cast<AppContext*>(inv.app); }

// A failed Result keeps its text; a success becomes the JSON of its value.
template <class T>
Reply done(const Result<T, std::string>& r) {
  if (!r) return fail(r.error());
  return json(*r);
}
Reply done(const Result<void, std::string>& r) {
  if (!r) return fail(r.error());
  return json(nullptr);
}
// A separate overload, so that ordered_json results convert into the json reply type.
Reply done(const Result<nlohmann::ordered_json, std::string>& r) {
  if (!r) return fail(r.error());
  return json(*r);
}
// The one place a conversion's typed error becomes the text the page reads.
template <class T>
Reply done(const ConvResult<T>& r) {
  if (!r) return fail(r.error().text());
  return json(*r);
}
Reply done(const ConvStatus& r) {
  if (!r) return fail(r.error().text());
  return json(nullptr);
}
// An empty optional answers JSON null. An estimate with no figure, for example, reaches the page
// as null under "number | null".
template <class T>
Reply done(const Result<std::optional<T>, std::string>& r) {
  if (!r) return fail(r.error());
  return *r ? json(**r) : json(nullptr);
}

// On success the bytes go out through the responder, and the body then returns null. A failure is
// returned as the error text, like any other reply.
Reply bytes_reply(Invocation& inv, const Result<std::vector<std::uint8_t>, std::string>& r) {
  if (!r) return fail(r.error());
  inv.responder.resolve_bytes(*r);
  return json(nullptr);
}
// Conversion errors go through done, so the page reads the same text as for other conversion
// commands.
Reply bytes_reply(Invocation& inv, const ConvResult<std::vector<std::uint8_t>>& r) {
  if (!r) return done(r);
  inv.responder.resolve_bytes(*r);
  return json(nullptr);
}

// Copies any range of name strings into a vector, in the form one_of takes for its allowed
// choices.
template <class Names>
std::vector<std::string> names_of(const Names& names) {
  return {std::begin(names), std::end(names)};
}

// The page previews the output it asked for, also one written beside a
// dropped file outside the scope.
void admit_output(AppContext& app, const std::filesystem::path& out) {
  // Both scopes are widened so the page can read the output file and also load it as an asset.
  app.fs_scope_allow(out);
  app.asset_scope_allow(out);
}

// Commands in Mode::Pool run as jobs, and their third argument is the job-failure text with the
// error in place of {}. Paths inside the request record are checked by key; outputPath gets a
// planned name derived from inputPath and outputFormat.
std::vector<CommandEntry> conversion_commands() {
  using fw::flag, fw::optional, fw::path, fw::paths, fw::text;
  return {
      command("convert_file", Mode::Pool, "conversion task failed: {}")
          .takes(fw::record("request", "ConvertRequest",
                            {{"inputPath", PathUse::Read},
                             {"overlayPath", PathUse::Read},
                             {"metadataFrom", PathUse::Read},
                             {"outputPath", PathUse::Write, planned_beside_input},
                             {"outputDir", PathUse::Folder}}))
          .answers("ConversionResult")
          .runs([](Invocation& inv, const json& request) -> Reply {
            // The output is admitted only when the reply carries a string outputPath. The reply is
            // passed on whether or not that check holds.
            auto r = commands::convert_file(ctx(inv), StrictJson::from(request));
            if (r && r->contains("outputPath") && (*r)["outputPath"].is_string())
              admit_output(ctx(inv), (*r)["outputPath"].get<std::string>());
            return done(r);
          }),
      command("estimate_output_size", Mode::Pool)
          .takes(fw::record("request", "ConvertRequest", {{"inputPath", PathUse::Read}}))
          .answers("number | null")
          .runs([](Invocation& inv, const json& request) -> Reply {
            // Only inputPath is declared here, so only it is checked against the file scope before
            // the estimate.
            return done(commands::estimate_output_size(ctx(inv), StrictJson::from(request)));
          }),
      command("cancel_estimate", Mode::MainThread)
          .takes(text("filePath"))
          .answers("boolean")
          .runs([](Invocation& inv, const std::string& path) -> Reply {
            // Answers whether a running estimate for that path was found to cancel.
            return done(commands::cancel_estimate(ctx(inv), path));
          }),
      command("cancel_conversion", Mode::MainThread)
          .takes(text("filePath"))
          .answers("boolean")
          .runs([](Invocation& inv, const std::string& path) -> Reply {
            return done(commands::cancel_conversion(ctx(inv), path));
          }),
      command("detect_format", Mode::MainThread)
          .takes(path("path", PathUse::Read))
          .answers("FormatResult")
          .runs([](Invocation&, const std::string& path) -> Reply { return done(commands::detect_format(path)); }),
      command("expand_paths", Mode::MainThread)
          .takes(paths("paths", PathUse::Read))
          .answers("string[]")
          .runs([](Invocation&, const std::vector<std::string>& paths) -> Reply {
            return done(commands::expand_paths(paths));
          }),
      command("get_output_formats", Mode::MainThread)
          .takes(text("inputFormat"))
          .answers("string[]")
          .runs([](Invocation&, const std::string& format) -> Reply {
            return done(commands::get_output_formats(format));
          }),
      command("resolve_output", Mode::MainThread)
          .takes(path("path", PathUse::Write), flag("autoOverwrite"))
          .answers("string")
          .runs([](Invocation&, const std::string& path, bool overwrite) -> Reply {
            // overwrite is passed to resolve_output, which answers the output path it settles on.
            return done(commands::resolve_output(path, overwrite));
          }),
      // Off the main thread: both read the file to tell its type, and the
      // file manager or the handler may take a while to answer.
      command("show_in_folder", Mode::Pool, "failed to show in folder: {}")
          .takes(path("path", PathUse::Read))
          .runs([](Invocation&, const std::string& path) -> Reply { return done(pw::show_in_folder(path)); }),
      command("open_file", Mode::Pool, "failed to open file: {}")
          .takes(path("path", PathUse::Read))
          .runs([](Invocation&, const std::string& path) -> Reply { return done(pw::open_file(path)); }),
      command("generate_thumbnail", Mode::Pool, "generate_thumbnail task failed: {}")
          .takes(path("inputPath", PathUse::Read))
          .answers_bytes()
          .runs([](Invocation& inv, const std::string& path) -> Reply {
            // The thumbnail goes back as raw bytes, not as JSON.
            return bytes_reply(inv, pw::generate_thumbnail(ctx(inv), path));
          }),
      command("begin_webview_write", Mode::MainThread)
          .takes(path("inputPath", PathUse::Read), text("outputFormat"),
                 optional(path("outputPath", PathUse::Write, planned_beside_input)),
                 optional(path("outputDir", PathUse::Folder)), optional(flag("autoOverwrite")))
          .answers("string")
          .runs([](Invocation& inv, const std::string& input, const std::string& format,
                   const std::optional<std::string>& out_path, const std::optional<std::string>& out_dir,
                   const std::optional<bool>& overwrite) -> Reply {
            // The optional arguments are bundled in declared order, and the outputPath permit uses
            // the planned name derived beside the input.
            return done(pw::begin_webview_write(ctx(inv), {input, format, out_path, out_dir, overwrite}));
          }),
      command("finish_webview_write", Mode::MainThread)
          .takes(fw::bytes("bytes"))
          .answers("string")
          .runs([](Invocation& inv, const std::vector<std::uint8_t>& bytes) -> Reply {
            // The written output is admitted only when the write succeeded.
            auto r = pw::finish_webview_write(ctx(inv), bytes);
            if (r) admit_output(ctx(inv), *r);
            return done(r);
          }),
      command("cancel_webview_write", Mode::MainThread).runs([](Invocation& inv) -> Reply {
        pw::cancel_webview_write(ctx(inv));
        return json(nullptr);
      }),
      command("copy_image_to_clipboard", Mode::MainThread)
          .takes(fw::bytes("bytes"))
          .runs([](Invocation& inv, const std::vector<std::uint8_t>& bytes) -> Reply {
            return done(pw::copy_image_to_clipboard(ctx(inv), bytes));
          }),
      command("register_media_preview", Mode::MainThread)
          .takes(path("path", PathUse::Read))
          .answers("string")
          .runs([](Invocation& inv, const std::string& path) -> Reply {
            return done(pw::register_media_preview(ctx(inv), path));
          }),
  };
}

std::vector<CommandEntry> pdf_commands() {
  using fw::path, fw::u32;
  // Each call makes a fresh argument description, so every command below gets its own copy.
  auto in = [] { return path("inputPath", PathUse::Read); };
  auto out = [] { return path("outputPath", PathUse::Write); };
  return {
      command("compress_pdf", Mode::Pool, "compress_pdf task failed: {}")
          .takes(in(), out(), fw::one_of("quality", "PdfQuality", names_of(kCompressPresets)))
          .answers("string")
          .runs([](Invocation& inv, const std::string& input, const std::string& output,
                   const std::string& quality) -> Reply {
            return done(pdf_commands::compress_pdf(ctx(inv), input, output, quality));
          }),
      command("get_pdf_page_count", Mode::Pool, "get_pdf_page_count task failed: {}")
          .takes(in())
          .answers("number")
          .runs([](Invocation& inv, const std::string& input) -> Reply {
            return done(pdf_commands::get_pdf_page_count(ctx(inv), input));
          }),
      command("pdf_extract_text", Mode::Pool, "pdf_extract_text task failed: {}")
          .takes(in(), out())
          .answers("string")
          .runs([](Invocation& inv, const std::string& input, const std::string& output) -> Reply {
            return done(pdf_commands::pdf_extract_text(ctx(inv), input, output));
          }),
      command("pdf_merge", Mode::Pool, "pdf_merge task failed: {}")
          .takes(fw::paths("inputPaths", PathUse::Read), out())
          .answers("string")
          .runs([](Invocation& inv, const std::vector<std::string>& inputs, const std::string& output) -> Reply {
            return done(pdf_commands::pdf_merge(ctx(inv), inputs, output));
          }),
      command("pdf_reorder_pages", Mode::Pool, "pdf_reorder_pages task failed: {}")
          .takes(in(), out(), fw::u32_list("pageList"), fw::u32_map("rotations"))
          .answers("string")
          .runs([](Invocation& inv, const std::string& input, const std::string& output,
                   const std::vector<std::uint32_t>& pages, const PageRotations& rotations) -> Reply {
            return done(pdf_commands::pdf_reorder_pages(ctx(inv), input, output, pages, rotations));
          }),
      command("pdf_set_metadata", Mode::Pool, "pdf_set_metadata task failed: {}")
          .takes(in(), out(),
                 fw::record<PdfMetadata>("metadata", "PdfMetadata",
                                         [](const json& v) { return read_pdf_metadata(StrictJson::from(v)); }))
          .answers("string")
          .runs([](Invocation& inv, const std::string& input, const std::string& output,
                   const PdfMetadata& metadata) -> Reply {
            return done(pdf_commands::pdf_set_metadata(ctx(inv), input, output, metadata));
          }),
      command("pdf_split", Mode::Pool, "pdf_split task failed: {}")
          .takes(in(), u32("start"), u32("end"), out())
          .answers("string")
          .runs([](Invocation& inv, const std::string& input, std::uint32_t start, std::uint32_t end,
                   const std::string& output) -> Reply {
            return done(pdf_commands::pdf_split(ctx(inv), input, start, end, output));
          }),
      // The password stays in memory; the PDF commands and conversions of this file read it with it.
      command("remember_pdf_password", Mode::Pool)
          .takes(in(), fw::text("password"))
          .runs([](Invocation& inv, const std::string& input, const std::string& password) -> Reply {
            // The password is passed to remember_pdf_password with the input it belongs to.
            return done(pw::remember_pdf_password(ctx(inv), input, password));
          }),
      // An edited PDF the page wrote: the viewer's saver leaves every object on its own.
      command("pack_pdf", Mode::Pool, "pack_pdf task failed: {}")
          .takes(path("path", PathUse::Write))
          .answers("number")
          .runs([](Invocation& inv, const std::string& pdf) -> Reply {
            // Answers a number from pdf_pack_objects for the PDF the page wrote.
            return done(pw::pdf_pack_objects(ctx(inv), pdf));
          }),
      command("render_pdf_page", Mode::Pool, "render_pdf_page task failed: {}")
          .takes(in(), u32("page"), u32("dpi"))
          .answers_bytes()
          .runs([](Invocation& inv, const std::string& input, std::uint32_t page, std::uint32_t dpi) -> Reply {
            return bytes_reply(inv, pdf_commands::render_pdf_page(ctx(inv), input, page, dpi));
          }),
  };
}

std::vector<CommandEntry> media_commands() {
  using fw::path;
  // A preview that fails answers its own description.
  auto preview = [](const char* name,
                    Result<std::optional<std::string>, std::string> (*make)(AppContext&, const std::string&)) {
    // The on_failure handler answers the raw description itself as the failure, instead of a
    // formatted job-failure text.
    return command(name, Mode::Pool)
        .takes(path("input", PathUse::Read))
        .answers("string | null")
        .on_failure([](const std::string& d) -> Reply { return fail(d); })
        .runs([make](Invocation& inv, const std::string& input) -> Reply { return done(make(ctx(inv), input)); });
  };
  return {
      preview("prepare_audio_preview", pw::prepare_audio_preview),
      preview("prepare_video_preview", pw::prepare_video_preview),
      command("remove_background_preview", Mode::Pool, "background removal task failed: {}")
          .takes(path("inputPath", PathUse::Read))
          .answers("string")
          .runs([](Invocation& inv, const std::string& input) -> Reply {
            return done(pw::commands::remove_background_preview(ctx(inv), input));
          }),
      // A failed probe still answers "not available".
      command("transcribe_status", Mode::Pool)
          .answers("TranscribeStatus")
          .on_failure([](const std::string&) -> Reply { return json(to_json(TranscribeStatus{})); })
          .runs([](Invocation& inv) -> Reply { return json(pw::commands::transcribe_status(ctx(inv))); }),
  };
}

std::vector<CommandEntry> tool_commands() {
  // The tool functions already answer a JSON Result, so it is returned as it is, without done.
  auto named = [](const char* name, const char* failure,
                  Result<json, std::string> (*fn)(AppContext&, const std::string&)) {
    return command(name, Mode::Pool, failure)
        .takes(fw::text("toolName"))
        .runs([fn](Invocation& inv, const std::string& tool) -> Reply { return fn(ctx(inv), tool); });
  };
  return {
      command("check_all_tools", Mode::Pool, "tool scan task failed: {}")
          .answers("ToolInfoDto[]")
          .runs([](Invocation& inv) -> Reply { return commands::check_all_tools(ctx(inv)); }),
      command("check_tool_updates", Mode::Pool, "tool update scan failed: {}")
          .answers("ToolUpdateDto[]")
          .runs([](Invocation& inv) -> Reply { return commands::check_tool_updates(ctx(inv)); }),
      command("get_package_manager", Mode::Pool, "package manager detect failed: {}")
          .answers("PackageManagerInfo")
          .runs([](Invocation& inv) -> Reply { return commands::get_package_manager(ctx(inv)); }),
      named("install_tool", "install task failed: {}", commands::install_tool),
      named("update_tool", "update task failed: {}", commands::update_tool),
      named("uninstall_tool", "uninstall task failed: {}", commands::uninstall_tool),
  };
}

// Used by the commands that need the window framework rather than AppContext.
fw::App& gui(Invocation& inv) { return *inv.app; }

std::vector<CommandEntry> app_shell_commands() {
  using commands::opened_files::OpenedFiles;
  using commands::opened_files::OpenedHomes;
  using fw::flag;
  return {
      command("check_for_update", Mode::Async).answers("UpdateInfo | null").runs([](Invocation& inv) -> Reply {
        return pw::check_for_update(ctx(inv));
      }),
      command("install_update", Mode::Async)
          .takes(fw::channel("onEvent", "DownloadEvent"))
          .runs([](Invocation& inv, const std::shared_ptr<fw::Channel>& channel) -> Reply {
            // Adapts the channel to a DownloadChannel. Every send reports success, so
            // install_update never sees a send error from this adapter.
            DownloadChannel send = [channel](const json& message) -> Result<void, std::string> {
              channel->send(message);
              return {};
            };
            return pw::install_update(send, ctx(inv));
          }),
      command("print_pdf", Mode::Async)
          .takes(fw::path("path", PathUse::Read))
          .answers("boolean")
          .runs([](Invocation& inv, const std::string& path) -> Reply { return done(print_pdf(gui(inv), path)); }),
      command("clear_conversion_cache", Mode::MainThread).answers("number").runs([](Invocation&) -> Reply {
        return done(clear_conversion_cache());
      }),
      command("os_version", Mode::MainThread).answers("string").runs([](Invocation&) -> Reply {
        return json(os_version());
      }),
      command("user_display_name", Mode::MainThread).answers("string").runs([](Invocation&) -> Reply {
        return json(user_display_name());
      }),
      command("set_onboarding_window", Mode::MainThread)
          .takes(flag("active"))
          .runs([](Invocation& inv, bool active) -> Reply {
            set_onboarding_window(gui(inv), active);
            return json(nullptr);
          }),
      command("startup_ready", Mode::MainThread).runs([](Invocation& inv) -> Reply {
        startup_ready(gui(inv));
        return json(nullptr);
      }),
      command("set_crash_reporting", Mode::MainThread)
          .takes(flag("enabled"))
          .runs([](Invocation&, bool enabled) -> Reply {
            // The flag is set in every case. Pending reports are sent only when reporting is
            // turned on and a client exists.
            telemetry::ENABLED = enabled;
            if (auto c = telemetry::current(); c && enabled) c->send_pending_async();
            return json(nullptr);
          }),
      command("take_opened_files", Mode::MainThread).answers("string[]").runs([](Invocation& inv) -> Reply {
        // Without the managed state the command fails with the message shown, rather than
        // answering an empty list.
        auto files = ctx(inv).state<OpenedFiles>();
        if (!files)
          return fail(
              std::string("state not managed for field `files` on command `take_opened_files`. "
                          "You must call `.manage()` before using this command"));
        return json(commands::opened_files::take_opened_files(*files));
      }),
      command("take_opened_homes", Mode::MainThread)
          .answers("Record<string, string>")
          .runs([](Invocation& inv) -> Reply {
            auto homes = ctx(inv).state<OpenedHomes>();
            if (!homes)
              return fail(
                  std::string("state not managed for field `homes` on command `take_opened_homes`. "
                              "You must call `.manage()` before using this command"));
            // Each path-to-folder pair becomes one key of a JSON object, matching "Record<string,
            // string>".
            json out = json::object();
            for (auto& [k, v] : commands::opened_files::take_opened_homes(*homes)) out[k] = v;
            return out;
          }),
      command("haptic", Mode::MainThread)
          .takes(fw::one_of("pattern", "HapticPattern", names_of(kHapticPatterns)))
          .runs([](Invocation&, const std::string& pattern) -> Reply {
            haptic(pattern);
            return json(nullptr);
          }),
      command("tray_set_launch_at_login", Mode::MainThread)
          .takes(flag("enabled"))
          .runs([](Invocation& inv, bool enabled) -> Reply {
            tray_set_launch_at_login(gui(inv), enabled);
            return json(nullptr);
          }),
  };
}

// The rename watch and the file-manager set-up; the Convert Wheel and the
// screenshots keep their tables beside their modules.
std::vector<CommandEntry> desktop_commands() {
  // Wraps a no-argument main-thread function whose JSON Result is answered as it is.
  auto plain = [](const char* name, const char* answer, Result<json, std::string> (*fn)(AppContext&)) {
    return command(name, Mode::MainThread).answers(answer).runs([fn](Invocation& inv) -> Reply {
      return fn(ctx(inv));
    });
  };
  return {
      plain("rename_watch_apply", "number", watch::commands::rename_watch_apply),
      plain("finder_rename_setup", "FinderRenameSetup", watch::commands::finder_rename_setup),
      plain("finder_apply_rename_setup", "FinderRenameSetup", watch::commands::finder_apply_rename_setup),
      plain("open_finder", "", watch::commands::open_finder),
  };
}

}  // namespace

// Exposes the ConvResult overload of done to other files, so their conversion errors read the
// same.
Result<json, std::string> conversion_reply(const ConvResult<nlohmann::ordered_json>& r) { return done(r); }

std::vector<CommandEntry> command_table() {
  std::vector<CommandEntry> all;
  // Entries are appended group by group in this order, and register_commands registers them in the
  // same order.
  for (auto part : {conversion_commands(), pdf_commands(), media_commands(), tool_commands(), desktop_commands(), quickdrop_commands(), screenshot_commands(),
                    app_shell_commands()})
    for (auto& c : part) all.push_back(std::move(c));
  return all;
}

std::vector<WireRecord> bridge_records() {
  return {transcribe_status_wire(),
          commands::tool_info_wire(),
          commands::tool_update_wire(),
          commands::package_manager_wire(),
          update_info_wire(),
          download_event_wire(),
          watch::commands::finder_rename_setup_wire(),
          quickdrop::edit_request_wire(),
          download::install_progress_wire(),
          quickdrop::show_payload_wire(),
          quickdrop::editor_intent_wire(),
          watch::stage_card_wire()};
}

// Answers nullopt unless the holder is an object with string inputPath and outputFormat and
// plan_output succeeds. Otherwise it answers the plan's base name, which is the name a write
// beside the input would get.
std::optional<std::string> planned_beside_input(const json& holder) {
  if (!holder.is_object()) return std::nullopt;
  auto input = holder.find("inputPath");
  auto format = holder.find("outputFormat");
  if (input == holder.end() || format == holder.end() || !input->is_string() || !format->is_string())
    return std::nullopt;
  ConvertRequest request;
  request.input_path = input->get<std::string>();
  request.output_format = format->get<std::string>();
  auto plan = plan_output(request);
  if (!plan) return std::nullopt;
  return plan->base;
}

fw::CommandFn within_file_scope(fw::CommandFn fn, std::vector<PathArgument> paths, ScopeOf scope_of) {
  // The scope is fetched once per invocation, and only when a string path argument is actually
  // met.
  return [fn = std::move(fn), paths = std::move(paths), scope_of = std::move(scope_of)](Invocation& inv) -> Reply {
    std::shared_ptr<fw::FileScope> scope;
    auto permit = [&](const json& value, PathUse use, const std::optional<std::string>& planned) -> Result<void, std::string> {
      if (!value.is_string()) return {};  // the declared reader reports a wrong type
      const auto& raw = value.get_ref<const std::string&>();
      if (!scope) scope = scope_of(inv);
      // With no scope available, every string path fails with the scope error text for that path.
      if (!scope) return fail(fw::scope_error_text(raw));
      if (auto r = scope->permit(raw, use, planned); !r) return r;
      // A FIFO or a device under a document's name would hang the tool
      // that opens it, or the server thread.
      if (use == PathUse::Read && readable_kind(raw) == ReadableKind::Other) return fail(not_regular_text(raw));
      return {};
    };
    for (const auto& p : paths) {
      const json* holder = nullptr;
      const json* value = &inv.args;
      // The key is split on dots. Example: "request.inputPath" leaves holder on the request object
      // and value on its inputPath. A missing segment sets value to null, and the argument is
      // skipped as absent.
      std::istringstream parts(p.key);
      for (std::string part; value && std::getline(parts, part, '.');) {
        holder = value;
        auto it = value->is_object() ? value->find(part) : value->end();
        value = value->is_object() && it != value->end() ? &*it : nullptr;
      }
      if (!value) continue;
      // The planned name is derived from the object holding the argument, so record fields such as
      // outputPath see their sibling inputPath and outputFormat.
      const auto planned = p.planned && holder ? p.planned(*holder) : std::nullopt;
      // Every item of an array is permitted in turn, and the first refused item fails the whole
      // call.
      if (value->is_array()) {
        for (const auto& item : *value)
          if (auto r = permit(item, p.use, planned); !r) return fail(r.error());
      } else if (auto r = permit(*value, p.use, planned); !r) {
        return fail(r.error());
      }
    }
    // The body runs only after every declared path has been permitted.
    return fn(inv);
  };
}

void register_commands(fw::AppBuilder& builder) {
  // An invocation with no app gets no scope, so any string path argument it carries fails.
  ScopeOf scope_of = [](Invocation& inv) -> std::shared_ptr<fw::FileScope> {
    return inv.app ? fw::file_scope(*inv.app) : nullptr;
  };
  for (auto& c : command_table()) {
    // Entries without path arguments keep their body unwrapped. c.paths is copied rather than
    // moved, while run is moved out of the entry.
    auto run = c.paths.empty() ? std::move(c.run) : within_file_scope(std::move(c.run), c.paths, scope_of);
    builder.command(c.name, c.mode, std::move(run), c.job_failure, std::move(c.on_failure));
  }
}

}  // namespace pw::shell
