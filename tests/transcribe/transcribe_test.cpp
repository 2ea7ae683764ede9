/*
 * Tests the transcription converter: reading the helper's status answer, asking for it once per
 * process, the saved language setting, and full transcripts from mp4 clips into srt, vtt, txt and
 * docx. The fixture gives each test a temporary home and a recording application. fake_helper
 * swaps in a shell script as the transcribe engine and links the other built engines beside it.
 * clip_mp4 uses ffmpeg to join a pocketsphinx sample wav with a black video track. Text quality is
 * scored by word error rate against the package's reference transcription, and several tests check
 * that no plexiwander_transcribe_ temp folder is left behind.
 */
#include "converters/transcribe/transcribe.h"
#include "core/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "converters/formats.h"
#include "converters/runner/runner.h"
#include "core/paths.h"
#include "core/process.h"
#include "recording_app.h"
#include "sidecar/tools.h"

namespace fs = std::filesystem;
using namespace pw;
using pw::test::read_file;
using pw::test::RecordingApp;
using pw::test::TestHome;
using pw::test::write_file;

namespace {

// Each clip id has an id.wav here, plus a line in the shared "transcription" file.
const fs::path kClips = "/usr/share/pocketsphinx/test/data/librivox";

// Splits on whitespace and keeps only letters, digits and apostrophes, lowercased; tokens left
// empty are dropped, so "Hello, World! --" gives {"hello", "world"}.
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) {
    std::string clean;
    for (char c : w)
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'') clean += static_cast<char>(std::tolower(c));
    if (!clean.empty()) out.push_back(clean);
  }
  return out;
}

// Word-level edit distance divided by the reference length, using two rolling rows of hyp.size()+1
// cells. Example: ref {a,b,c} and hyp {a,c} need one deletion, giving 1/3. An empty reference
// gives 0 whatever the hypothesis, and a long hypothesis can push the rate above 1.
double word_error_rate(const std::vector<std::string>& ref, const std::vector<std::string>& hyp) {
  std::vector<size_t> prev(hyp.size() + 1), cur(hyp.size() + 1);
  for (size_t j = 0; j <= hyp.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= ref.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= hyp.size(); ++j)
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
    // After the swap prev holds row i, which is why the final distance is read from prev.
    std::swap(prev, cur);
  }
  return ref.empty() ? 0.0 : double(prev[hyp.size()]) / double(ref.size());
}

// The reference text of clip `id` from the package's transcription file.
std::string reference(const std::string& id) {
  std::istringstream in(read_file(kClips / "transcription"));
  for (std::string line; std::getline(in, line);) {
    // Reference lines end with the clip id in parentheses; other lines are skipped.
    if (line.find("(" + id + ")") == std::string::npos) continue;
    // Keeps only the text before " (id"; the <s> and </s> markers are then cut out, and any spaces
    // they leave are ignored later by words_of.
    std::string text = line.substr(0, line.find(" (" + id));
    for (const char* tag : {"<s>", "</s>"})
      for (auto p = text.find(tag); p != std::string::npos; p = text.find(tag)) text.erase(p, std::strlen(tag));
    return text;
  }
  // An id with no line gives an empty reference, for which word_error_rate returns 0.
  return {};
}

// Starts-with test on each entry name; rfind(prefix, 0) == 0 only when the name begins with
// prefix. The error_code overload makes a missing folder count as no match instead of throwing.
bool exists_named(const fs::path& folder, std::string_view prefix) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().filename().string().rfind(prefix, 0) == 0) return true;
  return false;
}

class TranscribeTest : public ::testing::Test {
 protected:
  TestHome home;
  RecordingApp app{home.path()};
  // Each test starts with a fresh ActiveConversions registered in the application's state.
  void SetUp() override { app.states().manage(std::make_shared<ActiveConversions>()); }

  // Points the application at a folder whose engines/transcribe is `script`.
  fs::path fake_helper(const std::string& script) {
    fs::path exe = home.path() / "fake-exe";
    fs::path helper = write_file(exe / "engines" / "transcribe", "#!/bin/sh\n" + script);
    // owner_all makes the script executable, and the #!/bin/sh line lets it run directly.
    fs::permissions(helper, fs::perms::owner_all);
    // The other stand-ins stay reachable from the fake folder.
    for (const auto& e : fs::directory_iterator(fs::path(PW_BINARY_DIR) / "engines"))
      if (e.path().filename() != "transcribe" && !fs::exists(exe / "engines" / e.path().filename()))
        fs::create_symlink(e.path(), exe / "engines" / e.path().filename());
    // Calling this again rewrites the script in place; links already present are kept because of
    // the exists check above.
    app.exe_dir = exe;
    return helper;
  }

  // A short mp4 with a video track and the clip's speech.
  fs::path clip_mp4(const std::string& id) {
    fs::path out = home.path() / (id + ".mp4");
    // The lavfi colour source never ends, so -shortest cuts the file at the end of the wav.
    Command mux("ffmpeg", {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                           "color=c=black:s=160x120:r=10", "-i", (kClips / (id + ".wav")).string(), "-shortest",
                           "-c:v", "libx264", "-c:a", "aac", out.string()});
    auto r = run_capture(mux);
    // EXPECT rather than ASSERT, so the path is still returned when ffmpeg fails.
    EXPECT_TRUE(r.ok() && r->status.success()) << (r.ok() ? r->err : r.error());
    return out;
  }
};

// The parser accepts an object or a three-element array, whitespace around it and extra keys. It
// rejects missing locales, text after the JSON, duplicate keys, wrong types, a two-element array
// and empty input. available false with no locales equals the default status.
TEST(TranscribeStatusText, ReadsTheHelpersAnswer) {
  struct Case {
    const char* text;
    std::optional<TranscribeStatus> want;
  };
  const TranscribeStatus en{true, {"en-US"}, "en-US"};
  const Case cases[] = {
      {R"({"available":true,"locales":["en-US"],"current":"en-US"})", en},
      {" {\"available\":true,\"locales\":[\"en-US\"],\"current\":\"en-US\"}\r\n\t ", en},
      {R"({"available":true,"locales":["en-US"],"current":"en-US","engine":"x"})", en},
      {R"([true,["en-US"],"en-US"])", en},
      {R"({"available":false,"locales":[]})", TranscribeStatus{}},
      {R"({"available":true,"locales":["en-US"],"current":null})", TranscribeStatus{true, {"en-US"}, std::nullopt}},
      {R"({"available":true,"current":"en-US"})", std::nullopt},
      {"{\"available\":true,\"locales\":[],\"current\":null}\nloaded model\n", std::nullopt},
      {R"({"available":true,"available":false,"locales":[]})", std::nullopt},
      {R"({"available":"yes","locales":[]})", std::nullopt},
      {R"({"available":true,"locales":[1]})", std::nullopt},
      {R"([true,["en-US"]])", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_transcribe_status(c.text), c.want);
  }
  // A missing current language is written out as an explicit null.
  EXPECT_EQ(to_json(TranscribeStatus{true, {"en-US"}, std::nullopt}).dump(),
            R"({"available":true,"locales":["en-US"],"current":null})");
}

TEST_F(TranscribeTest, OurHelperReportsEnglishAndTheOutputListsOfferTranscripts) {
  // Runs the built helper, not a fake one.
  EXPECT_EQ(probe_transcribe_status(app), (TranscribeStatus{true, {"en-US"}, "en-US"}));
  install_transcription_availability(app);
  // Once availability is installed, the mp3 output list includes the transcript formats.
  auto outputs = output_formats("mp3");
  for (const char* f : {"txt", "srt", "vtt", "docx"})
    EXPECT_NE(std::find(outputs.begin(), outputs.end(), f), outputs.end()) << f;
  // Cleared again so later tests start without it.
  set_transcription_availability(nullptr);
}

TEST_F(TranscribeTest, TheStatusIsAskedOncePerProcess) {
  fs::path count = home.path() / "runs";
  // Each run of the script adds one line to the count file; its answer omits "current".
  fake_helper("echo run >> '" + count.string() + "'\necho '{\"available\":true,\"locales\":[\"fr-FR\"]}'\n");
  auto first = commands::transcribe_status(app);
  auto second = commands::transcribe_status(app);
  EXPECT_EQ(first.dump(), R"({"available":true,"locales":["fr-FR"],"current":null})");
  EXPECT_EQ(second, first);
  // A single line after two calls shows the second answer came without running the helper again.
  EXPECT_EQ(read_file(count), "run\n");
}

// Three ways to get no answer: text after the JSON, a helper that outlasts the probe timeout (300
// ms here, set back to 10 s afterwards), and no helper at all.
TEST_F(TranscribeTest, HelpersThatCannotTellGiveTheDefaultStatus) {
  fake_helper("echo '{\"available\":true,\"locales\":[]}'\necho 'warming up'\n");
  EXPECT_EQ(probe_transcribe_status(app), TranscribeStatus{});
  fake_helper("exec sleep 60\n");
  set_probe_timeout_for_tests(std::chrono::milliseconds(300));
  EXPECT_EQ(probe_transcribe_status(app), TranscribeStatus{});
  set_probe_timeout_for_tests(std::chrono::seconds(10));
  app.exe_dir = home.path() / "nowhere";
  EXPECT_EQ(probe_transcribe_status(app), TranscribeStatus{});
}

TEST_F(TranscribeTest, SavedLanguageIsTheTrimmedStringSetting) {
  struct Case {
    const char* store;
    std::optional<std::string> want;
  };
  // Whitespace-only, non-string, missing key, invalid JSON and (below) a missing file all give
  // nullopt.
  const Case cases[] = {
      {R"({"transcribeLang":"  de-DE \n"})", "de-DE"},
      {R"({"transcribeLang":"   "})", std::nullopt},
      {R"({"transcribeLang":5})", std::nullopt},
      {R"({"theme":"dark"})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.store);
    write_file(app.data_dir() / "settings.json", c.store);
    EXPECT_EQ(saved_language(app), c.want);
  }
  fs::remove(app.data_dir() / "settings.json");
  EXPECT_EQ(saved_language(app), std::nullopt);

  // The application reads through its store: a language the page has just
  // chosen counts before the store has written its file.
  write_file(app.data_dir() / "settings.json", R"({"transcribeLang":"de-DE"})");
  // The store answers fr-FR while the file still says de-DE, so the result shows the store is read
  // first.
  auto store = std::make_shared<SettingsReader>();
  store->get = [](const std::string& key) -> std::optional<nlohmann::json> {
    if (key == "transcribeLang") return "fr-FR";
    return std::nullopt;
  };
  app.states().manage(store);
  EXPECT_EQ(saved_language(app), "fr-FR");
}

TEST_F(TranscribeTest, AClipInAnMp4BecomesSubtitlesAndText) {
  const std::string id = "sense_and_sensibility_01_austen_64kb-0870";
  fs::path mp4 = clip_mp4(id);
  auto tmp = private_temp_dir();
  ASSERT_TRUE(tmp.ok());

  fs::path srt = home.path() / "clip.srt";
  // nullopt, "en-US" and "en" are each accepted as the language below.
  auto r = transcribe(app, mp4.string(), srt, "srt", std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().text();
  const std::string subtitles = read_file(srt);
  // An srt file starts with cue number 1 and a timestamp.
  EXPECT_EQ(subtitles.rfind("1\n00:00:", 0), 0u) << subtitles;
  EXPECT_NE(subtitles.find(" --> 00:00:"), std::string::npos) << subtitles;

  fs::path vtt = home.path() / "clip.vtt";
  ASSERT_TRUE(transcribe(app, mp4.string(), vtt, "vtt", "en-US").ok());
  EXPECT_EQ(read_file(vtt).rfind("WEBVTT\n\n00:00:", 0), 0u);

  fs::path txt = home.path() / "clip.txt";
  ASSERT_TRUE(transcribe(app, mp4.string(), txt, "txt", "en").ok());
  const double wer = word_error_rate(words_of(reference(id)), words_of(read_file(txt)));
  // 0.45 leaves room for the recogniser's mistakes on this clip.
  EXPECT_LE(wer, 0.45) << read_file(txt);

  // Progress came under the input in the helper's band, ending at 1.
  auto events = app.events_named("conversion-progress");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().payload["filePath"], mp4.string());
  EXPECT_DOUBLE_EQ(events.back().payload["progress"].get<double>(), 1.0);

  EXPECT_FALSE(exists_named(*tmp, "plexiwander_transcribe_"));
}

TEST_F(TranscribeTest, DocxGoesThroughTextutil) {
  // The docx path needs the textutil engine, so the test is skipped where it is not built.
  if (!fs::exists(fs::path(PW_BINARY_DIR) / "engines" / "textutil"))
    GTEST_SKIP() << "engines/textutil is not built here";
  fs::path mp4 = clip_mp4("sense_and_sensibility_01_austen_64kb-0880");
  fs::path docx = home.path() / "clip.docx";
  auto r = transcribe(app, mp4.string(), docx, "docx", std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().text();
  // A docx is a zip archive, so the listing must name word/document.xml.
  auto listing = run_capture(Command("unzip", {"-l", docx.string()}));
  ASSERT_TRUE(listing.ok());
  EXPECT_NE(listing->out.find("word/document.xml"), std::string::npos) << listing->out;
  EXPECT_FALSE(exists_named(*private_temp_dir(), "plexiwander_transcribe_"));
}

TEST_F(TranscribeTest, AnUnknownLanguageFailsWithTheHelpersWords) {
  fs::path mp4 = clip_mp4("sense_and_sensibility_01_austen_64kb-0880");
  fs::path out = home.path() / "clip.txt";
  // The built helper rejects fr-FR; its message must reach the error text, no output file may
  // appear and the temp folder must be gone.
  auto r = transcribe(app, mp4.string(), out, "txt", "fr-FR");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text().find("cannot recognise the language \"fr-FR\""), std::string::npos) << r.error().text();
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(exists_named(*private_temp_dir(), "plexiwander_transcribe_"));
}

TEST_F(TranscribeTest, TheHelperGetsFourArgumentsAndMustWriteTheTarget) {
  fs::path args = home.path() / "args";
  // Records its arguments one per line and writes the target unless told not to.
  fake_helper("printf '%s\\n' \"$@\" > '" + args.string() + "'\n[ -e '" + (home.path() / "lazy").string() +
              "' ] || echo words > \"$2\"\n");
  // The fake script writes "words" to its second argument unless the lazy file exists.
  fs::path mp4 = clip_mp4("sense_and_sensibility_01_austen_64kb-0880");

  fs::path txt = home.path() / "out.txt";
  ASSERT_TRUE(transcribe(app, mp4.string(), txt, "txt", std::nullopt).ok());
  std::istringstream lines(read_file(args));
  std::vector<std::string> argv;
  for (std::string l; std::getline(lines, l);) argv.push_back(l);
  ASSERT_EQ(argv.size(), 4u);
  // The first argument is the audio extracted into the temp folder.
  EXPECT_EQ(fs::path(argv[0]).filename(), "audio.wav");
  EXPECT_EQ(argv[1], fs::absolute(txt).string());
  EXPECT_EQ(argv[2], "txt");
  // The fourth argument is always present, empty when no language is given.
  EXPECT_EQ(argv[3], "") << "no language is passed as the empty string";

  // For docx the helper is asked for txt into transcript.txt, and that text is turned into the
  // docx afterwards.
  if (fs::exists(fs::path(PW_BINARY_DIR) / "engines" / "textutil")) {
    auto docx = transcribe(app, mp4.string(), home.path() / "out.docx", "docx", "en-US");
    ASSERT_TRUE(docx.ok()) << docx.error().text();
    std::istringstream l2(read_file(args));
    argv.clear();
    for (std::string l; std::getline(l2, l);) argv.push_back(l);
    ASSERT_EQ(argv.size(), 4u);
    EXPECT_EQ(fs::path(argv[1]).filename(), "transcript.txt");
    EXPECT_EQ(argv[2], "txt");
    EXPECT_EQ(argv[3], "en-US");
  }

  // With the lazy file present the script exits without writing, so transcribe must report that
  // exact error and still remove its temp folder.
  write_file(home.path() / "lazy", "");
  fs::path missing = home.path() / "never.srt";
  auto r = transcribe(app, mp4.string(), missing, "srt", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), ConversionError::failed("transcription finished but no file was written at " + missing.string()));
  EXPECT_FALSE(exists_named(*private_temp_dir(), "plexiwander_transcribe_"));
}

TEST_F(TranscribeTest, RefusedBeforeAnyToolRuns) {
  // The input is not real audio, so these results can only come from checks made before any tool
  // runs.
  fs::path in = write_file(home.path() / "a.mp3", "x");
  auto pdf = transcribe(app, in.string(), home.path() / "a.pdf", "pdf", std::nullopt);
  ASSERT_FALSE(pdf.ok());
  EXPECT_EQ(pdf.error(), ConversionError::unsupported(in.string(), "pdf"));
  // Format names are matched by case, so "TXT" is refused.
  auto upper = transcribe(app, in.string(), home.path() / "a.TXT", "TXT", std::nullopt);
  ASSERT_FALSE(upper.ok());
  EXPECT_EQ(upper.error().kind(), ConversionError::Kind::Unsupported);

  app.exe_dir = home.path() / "nowhere";
  auto absent = transcribe(app, in.string(), home.path() / "a.txt", "txt", std::nullopt);
  ASSERT_FALSE(absent.ok());
  // With no helper in reach the error names the transcribe tool.
  EXPECT_EQ(absent.error(), ConversionError::tool_not_found("transcribe"));
}

}  // namespace
