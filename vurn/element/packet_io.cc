#include "vurn/element/packet_io.h"

#include <cerrno>

#include "vurn/engine/engine_error.h"
#include "vurn/l_vurnif.h"
#include "vurn/host/sys_io.h"

namespace vurn {

bool read_exact(vurn_packet& pk, int fd, void* out, std::size_t size, std::uint64_t offset) {
  const std::int64_t got = sys_pread_full(fd, out, size, static_cast<std::int64_t>(offset));
  if (got < 0) {
    err_errno(pk);
    return false;
  }
  if (static_cast<std::size_t>(got) < size) {
    err_vurn(pk, VE_FCA_CORRUPT);
    return false;
  }
  return true;
}

bool write_exact(vurn_packet& pk, int fd, const void* data, std::size_t size, std::uint64_t offset) {
  if (sys_pwrite_all(fd, data, size, static_cast<std::int64_t>(offset))) return true;
  if (errno == ENOSPC)
    pk.pk_status = 3;
  else
    err_errno(pk);
  return false;
}

}  // namespace vurn
