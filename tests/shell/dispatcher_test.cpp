// The command table: names, modes, argument texts and failed pool jobs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <set>
#include <sstream>

#include "converters/pipeline/commands.h"
#include "shell/dispatcher.h"
#include "recording_app.h"

using nlohmann::json;
using pw::fw::Invocation;
using pw::fw::Mode;
using pw::shell::command_table;
using pw::shell::CommandEntry;

namespace {

// Every command name the program exposes. The test at 636 fails on any table entry outside this
// set; names absent from the table are only printed.
const std::set<std::string> kAllCommands = {
    "convert_file", "estimate_output_size", "cancel_estimate", "cancel_conversion", "detect_format", "expand_paths",
    "get_output_formats", "resolve_output",
    "show_in_folder", "open_file", "generate_thumbnail", "begin_webview_write", "finish_webview_write",
    "cancel_webview_write", "copy_image_to_clipboard", "register_media_preview", "compress_pdf",
    "get_pdf_page_count", "pdf_extract_text", "pdf_merge", "pdf_reorder_pages", "pdf_set_metadata", "pdf_split",
    "render_pdf_page", "remember_pdf_password", "pack_pdf", "prepare_audio_preview", "prepare_video_preview",
    "remove_background_preview",
    "transcribe_status", "check_all_tools", "check_tool_updates", "get_package_manager", "install_tool",
    "update_tool", "uninstall_tool", "quickdrop_set_enabled", "quickdrop_claim", "quickdrop_dismiss",
    "quickdrop_open_in_app", "quickdrop_open_editor", "quickdrop_take_edit", "quickdrop_batch_dir",
    "quickdrop_drop_folder", "screenshot_capture", "screenshot_discard", "screenshot_open_in_app",
    "screenshot_shortcuts_apply", "screenshot_shortcuts_suspend", "screenshot_open_keyboard_settings",
    "rename_watch_apply", "finder_rename_setup", "finder_apply_rename_setup", "open_finder", "check_for_update",
    "install_update", "print_pdf", "clear_conversion_cache", "os_version", "user_display_name", "set_onboarding_window",
    "startup_ready", "set_crash_reporting", "take_opened_files", "take_opened_homes", "haptic",
    "tray_set_launch_at_login"};

const CommandEntry& entry_for(const std::vector<CommandEntry>& table, const std::string& name) {
  // A linear search by name. An unknown name throws rather than returning end, so the test stops
  // with that name in its message.
  auto it = std::find_if(table.begin(), table.end(), [&](const CommandEntry& c) { return c.name == name; });
  if (it == table.end()) throw std::runtime_error("not registered: " + name);
  return *it;
}

// Runs a handler the way the framework does, without an application: only
// for calls that fail while decoding.
std::string error_of(const std::vector<CommandEntry>& table, const std::string& name, json args) {
  Invocation inv;
  inv.command = name;
  inv.args = std::move(args);
  // Runs the handler with no application behind it, so only calls that fail while decoding their
  // arguments are meaningful here. Any success collapses to "resolved", which lets every check
  // compare a single string.
  auto r = entry_for(table, name).run(inv);
  return r ? "resolved" : r.error();
}

}  // namespace

TEST(Dispatcher, EveryNameIsOneOfTheProgramsCommandsAndAppearsOnce) {
  // Pins the list's size so that an edit to the list shows up here, next to the printed count.
  ASSERT_EQ(kAllCommands.size(), 67u);
  auto table = command_table();
  std::set<std::string> seen;
  for (const auto& c : table) {
    EXPECT_TRUE(kAllCommands.count(c.name)) << c.name << " is not a command of the program";
    // `insert().second` is false when the name was already seen, which catches a command
    // registered twice.
    EXPECT_TRUE(seen.insert(c.name).second) << c.name << " registered twice";
  }
  std::string missing;
  for (const auto& name : kAllCommands)
    if (!seen.count(name)) missing += " " + name;
  // Reports progress only: missing names are printed, not asserted.
  std::cout << "registered " << seen.size() << " of 67; still missing:" << (missing.empty() ? " none" : missing)
            << "\n";
}

// Cases with a null failure check only the mode; the others also pin the text used when a pool job
// throws.
TEST(Dispatcher, ModesAndJobFailureTexts) {
  auto table = command_table();
  struct Case {
    const char* name;
    Mode mode;
    const char* failure;
  } cases[] = {
      {"convert_file", Mode::Pool, "conversion task failed: {}"},
      {"generate_thumbnail", Mode::Pool, "generate_thumbnail task failed: {}"},
      {"show_in_folder", Mode::Pool, "failed to show in folder: {}"},
      {"open_file", Mode::Pool, "failed to open file: {}"},
      {"render_pdf_page", Mode::Pool, "render_pdf_page task failed: {}"},
      {"compress_pdf", Mode::Pool, nullptr},
      {"check_all_tools", Mode::Pool, "tool scan task failed: {}"},
      {"get_package_manager", Mode::Pool, "package manager detect failed: {}"},
      {"cancel_conversion", Mode::MainThread, nullptr},
      {"cancel_estimate", Mode::MainThread, nullptr},
      {"clear_conversion_cache", Mode::MainThread, nullptr},
      {"startup_ready", Mode::MainThread, nullptr},
      {"print_pdf", Mode::Async, nullptr},
      {"remove_background_preview", Mode::Pool, "background removal task failed: {}"},
      {"transcribe_status", Mode::Pool, nullptr},
      {"check_for_update", Mode::Async, nullptr},
      {"install_update", Mode::Async, nullptr},
      {"rename_watch_apply", Mode::MainThread, nullptr},
      {"finder_rename_setup", Mode::MainThread, nullptr},
      {"finder_apply_rename_setup", Mode::MainThread, nullptr},
      {"open_finder", Mode::MainThread, nullptr},
      {"quickdrop_open_editor", Mode::MainThread, nullptr},
      {"quickdrop_batch_dir", Mode::MainThread, nullptr},
      {"quickdrop_drop_folder", Mode::Pool, nullptr},
  };
  for (const auto& c : cases) {
    const auto& s = entry_for(table, c.name);
    // Cast to int so gtest prints the modes as numbers when they differ.
    EXPECT_EQ(int(s.mode), int(c.mode)) << c.name;
    // The "{}" in each text is where `run_guarded` puts the thrown message, as the test at 776
    // shows.
    if (c.failure) EXPECT_EQ(s.job_failure, c.failure) << c.name;
  }
}

TEST(Dispatcher, ArgumentErrorsCarryTheFrameworksTexts) {
  auto table = command_table();
  // Every argument error has the form "invalid args `key` for command `name`: detail". A null
  // value reads as a missing key, so both cases give the same text.
  EXPECT_EQ(error_of(table, "detect_format", json::object()),
            "invalid args `path` for command `detect_format`: command detect_format missing required key path");
  EXPECT_EQ(error_of(table, "detect_format", {{"path", nullptr}}),
            "invalid args `path` for command `detect_format`: command detect_format missing required key path");
  // "yes" is refused as a boolean rather than read as true.
  EXPECT_EQ(error_of(table, "set_onboarding_window", {{"active", "yes"}}),
            "invalid args `active` for command `set_onboarding_window`: invalid type: string, expected a boolean");
  // A wrong type is named in one sentence, as a missing key is.
  EXPECT_EQ(error_of(table, "detect_format", {{"path", 5}}),
            "invalid args `path` for command `detect_format`: invalid type: integer `5`, expected a string");
  // An element of the wrong type is reported against the list's key, not an index; the good "/a"
  // before it does not help.
  EXPECT_EQ(error_of(table, "expand_paths", {{"paths", {"/a", true}}}),
            "invalid args `paths` for command `expand_paths`: invalid type: boolean, expected a string");
  EXPECT_EQ(error_of(table, "resolve_output", {{"path", "/x"}, {"autoOverwrite", "no"}}),
            "invalid args `autoOverwrite` for command `resolve_output`: invalid type: string, expected a boolean");
  // 256 falls outside a byte, so the whole array is refused with one fixed detail.
  EXPECT_EQ(error_of(table, "finish_webview_write", {{"bytes", {1, 256}}}),
            "invalid args `bytes` for command `finish_webview_write`: expected an array of numbers 0 to 255");
  EXPECT_EQ(error_of(table, "copy_image_to_clipboard", {{"bytes", {1, "x"}}}),
            "invalid args `bytes` for command `copy_image_to_clipboard`: expected an array of numbers 0 to 255");
  // The second key is read only after the first.
  EXPECT_EQ(error_of(table, "resolve_output", {{"path", "/x"}}),
            "invalid args `autoOverwrite` for command `resolve_output`: command resolve_output missing required key "
            "autoOverwrite");
}

TEST(Dispatcher, BackgroundAndUpdateArgumentsAreCheckedBeforeAnyWork) {
  auto table = command_table();
  // The prefix shared by every install_update case below, all of which fail on `onEvent`.
  const std::string channel = "invalid args `onEvent` for command `install_update`: ";
  struct Case {
    const char* name;
    json args;
    std::string error;
  } cases[] = {
      {"remove_background_preview", json::object(),
       "invalid args `inputPath` for command `remove_background_preview`: command remove_background_preview missing "
       "required key inputPath"},
      {"remove_background_preview", {{"inputPath", 7}}, ""},
      {"install_update", json::object(), channel + "command install_update missing required key onEvent"},
      {"install_update", {{"onEvent", nullptr}}, channel + "command install_update missing required key onEvent"},
      {"install_update", {{"onEvent", "__CHANNEL__:"}}, channel + "expected a channel"},
      {"install_update", {{"onEvent", "__CHANNEL__:1x"}}, channel + "expected a channel"},
      {"install_update", {{"onEvent", 3}}, channel + "expected a channel"},
  };
  // In the case with an empty expected error, a numeric inputPath must be refused under inputPath,
  // but only the prefix is compared, since the detail is not pinned.
  for (const auto& c : cases) {
    std::string got = error_of(table, c.name, c.args);
    // `rfind(prefix, 0) == 0` tests that the text starts with the prefix.
    if (c.error.empty())
      EXPECT_EQ(got.rfind(std::string("invalid args `inputPath` for command `") + c.name + "`: ", 0), 0u) << got;
    else
      EXPECT_EQ(got, c.error) << c.name << " " << c.args.dump();
  }
}

TEST(Dispatcher, WheelArgumentsTakeNullForOptionalTexts) {
  auto table = command_table();
  // The page sends null for a missing tab; only the required editor counts.
  EXPECT_EQ(error_of(table, "quickdrop_open_editor", {{"paths", {"/a.png"}}, {"tab", nullptr}}),
            "invalid args `editor` for command `quickdrop_open_editor`: command quickdrop_open_editor missing "
            "required key editor");
  // The optional tab still has to be text; 5 is refused under tab, checked by prefix only.
  std::string tab = error_of(table, "quickdrop_open_in_app", {{"paths", {"/a.png"}}, {"editor", "crop"}, {"tab", 5}});
  EXPECT_EQ(tab.rfind("invalid args `tab` for command `quickdrop_open_in_app`: ", 0), 0u) << tab;
  // ".hidden" decodes fine and is refused by the handler itself, so the error has no "invalid
  // args" prefix.
  EXPECT_EQ(error_of(table, "quickdrop_batch_dir", {{"path", "/x/a.png"}, {"name", ".hidden"}}), "invalid folder name");
  EXPECT_EQ(error_of(table, "quickdrop_batch_dir", {{"path", "/x/a.png"}}),
            "invalid args `name` for command `quickdrop_batch_dir`: command quickdrop_batch_dir missing required key "
            "name");
}

TEST(Dispatcher, UnsignedArgumentsRefuseWhatWouldBend) {
  auto table = command_table();
  // Only `start` varies; end, inputPath and outputPath are valid, so each error comes from start
  // alone.
  auto split = [&](json start) {
    return error_of(table, "pdf_split", {{"inputPath", "/x.pdf"}, {"start", start}, {"end", 2}, {"outputPath", "/y"}});
  };
  // -1 is a negative value, 1.5 a floating point type, 4294967296 is one past the largest u32 and
  // true a boolean; none of them is narrowed into a page number.
  EXPECT_EQ(split(-1), "invalid args `start` for command `pdf_split`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(split(1.5), "invalid args `start` for command `pdf_split`: invalid type: floating point `1.5`, expected u32");
  EXPECT_EQ(split(4294967296LL),
            "invalid args `start` for command `pdf_split`: invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(split(true), "invalid args `start` for command `pdf_split`: invalid type: boolean, expected u32");
  auto reorder = [&](json pages, json rotations) {
    return error_of(table, "pdf_reorder_pages",
                    {{"inputPath", "/x.pdf"}, {"outputPath", "/y"}, {"pageList", pages}, {"rotations", rotations}});
  };
  // A bad element fails the whole pageList.
  EXPECT_EQ(reorder({1, -2}, json::object()),
            "invalid args `pageList` for command `pdf_reorder_pages`: invalid value: integer `-2`, expected u32");
  // Rotation keys must read as u32 text, so "x" is refused as a string value.
  EXPECT_EQ(reorder({1}, {{"x", 90}}),
            "invalid args `rotations` for command `pdf_reorder_pages`: invalid value: string \"x\", expected u32");
}

TEST(Dispatcher, AFailedPoolJobAnswersItsOwnTextOnce) {
  // One handler throws a std::exception, the other an int, to reach both of `run_guarded`'s catch
  // paths.
  auto throwing = [](Invocation&) -> pw::Result<json, std::string> { throw std::runtime_error("boom"); };
  auto odd = [](Invocation&) -> pw::Result<json, std::string> { throw 42; };
  Invocation inv;
  auto r = pw::fw::run_guarded({Mode::Pool, throwing, "conversion task failed: {}"}, inv);
  ASSERT_FALSE(r);
  // The message "boom" fills the "{}" of the job's failure text.
  EXPECT_EQ(r.error(), "conversion task failed: boom");
  auto r2 = pw::fw::run_guarded({Mode::Pool, odd, "pdf_merge task failed: {}"}, inv);
  ASSERT_FALSE(r2);
  // A thrown value that is not a std::exception gets a fixed description in place of a message.
  EXPECT_EQ(r2.error(), "pdf_merge task failed: the job ended with an unknown failure");
  // The fourth member, an `on_failure` handler, replaces the error with its own answer; here null
  // counts as success.
  auto r3 = pw::fw::run_guarded({Mode::Pool, throwing, "x {}", [](const std::string&) -> pw::Result<json, std::string> {
                                   return json(nullptr);
                                 }},
                                inv);
  ASSERT_TRUE(r3);
  EXPECT_TRUE(r3->is_null());
  // The table's own answers: a thrown transcribe_status still says "not available".
  auto table = command_table();
  const auto& status = entry_for(table, "transcribe_status");
  // Built from the table's own mode, failure text and handler, with a throwing body, so the
  // entry's failure answer is what gets tested.
  auto r4 = pw::fw::run_guarded({status.mode, throwing, status.job_failure, status.on_failure}, inv);
  ASSERT_TRUE(r4);
  // A thrown status check is answered as an object whose "available" is false, rather than as an
  // error.
  EXPECT_EQ((*r4)["available"], false);
  // No folder to drop into is an answer; a failed preview answers its own description.
  const auto& folder = entry_for(table, "quickdrop_drop_folder");
  auto r5 = pw::fw::run_guarded({folder.mode, throwing, folder.job_failure, folder.on_failure}, inv);
  ASSERT_TRUE(r5);
  EXPECT_TRUE(r5->is_null());
  const auto& preview = entry_for(table, "prepare_video_preview");
  auto r6 = pw::fw::run_guarded({preview.mode, throwing, preview.job_failure, preview.on_failure}, inv);
  ASSERT_FALSE(r6);
  // The preview's failure answer is the bare thrown text, with no template around it.
  EXPECT_EQ(r6.error(), "boom");
}

// A conversion's failure reaches the page as the text it reads the code from,
// byte for byte.
TEST(Dispatcher, AConversionIsAnsweredAsThePageReadsIt) {
  namespace fs = std::filesystem;
  pw::test::TestHome th;
  pw::test::RecordingApp app(th.path());
  const fs::path md = pw::test::write_file(th.path() / "notes.md", "# Title\n");
  // `convert_file` takes the request as JSON text, and `conversion_reply` gives the result in the
  // form the page receives.
  auto reply = [&](json request) { return pw::shell::conversion_reply(pw::commands::convert_file(app, request.dump())); };
  const std::pair<json, std::string> failures[] = {
      {{{"inputPath", md.string()}, {"outputFormat", "pdf"}}, "WEBVIEW_PDF: this conversion renders in the app window"},
      {{{"inputPath", (th.path() / "gone.md").string()}, {"outputFormat", "pdf"}},
       "input file not found: " + (th.path() / "gone.md").string()},
      {{{"inputPath", md.string()}, {"outputFormat", "mp3"}}, "unsupported conversion: md -> mp3"},
      {{{"inputPath", md.string()}, {"outputFormat", 7}}, "invalid type: integer `7`, expected a string"},
  };
  // Each failure must match exactly, from the WEBVIEW_PDF code for a markdown-to-pdf request
  // through to a type error on outputFormat.
  for (const auto& [request, text] : failures) {
    auto r = reply(request);
    ASSERT_FALSE(r) << request.dump();
    EXPECT_EQ(r.error(), text);
  }
}

// Every command that names files refuses one outside the file scope, for
// inputs and outputs alike, before its handler runs; the files stay as they were.
TEST(Dispatcher, PathsOutsideTheFileScopeAreRefusedBeforeTheCommandRuns) {
  namespace fs = std::filesystem;
  pw::test::TestHome th;
  const fs::path home = std::getenv("HOME");
  const fs::path docs = home / "Documents";
  pw::test::write_file(docs / "in.pdf", "%PDF-1.4");
  pw::test::write_file(home / ".ssh" / "x", "secret");
  // Only Documents under the test home is a root, so the .ssh file written beside it lies outside
  // the scope.
  auto scope = std::make_shared<pw::fw::FileScope>();
  scope->add_roots({docs}, home);
  const std::string in = (docs / "in.pdf").string(), out = (docs / "out.pdf").string();
  const std::string secret = (home / ".ssh" / "x").string();
  // The refusal names the offending path.
  const std::string refused = "path not allowed by the file scope: " + secret;

  // Each command with in-scope arguments; `key` is then pointed at the secret.
  struct Case {
    const char* name;
    json args;
    std::vector<std::string> keys;  // "a.b" reaches into an object, "k[]" a list
  } cases[] = {
      {"convert_file", {{"request", {{"inputPath", in}, {"outputFormat", "png"}, {"outputPath", out}}}},
       {"request.inputPath", "request.overlayPath", "request.metadataFrom", "request.outputPath", "request.outputDir"}},
      {"estimate_output_size", {{"request", {{"inputPath", in}, {"outputFormat", "mp4"}}}}, {"request.inputPath"}},
      {"detect_format", {{"path", in}}, {"path"}},
      {"expand_paths", {{"paths", {in}}}, {"paths[]"}},
      {"resolve_output", {{"path", out}, {"autoOverwrite", true}}, {"path"}},
      {"show_in_folder", {{"path", in}}, {"path"}},
      {"open_file", {{"path", in}}, {"path"}},
      {"generate_thumbnail", {{"inputPath", in}}, {"inputPath"}},
      {"begin_webview_write", {{"inputPath", in}, {"outputFormat", "pdf"}, {"outputPath", out}},
       {"inputPath", "outputPath", "outputDir"}},
      {"register_media_preview", {{"path", in}}, {"path"}},
      {"compress_pdf", {{"inputPath", in}, {"outputPath", out}, {"quality", "ebook"}}, {"inputPath", "outputPath"}},
      {"get_pdf_page_count", {{"inputPath", in}}, {"inputPath"}},
      {"pdf_extract_text", {{"inputPath", in}, {"outputPath", out}}, {"inputPath", "outputPath"}},
      {"pdf_merge", {{"inputPaths", {in, in}}, {"outputPath", out}}, {"inputPaths[]", "outputPath"}},
      {"pdf_reorder_pages", {{"inputPath", in}, {"outputPath", out}, {"pageList", {1}}, {"rotations", json::object()}},
       {"inputPath", "outputPath"}},
      {"pdf_set_metadata", {{"inputPath", in}, {"outputPath", out}, {"metadata", json::object()}},
       {"inputPath", "outputPath"}},
      {"pdf_split", {{"inputPath", in}, {"start", 1}, {"end", 1}, {"outputPath", out}}, {"inputPath", "outputPath"}},
      {"render_pdf_page", {{"inputPath", in}, {"page", 1}, {"dpi", 72}}, {"inputPath"}},
      {"remember_pdf_password", {{"inputPath", in}, {"password", "secret"}}, {"inputPath"}},
      {"prepare_audio_preview", {{"input", in}}, {"input"}},
      {"prepare_video_preview", {{"input", in}}, {"input"}},
      {"remove_background_preview", {{"inputPath", in}}, {"inputPath"}},
      {"print_pdf", {{"path", in}}, {"path"}},
      {"quickdrop_open_in_app", {{"paths", {in}}}, {"paths[]"}},
      {"quickdrop_open_editor", {{"paths", {in}}, {"editor", "crop"}}, {"paths[]", "saveDir"}},
      {"quickdrop_batch_dir", {{"path", in}, {"name", "batch"}}, {"path"}},
      // Its saveDir is checked by the body, which keeps the capture with a folder of its own instead.
      {"screenshot_open_in_app", {{"path", in}, {"bytes", json::array()}, {"saveDir", docs.string()}}, {"path"}},
  };
  auto table = command_table();
  for (const auto& c : cases) {
    const auto& entry = entry_for(table, c.name);
    int ran = 0;
    // Wraps a counting handler with the table entry's path declarations and a getter returning the
    // shared scope, so only the guard itself decides.
    auto guarded = pw::shell::within_file_scope(
        [&](Invocation&) -> pw::Result<json, std::string> { ++ran; return json(nullptr); }, entry.paths,
        [&](Invocation&) { return scope; });
    Invocation inv;
    inv.command = c.name;
    inv.args = c.args;
    // The in-scope arguments must pass and run the handler once.
    EXPECT_TRUE(guarded(inv)) << c.name << " within the scope";
    // Each key gets a copy of the arguments with the secret planted. "a.b" walks into the object
    // and overwrites, creating keys that were absent, such as overlayPath. "k[]" appends, so a
    // list mixing a good path and the secret is refused as a whole.
    for (const auto& key : c.keys) {
      Invocation bad = inv;
      bool list = key.ends_with("[]");
      json* at = &bad.args;
      std::istringstream parts(list ? key.substr(0, key.size() - 2) : key);
      for (std::string part; std::getline(parts, part, '.');) at = &(*at)[part];
      if (list) at->push_back(secret);
      else *at = secret;
      auto r = guarded(bad);
      ASSERT_FALSE(r) << c.name << " " << key;
      EXPECT_EQ(r.error(), refused) << c.name << " " << key;
    }
    // Still 1 after every refused variant, so no refused call reached the handler.
    EXPECT_EQ(ran, 1) << c.name;
  }
  // The secret file is unchanged after all the refused calls.
  EXPECT_EQ(pw::test::read_file(home / ".ssh" / "x"), "secret");
  // A FIFO or a device named as an input is refused unopened: a tool or
  // the server thread reading it would wait for ever.
  const fs::path fifo = docs / "fifo.pdf";
  // The FIFO lies inside the scope, so refusing it depends on the file's type, not its location.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const char* name : {"detect_format", "get_pdf_page_count"}) {
    auto guarded = pw::shell::within_file_scope([](Invocation&) -> pw::Result<json, std::string> { return json(1); },
                                               entry_for(table, name).paths, [&](Invocation&) { return scope; });
    for (const fs::path& p : {fifo, fs::path("/dev/zero")}) {
      Invocation call;
      // Sets both `path` and `inputPath` so one argument set fits either command.
      call.args = {{"path", p.string()}, {"inputPath", p.string()}};
      // /dev/zero is explicitly allowed, so its refusal also comes from the type check.
      if (p == "/dev/zero") scope->allow(p, home);
      auto r = guarded(call);
      ASSERT_FALSE(r) << name << " " << p;
      EXPECT_EQ(r.error(), "not a regular file: " + p.string()) << name;
    }
  }
  // Beside a file opened from HOME, a conversion writes only the name it plans.
  const fs::path opened = pw::test::write_file(home / "photo.png", "png");
  // Granting a single file from HOME must succeed for the cases below to mean anything.
  ASSERT_TRUE(scope->allow(opened, home));
  auto convert = pw::shell::within_file_scope([](Invocation&) -> pw::Result<json, std::string> { return json(1); },
                                             entry_for(table, "convert_file").paths, [&](Invocation&) { return scope; });
  // Only the opened file's stem with the planned extension may be written: photo.jpg as jpg
  // passes, photo.jpg as png, another stem or a dotfile name do not.
  for (const auto& [name, format, allowed] : {std::tuple{"photo.jpg", "jpg", true}, {"photo.jpg", "png", false},
                                              {".bash_profile", "jpg", false}, {".bash_profile", "bash_profile", false},
                                              {"other.jpg", "jpg", false}}) {
    Invocation call;
    call.args = {{"request", {{"inputPath", opened.string()}, {"outputFormat", format},
                              {"outputPath", (home / name).string()}}}};
    EXPECT_EQ(bool(convert(call)), allowed) << name << " as " << format;
  }
  // Without a scope nothing passes.
  auto none = pw::shell::within_file_scope([](Invocation&) -> pw::Result<json, std::string> { return json(1); },
                                          {{"path", pw::fw::PathUse::Read}}, [](Invocation&) { return nullptr; });
  Invocation inv;
  inv.args = {{"path", in}};
  EXPECT_FALSE(none(inv));
}
