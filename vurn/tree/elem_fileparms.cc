/*
 * Reads or changes one numbered setting in the control area of the data file or directory open on
 * a channel. The entry point checks option, channel, file type, foreign locks and parameter number
 * in that order, then answers the two track counts directly and sends the rest down a read or a
 * change path. A change is a read, modify and write of the whole area under one header lock. A new
 * key-area track count is also copied to the file's head and to this process's channels on that
 * descriptor.
 */
#include "vurn/tree/elem_fileparms.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "vurn/element/element_ctrl.h"
#include "vurn/element/lock_region.h"
#include "vurn/element/packet_io.h"
#include "vurn/engine/chan_share.h"
#include "vurn/engine/engine_error.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/format/coding.h"
#include "vurn/l_vurnif.h"

namespace vurn {
namespace {

// Frozen: the parameter numbers programs pass.
enum Parameter : int {
  kAutoExtension = 0,
  kMaximum = 1,
  kIncrement = 2,
  kFileTracks = 3,
  kOptionFlag = 4,
  kAreaTracks = 5,
  kTrackCount = 6,
};

constexpr std::uint8_t kBit0 = 0x01;

std::uint32_t area_tracks(const file_control_area& area, std::uint64_t size) {
  return area.track_count(whole_tracks(size));
}

// The count is capped at kMaxTracks before it is narrowed, so a very large host file cannot wrap
// to a small number.
std::uint32_t file_whole_tracks(std::uint64_t size) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(whole_tracks(size), kMaxTracks));
}

// The value of a parameter as FileparmsOption::kRead reads it.
std::uint32_t read_value(int parameter, const file_control_area& area, std::uint64_t size) {
  const std::uint32_t tracks = area_tracks(area, size);
  switch (parameter) {
    // The bit is stored inverted: a set bit means extension is off, so flags 0x01 read as 0 and
    // flags 0x00 as 1.
    case kAutoExtension: return 1u - (area.extension_flags & kBit0);
    case kMaximum:
      // The maximum is stored as an absolute track number but reported as room beyond the current
      // count: 150 stored with 100 tracks reads as 50. A stored 0 means no maximum and is passed
      // through without the subtraction.
      return area.extension_maximum == 0 ? 0 : static_cast<std::uint32_t>(area.extension_maximum - tracks);
    case kIncrement: return std::max<std::uint32_t>(area.extension_increment, 1);
    case kOptionFlag: return area.option_flags & kBit0;
    default: return 0;
  }
}

// Applies a change to the area; false when the value is out of range.
bool apply_change(int parameter, std::int32_t value, file_control_area& area, std::uint64_t size) {
  const std::uint32_t tracks = area_tracks(area, size);
  switch (parameter) {
    case kAutoExtension:
      if (value != 0 && value != 1) return false;
      // Only bit 0 is replaced: flags 0x03 with value 1 become 0x02, and with value 0 stay 0x03.
      area.extension_flags = static_cast<std::uint8_t>((area.extension_flags & ~kBit0) | (1 - value));
      return true;
    case kMaximum: {
      if (value == 0) {
        area.extension_maximum = 0;
        return true;
      }
      // The sum is formed in 64 bits because the caller's value may be any 32-bit number. With 100
      // tracks, value 50 stores 150; a negative value passes only while the sum still covers the
      // tracks already in the file.
      const std::int64_t maximum = static_cast<std::int64_t>(tracks) + value;
      if (maximum < file_whole_tracks(size) || maximum > kMaxTracks) return false;
      area.extension_maximum = static_cast<std::uint16_t>(maximum);
      return true;
    }
    case kIncrement:
      if (value < 1 || value > kMaxExtensionIncrement) return false;
      area.extension_increment = static_cast<std::uint8_t>(value);
      return true;
    case kOptionFlag:
      if (value != 0 && value != 1) return false;
      area.option_flags = static_cast<std::uint8_t>((area.option_flags & ~kBit0) | value);
      return true;
    case kTrackCount:
      // The key area must lie inside the file.
      if (value < 1 || static_cast<std::uint32_t>(value) > file_whole_tracks(size)) return false;
      area.hash_tracks = static_cast<std::uint16_t>(value);
      // The check word is the complement of the count (5 gives 0xFFFA), so the two must be set
      // together.
      area.hash_check = static_cast<std::uint16_t>(~area.hash_tracks);
      return true;
    default: return false;
  }
}

// The change itself; the caller holds the exclusive header lock.
void change_locked(vurn_packet& pk, int fd, int parameter, std::int32_t value) {
  file_control_area area;
  std::uint64_t size = 0;
  if (!ok_or_report(pk, dctrl_read(fd, area, &size))) return;
  // An invalid area is rebuilt before the change, so that the change stays.
  if (!area.check_valid()) area = area.rebuilt(static_cast<std::uint16_t>(file_whole_tracks(size)));
  // A refused value returns before the write, so the file keeps its old area, even one that was
  // just rebuilt in memory.
  if (!apply_change(parameter, value, area, size)) {
    set_status(pk, FileparmsStatus::kOutOfRange);
    return;
  }
  if (!ok_or_report(pk, dctrl_write(fd, area))) return;
  // The other parameters live in the control area alone; only the track count has a second copy to
  // update.
  if (parameter != kTrackCount) return;
  std::array<std::byte, 2> count{};
  store_le16(count.data(), area.hash_tracks);
  if (!ok_or_report(pk, write_exact(fd, count.data(), count.size(), kThHashTracks))) return;
  // The channels on the file work with the new key area from now on.
  for (vurn_fcb& ch : vurn_work.fcb) {
    if (!ch.in_use || ch.fd != fd) continue;
    ch.hash_tracks = static_cast<std::int16_t>(area.hash_tracks);
    ch.tracks = area.hash_tracks;
  }
}

void change(vurn_packet& pk, int fd, int parameter, std::int32_t value) {
  Result lock_failure;
  {
    // The inner block ends before the report, so that a failure to release the lock has also
    // reached lock_failure by then.
    HeaderLock lock(lock_failure, fd, true, fd_protected(fd));
    if (lock.ok()) change_locked(pk, fd, parameter, value);
  }
  report(pk, lock_failure);  // the header lock could not be taken or given up
}

}  // namespace

void elemmng_fileparms(vurn_packet& pk) {
  const auto option = static_cast<FileparmsOption>(pk.pk_opt);
  if (option != FileparmsOption::kChange && option != FileparmsOption::kRead) {
    err_vurn(pk, VE_BAD_OPTION);
    return;
  }
  const int chan = pk.pk_chan;
  vurn_fcb* found = nullptr;
  if (!ok_or_report(pk, fcb_of(chan, found))) return;
  const vurn_fcb& ch = *found;
  if (!ch.in_use) {
    set_status(pk, FileparmsStatus::kNotUsable);
    return;
  }
  if (ch.type != FcbType::kData && ch.type != FcbType::kDirectory) {
    err_vurn(pk, VE_NOT_PERMITTED);
    return;
  }
  const int fd = ch.fd;
  if (protect_locked_by_other(fd)) {
    set_status(pk, FileparmsStatus::kLockedByOther);
    return;
  }
  const int parameter = pk.pk_arg;
  if (parameter < kAutoExtension || parameter > kTrackCount) {
    err_vurn(pk, VE_BAD_OPTION);
    return;
  }
  // Cleared here so that a change, or a read that fails from here on, returns 0 and not the
  // caller's old value.
  pk.pk_rrecno = 0;
  // These two are answered before the option is looked at, so a change request for them merely
  // reads, and apply_change does not receive them.
  if (parameter == kFileTracks || parameter == kAreaTracks) {
    file_control_area area;
    std::uint64_t size = 0;
    if (!ok_or_report(pk, dctrl_read_locked(fd, fd_protected(fd), area, &size))) return;
    pk.pk_rrecno = parameter == kFileTracks ? file_whole_tracks(size) : area_tracks(area, size);
    return;
  }
  if (option == FileparmsOption::kChange) {
    change(pk, fd, parameter, pk.pk_arg4);
    return;
  }
  Result lock_failure;
  {
    // Reading does not need the exclusive lock that a change takes.
    HeaderLock lock(lock_failure, fd, false, fd_protected(fd));
    file_control_area area;
    std::uint64_t size = 0;
    if (lock.ok() && ok_or_report(pk, dctrl_read(fd, area, &size))) pk.pk_rrecno = read_value(parameter, area, size);
  }
  report(pk, lock_failure);  // the header lock could not be taken or given up
}

}  // namespace vurn
