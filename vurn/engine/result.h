// The result of a step below the command engines. A step does not write the
// command packet: it returns success or what the packet is to report, and
// the command engine that called it writes that into the packet (report).
//
//   kind          pk_status              pk_code      pk_code2
//   kOk           (left as it is)        -            -
//   kStatus       the command's status   -            -
//   kHostError    -1                     errno        -
//   kVurnError    -2                     VURN code    errno behind it
#pragma once

#include <cerrno>
#include <cstdint>
#include <type_traits>

#include "vurn/l_vurnpkt.h"

namespace vurn {

// The statuses most commands give a failed host call (see map_errno); a
// command whose own statuses mean the same uses these names.
enum class HostStatus : std::int8_t {
  kExists = 1,    // EEXIST: the name is taken
  kNoRoom = 3,    // ENOSPC: the file system is full
  kNotFound = 5,  // ENOENT, ENOTDIR: no such file or directory
  kNoAccess = 7,  // EACCES, EROFS: the host refuses access
};

enum class ResultKind : std::uint8_t { kOk, kStatus, kHostError, kVurnError };

class [[nodiscard]] Result {
 public:
  constexpr Result() = default;  // success

  static constexpr Result ok() { return {}; }
  // A command's named status: an enumerator of the status enum in the
  // command's header (or a PacketStatus).
  template <typename Status>
    requires std::is_enum_v<Status>
  static constexpr Result status(Status named) {
    return {ResultKind::kStatus, static_cast<std::int16_t>(named), 0};
  }
  // Status -1 with `errno_value`.
  static constexpr Result host(int errno_value) {
    return {ResultKind::kHostError, static_cast<std::int16_t>(errno_value), 0};
  }
  // Status -1 with the errno of the host call that just failed.
  static Result host_now() { return host(errno); }
  // Status -2: `code` with the errno current now behind it.
  static Result vurn_now(int code) {
    return {ResultKind::kVurnError, static_cast<std::int16_t>(code), static_cast<std::int16_t>(errno)};
  }
  // Status -2: `code` with no host failure behind it (bad arguments, a
  // damaged file). errno is cleared, so nothing stale is read behind it later.
  static Result vurn(int code) {
    errno = 0;
    return {ResultKind::kVurnError, static_cast<std::int16_t>(code), 0};
  }

  constexpr bool is_ok() const { return kind() == ResultKind::kOk; }
  constexpr ResultKind kind() const { return static_cast<ResultKind>(bits_ & 0xFF); }
  // The status, errno or VURN code the result carries (0 for success).
  constexpr int value() const { return static_cast<std::int16_t>(bits_ >> kValueShift); }
  constexpr int code2() const { return static_cast<std::int16_t>(bits_ >> kCode2Shift); }
  // A named status of the command's enum `Status`.
  template <typename Status>
    requires std::is_enum_v<Status>
  constexpr bool is(Status named) const {
    return kind() == ResultKind::kStatus && value() == static_cast<int>(named);
  }

  friend constexpr bool operator==(const Result&, const Result&) = default;

 private:
  // The three parts in one word: a result passes through many layers of
  // every command, and a word travels in a register where a struct with a
  // padding byte is assembled in memory and read back whole, which the
  // processor cannot forward from the smaller stores.
  static constexpr int kValueShift = 16;
  static constexpr int kCode2Shift = 32;

  constexpr Result(ResultKind kind, std::int16_t value, std::int16_t code2)
      : bits_(static_cast<std::uint64_t>(kind) |
              static_cast<std::uint64_t>(static_cast<std::uint16_t>(value)) << kValueShift |
              static_cast<std::uint64_t>(static_cast<std::uint16_t>(code2)) << kCode2Shift) {}

  std::uint64_t bits_ = 0;  // kind, value, code2
};

// Writes a failed result into the command's packet as the table above says;
// a success leaves the packet as it is. Only command engines call it.
void report(vurn_packet& pk, const Result& result);

// A command's named status as pk_status holds it.
template <typename Status>
  requires std::is_enum_v<Status>
constexpr std::int8_t status_of(Status named) {
  return static_cast<std::int8_t>(named);
}
// For engines: pk_status becomes the named status.
template <typename Status>
  requires std::is_enum_v<Status>
void set_status(vurn_packet& pk, Status named) {
  pk.pk_status = status_of(named);
}

// A failed host call as a condition: ENOENT/ENOTDIR kNotFound, EACCES/EROFS
// kNoAccess, EEXIST kExists, ENOSPC kNoRoom, anything else status -1 with it.
Result map_errno(int errno_value);

// For engines: a failed result is written only when the packet reports no
// error yet (pk_status 0), so that a failure while cleaning up does not hide
// the command's own.
inline void report_if_clear(vurn_packet& pk, const Result& result) {
  if (pk.pk_status == kPkOk) report(pk, result);
}

// For engines: true when `result` is a success, else reports it and false.
inline bool ok_or_report(vurn_packet& pk, const Result& result) {
  if (result.is_ok()) return true;
  report(pk, result);
  return false;
}

}  // namespace vurn
