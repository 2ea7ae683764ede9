#include "converters/trace/read_ahead.h"

#include <cstring>

namespace pw {

ReadAhead::ReadAhead(int width, int height, tracer::RowSource source, std::function<void()> finish)
    : height_(height),
      stride_(4 * static_cast<std::size_t>(width)),
      source_(std::move(source)),
      finish_(std::move(finish)),
      ring_(stride_ * static_cast<std::size_t>(std::min(height, kRows))),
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

void ReadAhead::read_rows() {
  for (int y = 0; y < height_; ++y) {
    {
      // Row y takes the slot of row y - kRows, free once the tracer is past it.
      std::unique_lock guard(lock_);
      changed_.wait(guard, [&] { return stop_ || asked_ > y - kRows; });
      if (stop_) return;
    }
    const std::uint8_t* row = source_(y);
    std::lock_guard guard(lock_);
    if (!row) {
      failed_ = true;
      changed_.notify_all();
      return;
    }
    std::memcpy(ring_.data() + stride_ * static_cast<std::size_t>(y % kRows), row, stride_);
    ready_ = y + 1;
    changed_.notify_all();
  }
}

const std::uint8_t* ReadAhead::row(int y) {
  std::unique_lock guard(lock_);
  asked_ = y;
  changed_.notify_all();
  changed_.wait(guard, [&] { return ready_ > y || failed_; });
  if (ready_ <= y) return nullptr;
  return ring_.data() + stride_ * static_cast<std::size_t>(y % kRows);
}

}  // namespace pw
