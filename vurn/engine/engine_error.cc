/*
 * Fills a command packet's status and code fields for a failure, taking the cause from errno at
 * the call or from a value passed in.
 */
#include "vurn/engine/engine_error.h"

#include "vurn/engine/result.h"
#include "vurn/host/sys_fs.h"

#include <unistd.h>

#include <cerrno>

namespace vurn {

void err_internal(vurn_packet& pk, int code) {
  pk.pk_status = kPkVurnError;
  pk.pk_code = static_cast<std::int16_t>(code);
  pk.pk_code2 = static_cast<std::int16_t>(errno);
}

void err_vurn(vurn_packet& pk, int code) {
  // Cleared first, because err_internal copies errno into pk_code2.
  errno = 0;
  err_internal(pk, code);
}

void err_errno(vurn_packet& pk) {
  pk.pk_status = kPkHostError;
  // pk_code2 keeps its earlier value.
  pk.pk_code = static_cast<std::int16_t>(errno);
}

void err_map_errno(vurn_packet& pk, int errno_value) { report(pk, map_errno(errno_value)); }

void err_unlink(vurn_packet& pk, const char* path) {
  const int saved = errno;
  (void)sys_unlink(path);  // the errno reported is the one before
  pk.pk_status = kPkHostError;
  pk.pk_code = static_cast<std::int16_t>(saved);
  // Put back so that a caller still reads the first failure, not one from the unlink.
  errno = saved;
}

}  // namespace vurn
