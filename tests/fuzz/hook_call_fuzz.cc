// A hook server's call fed random frame streams: whatever ops, indexes,
// lengths and data a server sends, the call ends (op 5 or the end of the
// stream), every answer goes out, and nothing outside the machine's state
// is read or written (the sanitizers watch the partition's allocation and
// the registers' block). The pointers start anywhere in or beyond the
// partition.
//
// Input: 18 bytes of pointer slots (R Z X Y W S T U V current pointers,
// low byte first), then the server's stream. System variables 75 and 108
// are taken as 76 and 107: they speak to the user-number server and the
// terminal, which this target has not.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "interp/core/machine.h"
#include "interp/core/runtime.h"
#include "interp/hooks/hook_call.h"

namespace core = interp::core;
namespace hooks = interp::hooks;

namespace {

constexpr std::size_t kPointers = 18;
constexpr int kCurrentSlots[9] = {2, 6, 10, 14, 18, 70, 116, 120, 124};

class MemoryStream final : public hooks::HookStream {
 public:
  MemoryStream(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool read(std::span<std::uint8_t> to) override {
    if (to.size() > size_ - at_) return false;
    std::memcpy(to.data(), data_ + at_, to.size());
    // The sysvars that leave the process are taken as their neighbours.
    if (to.size() == 16 && (to[0] == 14 || to[0] == 15)) {
      if (to[1] == 75) to[1] = 76;
      if (to[1] == 108) to[1] = 107;
    }
    at_ += to.size();
    return true;
  }
  bool write(std::span<const std::uint8_t> from) override {
    written_ += from.size();
    return true;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  std::size_t written_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  core::g_proc.stage = 0;
  core::g_settings.server_mode = true;
  if (!core::machine_alloc()) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kPointers) return 0;
  std::memset(core::part(), 0, core::g_machine.part_size);
  core::init_work_areas();
  for (int i = 0; i < 9; ++i)
    core::slot_set(kCurrentSlots[i], static_cast<std::uint16_t>(data[2 * i] | data[2 * i + 1] << 8));
  MemoryStream stream(data + kPointers, size - kPointers);
  (void)hooks::serve_call(stream);
  return 0;
}
