// System call wrappers for private anonymous memory: a large image mapped
// whole and given to the process page by page as it is touched. Like
// sys_shm.h, they are not fault points of the seam in sys_io.h: its counts
// are those of file calls.
#pragma once

#include <cstddef>

namespace vurn {

// An anonymous private mapping of `size` bytes (zero when first touched),
// unmapped when it goes. The host is asked to back it with huge pages,
// which spares a large image most of its page faults and address
// translations; a host that will not is no failure.
class AnonymousMemory {
 public:
  AnonymousMemory() = default;
  ~AnonymousMemory() { reset(); }
  AnonymousMemory(AnonymousMemory&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  AnonymousMemory& operator=(AnonymousMemory&& other) noexcept;
  AnonymousMemory(const AnonymousMemory&) = delete;
  AnonymousMemory& operator=(const AnonymousMemory&) = delete;

  // Maps `size` bytes, giving back what was mapped before; false with
  // errno when the host has no room.
  [[nodiscard]] bool map(std::size_t size);
  void reset();
  std::byte* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::byte* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace vurn
