/*
 * Turns a one-byte selector into a library lookup and lays the result out in the caller's own
 * buffer. The record length is settled first, so a refusal leaves the buffer untouched. The
 * lookup's answer is then taken from library globals before the outcome is reported through
 * STATUS.
 */
#include "interp/gateway/volume_table.h"

#include <algorithm>

#include "interp/core/file_statements.h"
#include "interp/core/machine.h"
#include "interp/gateway/raw_io.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace interp::gateway {

std::size_t volume_table_record_bytes(std::uint8_t selector) {
  switch (static_cast<VolumeTableSelector>(selector)) {
    case VolumeTableSelector::kVolume:
    case VolumeTableSelector::kGlobalVolume:
      return kVolumeRecordBytes;
    case VolumeTableSelector::kTfa:
      return kTfaRecordBytes;
  }
  // Selector 2, for example, matches no case and ends here; the caller takes the 0 as a refusal.
  return 0;
}

int vurn_volume_table(std::span<std::uint8_t> record) {
  using core::page;
  if (record.empty()) return page().status = kNotAFunction;
  const std::uint8_t selector = record[0];
  const std::size_t bytes = volume_table_record_bytes(selector);
  if (bytes == 0 || record.size() < bytes) return page().status = kNotAFunction;
  // Byte 0 is cleared too, hence the copy in selector. Bytes past the record stay: selector 0 with
  // a 28-byte buffer leaves 22-27 alone.
  std::fill_n(record.begin(), bytes, std::uint8_t{0});
  c_status = 0;
  int ok = 0;
  const char* label = nullptr;
  switch (static_cast<VolumeTableSelector>(selector)) {
    case VolumeTableSelector::kVolume:
      ok = c_systvol(page().vol);
      label = "GET VOLUME TABLE";
      break;
    case VolumeTableSelector::kGlobalVolume:
      ok = c_systvol_slot(static_cast<std::int32_t>(page().n[0]));
      label = "GET GLOBAL VOLUME TABLE";
      break;
    case VolumeTableSelector::kTfa:
      ok = c_systfa(page().tfa);
      label = "GET TFA TABLE";
      break;
  }
  // Nonzero means success; otherwise the record stays zeroed.
  if (ok != 0) {
    // c_key is NUL-terminated by the library; the field takes at most its
    // eight characters.
    if (static_cast<VolumeTableSelector>(selector) == VolumeTableSelector::kTfa) {
      core::str_to_hibit(c_key, record.data(), kTableNameChars);
      record[kTfaVolumeAt] = static_cast<std::uint8_t>(c_vol);
    } else {
      record[0] = static_cast<std::uint8_t>(c_vol);
      core::str_to_hibit(c_key, record.data() + kVolumeNameAt, kTableNameChars);
    }
  }
  // Comes after the copying because a run-time error may not return from here.
  core::vurn_report(ok, label, -1);
  return page().status;
}

}  // namespace interp::gateway
