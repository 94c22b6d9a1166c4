/*
 * Encodes a default-built header into a zeroed buffer, writes it from byte 0 and turns any failure
 * into errno.
 */
#include "vurn/text/tfa_dir.h"

#include <unistd.h>

#include <array>
#include <cerrno>

#include "vurn/host/sys_io.h"

namespace vurn {

int tfadir_write_fresh_header(int fd) {
  std::array<std::byte, kTfadirHeaderSize> bytes{};
  tfadir_header{}.encode(bytes);
  if (!sys_seek(fd, 0)) return errno;
  return sys_write_all(fd, bytes.data(), bytes.size()) ? 0 : errno;
}

}  // namespace vurn
