// Rows decoded on a thread of their own while the tracer works on the ones
// before them: decoding and segmenting take about as long as each other.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tracer/huge_pages.h"
#include "tracer/tracer.h"

namespace pw {

class ReadAhead {
 public:
  // `source` is called on the reading thread only, for rows 0 .. height-1
  // in order, until it fails or the reader is destroyed; then `finish`, on
  // that thread too (libvips wants its regions let go where they were made).
  ReadAhead(int width, int height, tracer::RowSource source, std::function<void()> finish = {});
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead();

  // Row y, asked for in order; the pointer lasts until the next call. Null
  // where the source failed.
  const std::uint8_t* row(int y);

 private:
  void read();
  void read_rows();

  const int height_;
  const std::size_t stride_;
  const int rows_;   // rows the ring holds
  const int batch_;  // a side that had to wait is woken once this many rows are ready for it
  tracer::RowSource source_;
  std::function<void()> finish_;
  std::vector<std::uint8_t, tracer::HugePages<std::uint8_t>> ring_;  // faulted in a few pages at a time
  std::mutex lock_;
  std::condition_variable changed_;
  int ready_ = 0;   // rows 0 .. ready_-1 are in the ring
  int asked_ = -1;  // the row the tracer holds; the ones before it are free
  // What a waiting side waits for: the reader for asked_ to reach
  // reader_wants_, the tracer for ready_ to pass tracer_wants_ (-1: not waiting).
  int reader_wants_ = -1, tracer_wants_ = -1;
  bool failed_ = false, stop_ = false;
  std::thread reader_;
};

}  // namespace pw
