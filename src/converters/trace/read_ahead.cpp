#include "converters/trace/read_ahead.h"

#include <algorithm>
#include <cstring>

namespace pw {
namespace {

// A few MiB of rows at most, and at least enough for the batches below.
int ring_rows(int width, int height) {
  constexpr std::size_t kBytes = 4u << 20;
  const std::size_t stride = 4 * static_cast<std::size_t>(std::max(width, 1));
  const int fit = static_cast<int>(std::clamp<std::size_t>(kBytes / stride, 16, 256));
  return std::max(1, std::min(height, fit));
}

}  // namespace

ReadAhead::ReadAhead(int width, int height, tracer::RowSource source, std::function<void()> finish)
    : height_(height),
      stride_(4 * static_cast<std::size_t>(width)),
      rows_(ring_rows(width, height)),
      batch_(std::max(1, rows_ / 8)),
      source_(std::move(source)),
      finish_(std::move(finish)),
      ring_(stride_ * static_cast<std::size_t>(rows_)),
      reader_([this] { read(); }) {}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard guard(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  reader_.join();
}

void ReadAhead::read() {
  read_rows();
  if (finish_) finish_();
}

// Each side sleeps only when it must, and the other wakes it once a batch
// of rows is ready for it rather than at every row: on a busy machine each
// wake-up can wait for a processor.
void ReadAhead::read_rows() {
  for (int y = 0; y < height_; ++y) {
    {
      // Row y takes the slot of row y - rows_, free once the tracer is past it.
      std::unique_lock guard(lock_);
      if (!stop_ && asked_ <= y - rows_) {
        // Wait for a batch of free slots, as many as the tracer can free
        // without the rows not yet read.
        reader_wants_ = std::min(y - rows_ + batch_, y - 1);
        changed_.wait(guard, [&] { return stop_ || asked_ >= reader_wants_; });
        reader_wants_ = -1;
      }
      if (stop_) return;
    }
    const std::uint8_t* row = source_(y);
    std::lock_guard guard(lock_);
    if (!row) {
      failed_ = true;
      changed_.notify_all();
      return;
    }
    std::memcpy(ring_.data() + stride_ * static_cast<std::size_t>(y % rows_), row, stride_);
    ready_ = y + 1;
    if (tracer_wants_ >= 0 && (ready_ > tracer_wants_ + batch_ - 1 || ready_ == height_)) changed_.notify_all();
  }
}

const std::uint8_t* ReadAhead::row(int y) {
  std::unique_lock guard(lock_);
  asked_ = y;
  if (reader_wants_ >= 0 && asked_ >= reader_wants_) changed_.notify_all();
  if (ready_ <= y && !failed_) {
    tracer_wants_ = y;
    changed_.wait(guard, [&] { return ready_ > y + batch_ - 1 || ready_ == height_ || failed_; });
    tracer_wants_ = -1;
  }
  if (ready_ <= y) return nullptr;
  return ring_.data() + stride_ * static_cast<std::size_t>(y % rows_);
}

}  // namespace pw
