// WalkStack: the containers a walk over a value tree has open, kept apart
// from the machine stack, so that reading, converting or taking apart a tree
// takes the same machine stack at any depth, on any thread. The first
// levels sit in place (a shallow tree allocates nothing), deeper ones on the
// heap.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace dva::serial {

template <class T, std::size_t N = 16>
class WalkStack {
 public:
  bool empty() const noexcept { return size_ == 0; }
  T& back() noexcept { return size_ <= N ? near_[size_ - 1] : far_.back(); }
  void push_back(const T& v) {
    if (size_ < N)
      near_[size_] = v;
    else
      far_.push_back(v);
    ++size_;
  }
  void pop_back() noexcept {
    if (size_ > N) far_.pop_back();
    --size_;
  }

 private:
  // Left unset: a place is written before it is read, and a walk over a
  // scalar pays nothing for the room.
  std::array<T, N> near_;
  std::vector<T> far_;
  std::size_t size_ = 0;
};

}  // namespace dva::serial
