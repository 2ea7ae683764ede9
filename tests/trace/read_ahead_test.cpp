#include "converters/trace/read_ahead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace pw {
namespace {

// Row y of a picture `width` pixels wide, recognisable byte by byte.
std::vector<std::uint8_t> row_of(int width, int y) {
  std::vector<std::uint8_t> row(4 * static_cast<std::size_t>(width));
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(y * 7 + i * 13);
  return row;
}

TEST(ReadAhead, HandsOverEveryRowInOrderWhicheverSideIsSlower) {
  // Wide enough that the ring holds far fewer rows than the picture, so it
  // goes round many times.
  constexpr int kWidth = 9000, kHeight = 1200;
  struct Case {
    const char* name;
    int reader_pause_every, tracer_pause_every;  // rows between 1 ms pauses, 0: none
    int fails_at;                                // the source fails at this row, -1: never
    int tracer_stops_at;                         // the tracer gives up after this row, -1: never
  } cases[] = {
      {"reader slower", 40, 0, -1, -1},
      {"tracer slower", 0, 40, -1, -1},
      {"source fails", 0, 0, 700, -1},
      {"tracer stops early while the reader waits for room", 0, 0, -1, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> buffer;
    int asked = 0;
    {
      ReadAhead ahead(kWidth, kHeight, [&](int y) -> const std::uint8_t* {
        EXPECT_EQ(y, asked++);  // in order, once each
        if (y == c.fails_at) return nullptr;
        if (c.reader_pause_every && y % c.reader_pause_every == 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        buffer = row_of(kWidth, y);
        return buffer.data();
      });
      for (int y = 0; y < kHeight; ++y) {
        const std::uint8_t* row = ahead.row(y);
        if (y == c.fails_at) {
          EXPECT_EQ(row, nullptr);
          break;
        }
        ASSERT_NE(row, nullptr) << y;
        const std::vector<std::uint8_t> want = row_of(kWidth, y);
        ASSERT_TRUE(std::equal(want.begin(), want.end(), row)) << "row " << y;
        if (c.tracer_pause_every && y % c.tracer_pause_every == 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (y == c.tracer_stops_at) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the reader fills the ring and waits
          break;
        }
      }
    }  // and the reader's thread has ended here
    if (c.fails_at >= 0) {
      EXPECT_EQ(asked, c.fails_at + 1);
    }
    if (c.tracer_stops_at >= 0) {
      EXPECT_LT(asked, kHeight);
    }
  }
}

}  // namespace
}  // namespace pw
