// A whole-sample delay: a ring of doubles, written first and then read at
// the oldest value, so a line of length n delays by n - 1 samples.
// The ring is allocated once for the longest length the line will take, so
// that changing the length later (from a parameter change, perhaps on the
// audio thread) never allocates.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tessaro {

class DelayLine {
 public:
  // Set-up; allocates when the capacity grows. Keeps the length (cut to the
  // capacity) and clears the line.
  void Reserve(std::size_t capacity) {
    if (capacity < 1) capacity = 1;
    if (capacity != buffer_.size()) buffer_.assign(capacity, 0.0);
    length_ = std::min(length_, capacity);
    Clear();
  }
  // Set-up; allocates only when the length exceeds the capacity.
  void Resize(std::size_t length) {
    if (length > buffer_.size()) Reserve(length);
    SetLength(length);
  }
  // Audio thread or set-up; never allocates. A new length clears the line;
  // lengths beyond the capacity are cut to it.
  void SetLength(std::size_t length) noexcept {
    length = std::clamp<std::size_t>(length, 1, buffer_.size());
    if (length == length_) return;
    length_ = length;
    Clear();
  }
  // Audio thread or set-up; never allocates.
  void Clear() noexcept {
    std::fill(buffer_.begin(), buffer_.end(), 0.0);
    pos_ = 0;
  }
  // Audio thread; never allocates. Returns the value written length - 1 calls ago.
  double Push(double x) noexcept {
    buffer_[pos_] = x;
    if (++pos_ == length_) pos_ = 0;
    return buffer_[pos_];
  }
  std::size_t Length() const noexcept { return length_; }
  std::size_t Capacity() const noexcept { return buffer_.size(); }

 private:
  std::vector<double> buffer_ = std::vector<double>(1, 0.0);
  std::size_t length_ = 1;
  std::size_t pos_ = 0;
};

}  // namespace tessaro
