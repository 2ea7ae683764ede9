/*
 * Tests how saved screenshot shortcuts become key bindings. `saved` filters a settings JSON value
 * into mode/text pairs, and `fw::parse_hotkey` turns settings-screen texts into keybinder
 * accelerators. `apply_shortcuts` clears every registration through a `ShortcutKeys`, registers
 * each entry, records the bindings in `Screenshots`, tells each tray item its text and returns the
 * names of the modes that failed. `Keys` and `TrayRecord` stand in for the key table and the tray
 * so each of these effects can be checked.
 */
#include "screenshot/shortcuts.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "framework/addons/global_shortcut.h"
#include "shell/commands_screenshot.h"

using namespace pw;
using namespace pw::screenshot;
using nlohmann::json;

namespace {

// The add-on's own parser in front of a key table where some combinations
// belong to other programs.
class Keys : public ShortcutKeys {
 public:
  // Accelerator forms that `register_text` refuses with "taken", as a combination already held by
  // another program would be.
  std::set<std::string> taken;
  // Ids registered since the last `unregister_all`; clearing it there mirrors a key table that
  // drops every binding at once.
  std::set<std::uint32_t> registered;
  // Lets a test check that one apply unregisters exactly once before registering anything.
  int unregister_calls = 0;

  void unregister_all() override {
    ++unregister_calls;
    registered.clear();
  }
  // Parses first, so an unreadable text fails with the parser's own error and never reaches the
  // taken check; only parsed, free combinations add their id and return it.
  Result<std::uint32_t, std::string> register_text(const std::string& text) override {
    auto key = fw::parse_hotkey(text);
    if (!key) return fail(key.error());
    if (taken.count(key->accelerator)) return fail(std::string("taken"));
    registered.insert(key->id);
    return key->id;
  }
};

struct TrayRecord {
  // The last text each tray item received per mode; nullopt when the item was told it has no
  // shortcut.
  std::map<Mode, std::optional<std::string>> shown;
  // One item per mode, each writing into `shown`; the lambdas capture `this`, so the record must
  // outlive the items handed to `set_tray_items`.
  std::vector<TrayItem> items() {
    std::vector<TrayItem> out;
    for (auto mode : {Mode::Area, Mode::Window, Mode::Screen})
      out.push_back({mode, [this, mode](const std::optional<std::string>& s) { shown[mode] = s; }});
    return out;
  }
};

using Entries = std::vector<std::pair<Mode, std::string>>;

}  // namespace

TEST(ScreenshotShortcuts, SavedKeepsModeKeysWithNonEmptyTexts) {
  struct Case {
    const char* label;
    std::optional<json> value;
    Entries expected;
  } cases[] = {
      {"missing", std::nullopt, {}},
      {"not an object", json::array({"Control+KeyA"}), {}},
      {"text", json("Control+KeyA"), {}},
      {"mixed",
       json{{"window", ""}, {"area", "Control+Shift+Digit4"}, {"screen", "nonsense"}, {"video", "Alt+KeyV"},
            {"extra", 3}},
       {{Mode::Area, "Control+Shift+Digit4"}, {Mode::Screen, "nonsense"}}},
      {"non-text values", json{{"area", 4}, {"window", nullptr}, {"screen", json::object()}}, {}},
  };
  // Only the area, window and screen keys with non-empty string values survive, without parsing.
  // In "mixed", "nonsense" is kept while the empty window, "video" and "extra" are dropped. Any
  // non-object value yields no entries.
  for (const auto& c : cases) EXPECT_EQ(saved(c.value), c.expected) << c.label;
}

TEST(ScreenshotShortcuts, SettingsScreenTextsParseIntoKeybinderForm) {
  struct Case {
    const char* text;
    const char* accelerator;
  } cases[] = {
      {"Control+Alt+Shift+Command+Digit4", "<Control><Alt><Shift><Super>4"},
      {"Command+Shift+KeyS", "<Shift><Super>s"},
      {"Control+F5", "<Control>F5"},
  };
  // Modifiers come out in a fixed order (Control, Alt, Shift, Super) whatever order they are typed
  // in, Command becomes Super, KeyS becomes "s", Digit4 becomes "4" and F5 stays as it is.
  for (const auto& c : cases) {
    auto key = fw::parse_hotkey(c.text);
    ASSERT_TRUE(key.ok()) << c.text;
    EXPECT_EQ(key->accelerator, c.accelerator);
  }
  // An unknown word, a trailing plus, an unknown modifier and empty text all fail to parse.
  for (const char* bad : {"nonsense", "Control+", "Hyper+KeyA", ""}) EXPECT_FALSE(fw::parse_hotkey(bad).ok()) << bad;
}

TEST(ScreenshotShortcuts, ApplyBindsWhatParsesAndReportsTheRest) {
  Screenshots state;
  TrayRecord tray;
  set_tray_items(state, tray.items());
  // A leftover binding from an earlier apply goes away.
  state.bindings.push_back({12345, Mode::Window});
  // Preset so the test can see apply reset the window item to nullopt once window has no saved
  // text.
  tray.shown[Mode::Window] = "Control+KeyW";

  Keys keys;
  // `saved` drops the empty window text, so only area and screen reach `apply_shortcuts`, and
  // screen then fails to parse.
  auto entries = saved(json{{"area", "Control+Shift+Digit4"}, {"window", ""}, {"screen", "not a key"}});
  auto failed = apply_shortcuts(state, entries, keys);

  EXPECT_EQ(failed, std::vector<std::string>{"screen"});
  EXPECT_EQ(keys.unregister_calls, 1);
  auto area_id = fw::parse_hotkey("Control+Shift+Digit4")->id;
  ASSERT_EQ(state.bindings.size(), 1u);
  EXPECT_EQ(state.mode_for(area_id), Mode::Area);
  // The leftover id 12345 is gone, showing that apply replaces bindings rather than adding to
  // them.
  EXPECT_FALSE(state.mode_for(12345));
  EXPECT_EQ(tray.shown[Mode::Area], "Control+Shift+Digit4");
  EXPECT_EQ(tray.shown[Mode::Window], std::nullopt);
  // The saved text is shown even though it could not be registered.
  EXPECT_EQ(tray.shown[Mode::Screen], "not a key");
}

TEST(ScreenshotShortcuts, CombinationsTakenElsewhereAreReportedInModeOrder) {
  Screenshots state;
  Keys keys;
  // Both entries use the accelerator form that `register_text` compares, so area and screen fail
  // and only window registers.
  keys.taken = {"<Control><Shift>4", "<Control><Shift>3"};
  auto entries = saved(json{{"screen", "Control+Shift+Digit3"}, {"area", "Control+Shift+Digit4"},
                            {"window", "Control+Shift+Digit5"}});
  auto failed = apply_shortcuts(state, entries, keys);
  // Failures come in mode order, area before screen, even though the JSON names screen first.
  EXPECT_EQ(failed, (std::vector<std::string>{"area", "screen"}));
  // `quoted_list` renders the names as a JSON-style array with ", " between the items.
  EXPECT_EQ(shell::quoted_list(failed), R"(["area", "screen"])");
  ASSERT_EQ(state.bindings.size(), 1u);
  EXPECT_EQ(state.bindings[0].mode, Mode::Window);

  // Nothing saved: every binding goes.
  EXPECT_TRUE(apply_shortcuts(state, {}, keys).empty());
  // An empty entry list still unregisters everything, leaving no bindings and no failures.
  EXPECT_TRUE(state.bindings.empty());
  EXPECT_EQ(shell::quoted_list({}), "[]");
}
