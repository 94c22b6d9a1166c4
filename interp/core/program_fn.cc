#include "interp/core/program_fn.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "interp/core/file_statements.h"
#include "interp/core/file_table.h"
#include "interp/core/machine.h"
#include "interp/core/operand.h"
#include "interp/core/partition.h"
#include "interp/core/syserr.h"
#include "interp/core/transfer.h"
#include "interp/core/vurn_adapter.h"
#include "vurn/l_vurnif.h"

namespace interp::core {

namespace {

constexpr int kRefused = 255;
constexpr int kNoFileSet = 1;
constexpr int kFileFailed = 2;
constexpr int kVolumeFailed = 3;
constexpr int kNoLibrary = 5;
constexpr int kNameBytes = 22;         // 21 characters and the NUL
constexpr int kFileSetEntries = 10;
constexpr int kOpenFileTablePage = 9;  // user page page of the open-file table
constexpr int kPseudoFileFlags = 2;
constexpr int kVolumeOfF0 = 254;       // a set entry's volume number meaning F0

bool by_gosub() { return g_machine.gsp > 0; }

void set_n(int reg, std::int64_t v) { nreg_set(reg, v); }

// KEY := the high-bit string at offset `at` of the partition, cut to the
// 20 bytes of KEY; returns the offset after the string.
std::size_t key_from(std::size_t at) {
  std::uint8_t* key = page().key;
  const std::size_t size = sizeof page().key;
  std::size_t i = 0;
  bool ended = false;
  for (; at + i < g_machine.part_size; ++i) {
    const std::uint8_t b = part()[at + i];
    if (i < size) key[i] = b;
    if ((b & 0x80) == 0) {
      ended = true;
      break;
    }
  }
  const std::size_t stored = std::min(i + (ended ? 1 : 0), size);
  if (stored == 0)
    key[0] = 0;
  else
    key[stored - 1] &= 0x7F;
  return at + i + 1;
}

// The R current pointer's offset and a byte read there (0 past the end).
std::size_t r_at() { return slot_get(kBufferInfo[static_cast<int>(Buffer::kR)].cur_slot); }
int byte_at(std::size_t at) { return at < g_machine.part_size ? part()[at] : 0; }
std::size_t skip_field(std::size_t at) {
  while (at < g_machine.part_size && (part()[at] & 0x80) != 0) ++at;
  return at + 1;
}

// The program of functions 1, 3, 5 and 6: N1 as it was when the routine
// was called (a file set sets N1 before function 6 transfers), 512 as 0.
std::int32_t g_program = 0;

// The transfer: program P of library LIB on PVOL.
void transfer() { trof_goto(g_program); }

void finish() {
  set_n(1, page().status);
  stack_clear();
}

void point_at_file_table() {
  const std::int64_t n0 = nreg_get(0);
  const std::int64_t s = n0 == 0 ? kBufferInfo[static_cast<int>(Buffer::kW)].cur_slot : n0;
  if (s < 0 || s > 125 || (s & 1) != 0 || !buf_is_pointer_var(static_cast<int>(s))) {
    page().status = kRefused;
    return;
  }
  ptr_init_dispatch(static_cast<int>(s));
  ptr_slot_reload(static_cast<int>(s) + 1, kOpenFileTablePage);
}

void copy_file_entry() {
  std::int64_t n0 = nreg_get(0);
  std::int64_t n1 = nreg_get(1);
  if (n0 < -1 || n0 > 8 || n1 < -31 || n1 > 31) {
    page().status = kRefused;
    return;
  }
  if (n0 == -1) {
    // File 0 stays 0, as everywhere else file numbers are checked.
    if (n1 < 0) set_n(0, n1 + 32);
    if (n1 == 0) set_n(0, 0);
    return;
  }
  if (n0 == 0) n0 = 8;
  if (n1 < 0) {
    n1 += 32;
    set_n(1, n1);
  }
  std::memcpy(part() + n0 * kPageBytes, file_entry(static_cast<int>(n1)), kFileEntryBytes);
}

}  // namespace

bool program_fn_transfers(std::int32_t f) { return f == 1 || f == 3 || f == 5 || f == 6; }

void lookup_library() {
  const std::int32_t saved_vol = c_vol;
  page().status = 0;
  const std::int64_t n0 = nreg_get(0);
  if (n0 == 0 || n0 == 63) {
    page().lib = static_cast<std::uint8_t>(n0);
    return;
  }
  char name[kNameBytes];
  if (n0 == -1)
    hibit_to_str(page().c2, name, sizeof name);
  else
    std::snprintf(name, sizeof name, ".%lld", static_cast<long long>(n0));
  int lib = 0;
  const bool found = vurn_library_number(page().pvol, name, &lib);
  c_vol = saved_vol;
  if (found) {
    page().lib = static_cast<std::uint8_t>(lib);
    return;
  }
  page().status = kNoLibrary;
  if (!by_gosub()) il_error(err::kGosub61Library, name);
}

void open_volume_by_name() {
  // KEY := C1, both high-bit strings; C1 is no longer than KEY.
  std::memcpy(page().key, page().c1, sizeof page().key);
  const std::uint8_t saved_vol = page().vol;
  const int device = page().flag[0];
  page().vol = static_cast<std::uint8_t>(device);
  const int ok = oc_open_volume();
  const std::uint8_t opened = page().vol;
  page().vol = saved_vol;
  if (ok != 0) {
    page().flag[0] = page().pvol = opened;
    page().status = 0;
    return;
  }
  page().status = kVolumeFailed;
  if (!by_gosub()) {
    char name[kNameBytes];
    hibit_to_str(page().key, name, sizeof name);
    il_error(err::kGosub61Volume, name, device);
  }
}

void open_file_set() {
  if (page().key[0] == 0) {
    page().status = kNoFileSet;
    set_n(1, kNoFileSet);
    return;
  }
  // The set's record: the first one whose first byte is 0. A read that
  // delivers the record it delivered before would do so for ever: no set.
  page().rec = 0;
  std::int64_t last = -1;
  for (;;) {
    if (!read_key_onward(0, &last)) {
      page().status = kNoFileSet;
      set_n(1, kNoFileSet);
      return;
    }
    if (byte_at(r_at()) == 0) break;
  }
  const std::uint8_t saved_vol = page().vol;
  std::uint8_t saved_key[sizeof page().key];
  std::memcpy(saved_key, page().key, sizeof saved_key);
  std::size_t at = r_at() + 1;  // past the 0 that marks the set's record
  int failed = 0;
  int entry = 0;
  for (; entry < kFileSetEntries; ++entry) {
    const auto type = static_cast<std::int8_t>(byte_at(at));
    const bool named_volume = byte_at(at + 1) != 0;
    at = key_from(at + 1);
    const int volume = byte_at(at++);
    const std::size_t file_name = at;
    at = skip_field(skip_field(at));
    if (type == -1) {
      oc_close_file(entry);
      continue;
    }
    if (type != 2 && type != 5 && type != 6) continue;
    page().vol = static_cast<std::uint8_t>(volume == kVolumeOfF0 ? page().flag[0] : volume);
    if (named_volume) {
      if (oc_open_volume() == 0) {
        failed = kVolumeFailed;
        break;
      }
    } else {
      page().vol = saved_vol;
    }
    if (type == 6) {
      oc_close_file(entry);
      OpenFileEntry e = open_file_entry(entry);
      e.set_flags(kPseudoFileFlags);
      e.set_volume(page().vol);
      e.set_element_type(0);
      continue;
    }
    (void)key_from(file_name);
    if ((type == 2 ? oc_open_file(entry) : oc_open_data(entry)) == 0) {
      failed = kFileFailed;
      break;
    }
  }
  slot_set(kBufferInfo[static_cast<int>(Buffer::kR)].cur_slot, static_cast<std::uint16_t>(at));
  std::memcpy(page().key, saved_key, sizeof saved_key);
  page().vol = saved_vol;
  page().status = static_cast<std::uint8_t>(failed);
  set_n(1, failed);
  if (failed != 0) page().rec = entry;
}

void sys_program_fn() {
  const auto f = static_cast<std::int32_t>(nreg_get(10));
  g_program = static_cast<std::int32_t>(nreg_get(1));
  if (g_program == 512) g_program = 0;
  page().status = 0;
  switch (f) {
    case 1:
      page().flag[0] = page().pvol;
      lookup_library();
      set_n(0, page().flag[1]);
      page().pvol = page().flag[0];
      if (page().status == 0) transfer();
      return finish();
    case 2:
      return open_file_set();
    case 3:
      lookup_library();
      set_n(0, page().flag[1]);
      if (page().status == 0) {
        transfer();
        open_file_set();
      }
      return finish();
    case 4:
      return point_at_file_table();
    case 5:
    case 6:
      if (f == 6) open_file_set();
      if (page().status == 0) open_volume_by_name();
      if (page().status == 0) {
        lookup_library();
        set_n(0, page().flag[1]);
        if (page().status == 0) transfer();
      }
      return finish();
    case 7:
      return copy_file_entry();
    default:
      page().status = 1;
      set_n(1, 1);
      il_error(err::kGosub61Function, f);
  }
}

}  // namespace interp::core
