/*
 * Keeps at most one anonymous mapping per object: map and move assignment first release the old
 * one through reset, which leaves null and 0 so that a second reset does nothing.
 */
#include "vurn/host/sys_mem.h"

#include <sys/mman.h>

#include <utility>

namespace vurn {

AnonymousMemory& AnonymousMemory::operator=(AnonymousMemory&& other) noexcept {
  // Without this test a self-assignment would unmap its own memory.
  if (this != &other) {
    reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

bool AnonymousMemory::map(std::size_t size) {
  reset();
  // mmap refuses a length of 0, so an empty image succeeds with data() null.
  if (size == 0) return true;
  void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) return false;
  (void)::madvise(at, size, MADV_HUGEPAGE);
  data_ = static_cast<std::byte*>(at);
  size_ = size;
  return true;
}

void AnonymousMemory::reset() {
  if (data_ != nullptr) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace vurn
