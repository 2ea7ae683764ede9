// Whole-conversion tests: the work folder, with running conversions tracked.
#pragma once

#include <memory>

#include "converters/runner/runner.h"
#include "work_folder_test.h"

namespace pw::test {

struct ConversionTest : WorkFolderTest {
  void SetUp() override {
    app.states().manage(std::make_shared<ActiveConversions>());
    WorkFolderTest::SetUp();
  }
};

}  // namespace pw::test
