#include "interp/hooks/hook_call.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "interp/core/machine.h"
#include "interp/core/operand.h"
#include "interp/core/partition.h"
#include "interp/core/sysvar.h"
#include "interp/hooks/hook_frame.h"

namespace interp::hooks {
namespace core = interp::core;
namespace {

constexpr int kNumericRegisters = 64;  // N0-N63
constexpr int kIndexRem = 64;
constexpr int kIndexRec = 65;
constexpr std::size_t kBufferBytes = core::kPageBytes;
constexpr std::size_t kChunk = 4096;

// Buffer indexes of the protocol, in their order.
constexpr std::array<core::Buffer, 9> kBuffers = {core::Buffer::kR, core::Buffer::kW, core::Buffer::kX,
                                                  core::Buffer::kY, core::Buffer::kZ, core::Buffer::kS,
                                                  core::Buffer::kT, core::Buffer::kU, core::Buffer::kV};

// Alpha registers of the protocol, in its order, with their transfer
// lengths.
struct AlphaTransfer {
  const char* name;
  std::uint16_t length;
};
constexpr std::array<AlphaTransfer, 17> kAlphas = {{
    {"KEY", 20}, {"DATE", 20}, {"A", 80}, {"A1", 40}, {"A2", 20}, {"B", 80}, {"B1", 40}, {"B2", 20}, {"C", 80},
    {"C1", 40},  {"C2", 20},   {"D", 80}, {"D1", 40}, {"D2", 20}, {"E", 80}, {"E1", 40}, {"E2", 20},
}};

constexpr int alpha_offset(const char* name) {
  for (const core::AlphaInfo& a : core::kAlphaInfo)
    if (std::string_view(a.name) == name) return a.offset;
  return -1;
}

struct AlphaPlace {
  std::uint16_t offset;
  std::uint16_t length;
};
constexpr std::array<AlphaPlace, kAlphas.size()> kAlphaPlaces = [] {
  std::array<AlphaPlace, kAlphas.size()> places{};
  for (std::size_t i = 0; i < kAlphas.size(); ++i)
    places[i] = {static_cast<std::uint16_t>(alpha_offset(kAlphas[i].name)), kAlphas[i].length};
  return places;
}();
// Every transfer stays inside the user page.
static_assert([] {
  for (const AlphaPlace& p : kAlphaPlaces)
    if (p.offset == 0xFFFF || p.offset + p.length > core::kUserPageBytes) return false;
  return true;
}());

const core::BufferInfo& buffer_info(core::Buffer b) { return core::kBufferInfo[static_cast<int>(b)]; }

// ---- the stream ----

bool answer(HookStream& s) {
  const Frame f{};
  return s.write(f);
}

bool answer_value(HookStream& s, std::int64_t value) {
  std::array<std::uint8_t, kValueReplyBytes> reply{};
  std::memcpy(reply.data() + kFrameBytes, &value, kValueBytes);
  return s.write(reply);
}

bool read_value(HookStream& s, std::int64_t* value) {
  std::array<std::uint8_t, kValueBytes> bytes{};
  if (!s.read(bytes)) return false;
  std::memcpy(value, bytes.data(), kValueBytes);
  return true;
}

// Sends `have` bytes from `from`, then zeros up to `total`.
bool send_bytes(HookStream& s, const std::uint8_t* from, std::size_t have, std::size_t total) {
  if (have > 0 && !s.write({from, have})) return false;
  static constexpr std::array<std::uint8_t, kChunk> kZeros{};
  for (std::size_t left = total - have; left > 0;) {
    const std::size_t n = std::min(left, kZeros.size());
    if (!s.write({kZeros.data(), n})) return false;
    left -= n;
  }
  return true;
}

// Reads `total` bytes: the first `keep` into `to`, the rest passed over.
bool take_bytes(HookStream& s, std::uint8_t* to, std::size_t keep, std::size_t total) {
  if (keep > 0 && !s.read({to, keep})) return false;
  std::array<std::uint8_t, kChunk> sink;
  for (std::size_t left = total - keep; left > 0;) {
    const std::size_t n = std::min(left, sink.size());
    if (!s.read({sink.data(), n})) return false;
    left -= n;
  }
  return true;
}

// ---- the machine's places ----

std::optional<std::int64_t*> numeric_cell(int index) {
  if (index == kIndexRem) return &core::page().rem;
  if (index == kIndexRec) return &core::page().rec;
  return std::nullopt;
}

std::int64_t read_numeric(int index) {
  if (index < kNumericRegisters) return core::nreg_get(index);
  if (auto cell = numeric_cell(index)) return **cell;
  return 0;
}

void write_numeric(int index, std::int64_t value) {
  if (index < kNumericRegisters)
    core::nreg_set(index, value);
  else if (auto cell = numeric_cell(index))
    **cell = value;
}

std::uint8_t* buffer_page(int index) {
  if (index >= static_cast<int>(kBuffers.size())) return nullptr;
  return core::part() + static_cast<std::size_t>(buffer_info(kBuffers[static_cast<std::size_t>(index)]).page) *
                            core::kPageBytes;
}

// Where buffer index's current pointer points, and the bytes from there to
// the end of the machine's memory (0 for an index without a buffer or a
// pointer at or past that end).
std::uint8_t* pointer_place(int index, std::size_t* room) {
  *room = 0;
  if (index >= static_cast<int>(kBuffers.size())) return nullptr;
  const std::size_t at = core::slot_get(buffer_info(kBuffers[static_cast<std::size_t>(index)]).cur_slot);
  if (at >= core::g_machine.part_size) return nullptr;
  *room = core::g_machine.part_size - at;
  return core::part() + at;
}

// Stores data (length bytes) as a high-bit string: up to and including its
// first byte without bit 7; when every byte has it, the last one loses it,
// so the string ends inside the register's transfer length.
void store_alpha(std::uint8_t* to, const std::uint8_t* data, std::size_t length) {
  std::size_t n = 0;
  while (n < length && (data[n] & 0x80) != 0) ++n;
  if (n < length) {
    std::memcpy(to, data, n + 1);
  } else if (length > 0) {
    std::memcpy(to, data, length);
    to[length - 1] &= 0x7F;
  }
}

// A system-variable write that would move a pointer outside the partition
// (run-time error 22 in the language) is not made.
bool sysvar_write_allowed(int b, std::int64_t value) {
  if (!core::buf_is_pointer_var(b)) return true;
  const auto low = static_cast<std::uint8_t>(value);
  const bool page_byte = (b & 1) != 0;
  const int page = page_byte ? low : core::part()[b + 1];
  const int offset = page_byte ? core::part()[b - 1] : low;
  return core::page_address_ok(page, offset);
}

// One request; false when the stream failed.
bool serve(HookStream& s, const Frame& f) {
  const int index = f[kIndexAt];
  switch (f[kOpAt]) {
    case kOpReadNumber:
      return answer_value(s, read_numeric(index));
    case kOpWriteNumber: {
      std::int64_t value = 0;
      if (!read_value(s, &value)) return false;
      write_numeric(index, value);
      return answer(s);
    }
    case kOpReadBuffer: {
      const std::uint8_t* page = buffer_page(index);
      return answer(s) && send_bytes(s, page, page != nullptr ? kBufferBytes : 0, kBufferBytes);
    }
    case kOpWriteBuffer: {
      std::uint8_t* page = buffer_page(index);
      return take_bytes(s, page, page != nullptr ? kBufferBytes : 0, kBufferBytes) && answer(s);
    }
    case kOpReadAlpha: {
      if (index >= static_cast<int>(kAlphaPlaces.size())) return answer(s) && send_bytes(s, nullptr, 0, frame_length(f));
      const AlphaPlace& a = kAlphaPlaces[static_cast<std::size_t>(index)];
      return answer(s) && send_bytes(s, core::part() + a.offset, a.length, a.length);
    }
    case kOpWriteAlpha: {
      if (index >= static_cast<int>(kAlphaPlaces.size()))
        return take_bytes(s, nullptr, 0, frame_length(f)) && answer(s);
      const AlphaPlace& a = kAlphaPlaces[static_cast<std::size_t>(index)];
      std::array<std::uint8_t, 80> data{};
      if (!s.read({data.data(), a.length})) return false;
      store_alpha(core::part() + a.offset, data.data(), a.length);
      return answer(s);
    }
    case kOpReadAtPointer: {
      std::size_t room = 0;
      const std::uint8_t* at = pointer_place(index, &room);
      const std::size_t length = frame_length(f);
      return answer(s) && send_bytes(s, at, std::min(room, length), length);
    }
    case kOpWriteAtPointer: {
      std::size_t room = 0;
      std::uint8_t* at = pointer_place(index, &room);
      const std::size_t length = frame_length(f);
      return take_bytes(s, at, std::min(room, length), length) && answer(s);
    }
    case kOpReadSysvar:
      return answer_value(s, core::sysvar_read(index));
    case kOpWriteSysvar: {
      std::int64_t value = 0;
      if (!read_value(s, &value)) return false;
      if (sysvar_write_allowed(index, value)) core::il_let_sysvar(index, value);
      return answer(s);
    }
    default:
      return true;  // not a request: passed over
  }
}

}  // namespace

CallEnd serve_call(HookStream& stream) {
  for (;;) {
    Frame f{};
    // A frame that does not come whole reads as "cannot start".
    f[kOpAt] = f[kIndexAt] = 1;
    if (!stream.read(f)) return CallEnd::kGone;
    if (f[kOpAt] == kOpEndCall) return CallEnd::kEnded;
    if (!serve(stream, f)) return CallEnd::kGone;
  }
}

}  // namespace interp::hooks
