/*
 * Turns a channel or a local volume into a host path; both branches only set path, and one shared
 * tail copies it out.
 */
#include "vurn/tree/elempath.h"

#include <cerrno>
#include <cstring>

#include "vurn/engine/engine_error.h"
#include "vurn/engine/result.h"
#include "vurn/paths/host_paths.h"

namespace vurn {

void getpaths_elempath(vurn_packet& pk) {
  if (pk.pk_buffer == nullptr) {
    errno = EFAULT;
    err_errno(pk);
    return;
  }
  // Clearing the buffer first means a failed lookup below leaves the caller an empty string, not
  // an old path.
  pk.pk_buffer[0] = '\0';
  const char* path = nullptr;
  char volume_path[kHostPathMax];
  if (static_cast<ElempathOption>(pk.pk_opt) == ElempathOption::kChannel) {
    ChannelElement element;
    if (!lookup_channel(pk.pk_chan, element)) {
      set_status(pk, ElempathStatus::kNotOpen);
      return;
    }
    // Directory channels (types 10 and 11) stop here, while a TFA directory, type 3, passes.
    if (element.type < 1 || element.type > 6) {
      set_status(pk, ElempathStatus::kNotElement);
      return;
    }
    if (!ok_or_report(pk, getpaths_elem_path(element.volume, element.host_name, element.type, path))) return;
  } else {
    int device = 0;
    char host_name[10] = {};
    if (!ok_or_report(pk, lookup_volume(pk.pk_chan, device, host_name, Result::status(ElempathStatus::kNotOpen))))
      return;
    if (!ok_or_report(pk, getpaths_volume_dir(device, host_name, volume_path, path))) return;
  }
  const std::size_t len = std::strlen(path);
  // The extra byte is the terminator: a 10-character path writes 11 bytes, and pk_code says 10.
  std::memcpy(pk.pk_buffer, path, len + 1);
  pk.pk_code = static_cast<std::int16_t>(len);
}

}  // namespace vurn
