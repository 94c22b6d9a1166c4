/*
 * Translates in two directions: a step's Result into packet fields, and a host errno into a
 * Result.
 */
#include "vurn/engine/result.h"

namespace vurn {

void report(vurn_packet& pk, const Result& result) {
  switch (result.kind()) {
    case ResultKind::kOk: return;
    // pk_code and pk_code2 keep their earlier values.
    case ResultKind::kStatus: pk.pk_status = static_cast<std::int8_t>(result.value()); return;
    case ResultKind::kHostError:
      pk.pk_status = kPkHostError;
      pk.pk_code = static_cast<std::int16_t>(result.value());
      return;
    case ResultKind::kVurnError:
      pk.pk_status = kPkVurnError;
      pk.pk_code = static_cast<std::int16_t>(result.value());
      pk.pk_code2 = static_cast<std::int16_t>(result.code2());
      return;
  }
}

Result map_errno(int errno_value) {
  // The named conditions drop the errno: EROFS becomes kNoAccess, which report writes as status 7
  // alone. EIO takes the default and reaches the packet as -1 with pk_code EIO.
  switch (errno_value) {
    case ENOENT:
    case ENOTDIR: return Result::status(HostStatus::kNotFound);
    case EACCES:
    case EROFS: return Result::status(HostStatus::kNoAccess);
    case EEXIST: return Result::status(HostStatus::kExists);
    case ENOSPC: return Result::status(HostStatus::kNoRoom);
    default: return Result::host(errno_value);
  }
}

}  // namespace vurn
