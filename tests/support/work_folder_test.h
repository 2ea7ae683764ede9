// A test with a fresh home, an app that records its events and an empty
// work folder inside that home.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "recording_app.h"

namespace pw::test {

struct WorkFolderTest : ::testing::Test {
  TestHome home;
  RecordingApp app{home.path()};
  std::filesystem::path dir = home.path() / "work";
  void SetUp() override { std::filesystem::create_directories(dir); }
};

}  // namespace pw::test
