// Engines, results and the "conversion-progress" event.
#include "converters/progress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "recording_app.h"

namespace pw {
namespace {

// The enum's numeric order is part of its contract: value i maps to names[i] and back. The reverse
// lookup matches exactly, so a different capitalisation or an unknown name yields nullopt.
TEST(ConversionEngine, ThirteenNamesInOrder) {
  const char* names[] = {"ffmpeg",   "pandoc",      "imagemagick", "sips",      "tracer",     "ghostscript", "qlmanage",
                         "textutil", "libreoffice", "calibre",     "tesseract", "transcribe", "in_process"};
  // Casting 0 through 12 relies on the enumerators being numbered contiguously from zero; a new
  // engine needs both the array and the bound extended.
  for (int i = 0; i < 13; ++i) {
    auto e = static_cast<ConversionEngine>(i);
    EXPECT_EQ(engine_name(e), names[i]);
    EXPECT_EQ(engine_from_name(names[i]), e);
  }
  EXPECT_EQ(engine_from_name("Ffmpeg"), std::nullopt);
  EXPECT_EQ(engine_from_name("vips"), std::nullopt);
}

// The writer keeps declaration order rather than sorting keys and writes the engine by its name.
// is_number_unsigned checks that the duration is stored as an unsigned integer, which the dump
// text alone would not show.
TEST(ConversionResult, KeysInOrderEngineAsStringDurationAsInteger) {
  ConversionResult r{"/out/a.zip", ConversionEngine::in_process, 1234};
  auto j = to_json(r);
  EXPECT_EQ(j.dump(), R"({"outputPath":"/out/a.zip","engine":"in_process","durationMs":1234})");
  EXPECT_TRUE(j["durationMs"].is_number_unsigned());
}

TEST(ConversionProgress, KeysInOrder) {
  EXPECT_EQ(to_json(ConversionProgress{"/in/a.png", 0.5, "converting"}).dump(),
            R"({"filePath":"/in/a.png","progress":0.5,"stage":"converting"})");
}

// Progress becomes JSON null when it is NaN or infinite, since JSON has no literal for either.
// Finite values outside 0 to 1, such as 1.5 or -0.25, pass through with no clamping.
TEST(ConversionProgress, NonFiniteIsNullOutOfRangeAsIs) {
  auto nan = to_json(ConversionProgress{"a", std::numeric_limits<double>::quiet_NaN(), "x"});
  EXPECT_EQ(nan.dump(), R"({"filePath":"a","progress":null,"stage":"x"})");
  auto inf = to_json(ConversionProgress{"a", std::numeric_limits<double>::infinity(), "x"});
  EXPECT_TRUE(inf["progress"].is_null());
  auto big = to_json(ConversionProgress{"a", 1.5, "x"});
  EXPECT_EQ(big["progress"].get<double>(), 1.5);
  auto neg = to_json(ConversionProgress{"a", -0.25, "x"});
  EXPECT_EQ(neg["progress"].get<double>(), -0.25);
}

// Comparing the named count with the total count shows that emit_progress sends nothing but
// "conversion-progress" events. A NaN value still produces an event, with null progress.
TEST(EmitProgress, BroadcastsTheEvent) {
  test::TestHome home;
  test::RecordingApp app(home.path());
  emit_progress(app, {"/in/a.png", 0.0, "starting"});
  emit_progress(app, {"/in/a.png", std::nan(""), "converting"});
  auto events = app.events_named("conversion-progress");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload.dump(), R"({"filePath":"/in/a.png","progress":0.0,"stage":"starting"})");
  EXPECT_TRUE(events[1].payload["progress"].is_null());
  EXPECT_EQ(app.events().size(), 2u);
}

// A failed send neither throws nor retries. It writes one prefixed line to standard error, records
// nothing and returns, so the conversion carries on.
TEST(EmitProgress, AFailedSendIsOneLineOnStandardError) {
  test::TestHome home;
  test::RecordingApp app(home.path());
  app.fail_emits("the application is shutting down");
  testing::internal::CaptureStderr();
  emit_progress(app, {"/in/a.png", 0.3, "converting"});  // returns normally
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "failed to emit progress: the application is shutting down\n");
  EXPECT_TRUE(app.events().empty());
}

// Four threads each send eleven steps, 0.0 to 1.0 in tenths, for their own file, so exactly 44
// events must arrive with none lost.
TEST(EmitProgress, ManyThreadsAtOnce) {
  test::TestHome home;
  test::RecordingApp app(home.path());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i <= 10; ++i) emit_progress(app, {"file" + std::to_string(t), i / 10.0, "converting"});
    });
  for (auto& th : threads) th.join();
  auto events = app.events_named("conversion-progress");
  ASSERT_EQ(events.size(), 44u);
  // Events of one conversion keep their order.
  for (int t = 0; t < 4; ++t) {
    // Starting at -1 lets the first step, 0.0, pass the strictly-greater check. The check then
    // proves each file's events were recorded in send order even though events from different
    // files interleave.
    double last = -1;
    for (auto& e : events)
      if (e.payload["filePath"] == "file" + std::to_string(t)) {
        EXPECT_GT(e.payload["progress"].get<double>(), last);
        last = e.payload["progress"].get<double>();
      }
  }
}

}  // namespace
}  // namespace pw
