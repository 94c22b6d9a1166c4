/*
 * Builds host paths for elements, libraries and text file areas of a volume, and answers path
 * requests that arrive in a packet. The volume is first turned into a device number and host
 * directory name by a replaceable lookup function, then format_path prints the whole path into a
 * static buffer or one the caller supplies. A null path means the error has been reported through
 * the packet, so callers just stop.
 */
#include "vurn/names/host_paths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vurn/names/element_suffix.h"
#include "vurn/engine/engine_error.h"
#include "vurn/names/path_settings.h"

namespace vurn {
namespace {

// A volume that is not open in this process.
constexpr int kNoDevice = 99;
constexpr const char* kNoVolume = "99";

VolumeLookupFn g_volume_lookup = get_vol_entry_ma;
ChannelLookupFn g_channel_lookup = fcb_element;

// Results point into these buffers, one for each kind of path, so a path stays valid only until
// the next call that builds the same kind.
char g_elem_path[kHostPathMax];
char g_lib_path[kHostPathMax];
char g_tfa_path[kHostPathMax];
char g_tfa_host_name[10];

struct VolumeDir {
  int device = kNoDevice;
  char host_name[10] = {};
};

// The device and host name of `vol`, or the "99" stand-in when it is not
// open. False only when the lookup reported an error.
bool volume_dir(vurn_packet& pk, int vol, VolumeDir& out) {
  if (lookup_volume(pk, vol, out.device, out.host_name)) return true;
  // A failed lookup with pk_status still kPkOk means the volume is not open, which is no error
  // here: element "qx" of type 2 then gives {root}/99.device/99/qx.dat.
  if (pk.pk_status != kPkOk) return false;
  out.device = kNoDevice;
  std::strcpy(out.host_name, kNoVolume);
  return true;
}

// snprintf into `buffer`; a path that does not fit is ENAMETOOLONG.
template <typename... Args>
const char* format_path(vurn_packet& pk, char (&buffer)[kHostPathMax], const char* format, Args... args) {
  // snprintf returns the length the full path would need, so a length equal to the buffer size is
  // already cut by one byte and is refused.
  const int len = std::snprintf(buffer, sizeof buffer, format, args...);
  if (len < 0 || static_cast<std::size_t>(len) >= sizeof buffer) {
    buffer[0] = '\0';
    errno = ENAMETOOLONG;
    err_errno(pk);
    return nullptr;
  }
  return buffer;
}

const char* root() { return path_settings().mokalpath.c_str(); }

}  // namespace

VolumeLookupFn set_volume_lookup(VolumeLookupFn lookup) {
  const VolumeLookupFn previous = g_volume_lookup;
  // Null puts the default lookup back, so the pointer can be called without a check.
  g_volume_lookup = lookup != nullptr ? lookup : get_vol_entry_ma;
  return previous;
}

ChannelLookupFn set_channel_lookup(ChannelLookupFn lookup) {
  const ChannelLookupFn previous = g_channel_lookup;
  g_channel_lookup = lookup != nullptr ? lookup : fcb_element;
  return previous;
}

bool lookup_volume(vurn_packet& pk, int local_vol, int& device, char (&host_name)[10]) {
  if (!g_volume_lookup(pk, local_vol, device, host_name)) return false;
  host_name[sizeof host_name - 1] = '\0';
  return true;
}

bool lookup_channel(int chan, ChannelElement& out) {
  if (!g_channel_lookup(chan, out)) return false;
  out.host_name[sizeof out.host_name - 1] = '\0';
  return true;
}

void set_current_tfa_host_name(const char* host_name) {
  std::snprintf(g_tfa_host_name, sizeof g_tfa_host_name, "%s", host_name != nullptr ? host_name : "");
}

const char* getpaths_elem_path(vurn_packet& pk, int vol, const char* host_name, int type) {
  if (host_name == nullptr) {
    errno = EINVAL;
    err_errno(pk);
    return nullptr;
  }
  VolumeDir dir;
  if (!volume_dir(pk, vol, dir)) return nullptr;
  return format_path(pk, g_elem_path, "%s/%d.device/%s/%s%s", root(), dir.device, dir.host_name, host_name,
                     element_suffix(type).data());
}

const char* getpaths_lib_path(vurn_packet& pk, int vol, int lib) {
  VolumeDir dir;
  if (!volume_dir(pk, vol, dir)) return nullptr;
  return format_path(pk, g_lib_path, "%s/%d.device/%s/.%d.lib", root(), dir.device, dir.host_name, lib);
}

const char* getpaths_tfa_path(vurn_packet& pk, int vol) {
  VolumeDir dir;
  if (!volume_dir(pk, vol, dir)) return nullptr;
  return format_path(pk, g_tfa_path, "%s/%d.device/%s/%s.tfa", root(), dir.device, dir.host_name,
                     g_tfa_host_name);
}

void getpaths_elempath(vurn_packet& pk) {
  if (pk.pk_buffer == nullptr) {
    errno = EFAULT;
    err_errno(pk);
    return;
  }
  pk.pk_buffer[0] = '\0';
  const char* path = nullptr;
  char volume_path[kHostPathMax];
  // With pk_opt 0, pk_chan is a channel and the path is that of its element; otherwise pk_chan is
  // a volume and the path is its directory.
  if (pk.pk_opt == 0) {
    ChannelElement element;
    if (!lookup_channel(pk.pk_chan, element)) {
      set_status(pk, ElempathStatus::kNotOpen);
      return;
    }
    if (element.type < 1 || element.type > 6) {
      set_status(pk, ElempathStatus::kNotElement);
      return;
    }
    path = getpaths_elem_path(pk, element.volume, element.host_name, element.type);
  } else {
    int device = 0;
    char host_name[10] = {};
    if (!lookup_volume(pk, pk.pk_chan, device, host_name)) {
      if (pk.pk_status == kPkOk) set_status(pk, ElempathStatus::kNotOpen);
      return;
    }
    path = format_path(pk, volume_path, "%s/%d.device/%s", root(), device, host_name);
  }
  if (path == nullptr) return;
  const std::size_t len = std::strlen(path);
  std::memcpy(pk.pk_buffer, path, len + 1);
  pk.pk_code = static_cast<std::int16_t>(len);
}

}  // namespace vurn
