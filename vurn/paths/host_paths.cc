#include "vurn/paths/host_paths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vurn/names/element_suffix.h"
#include "vurn/names/path_settings.h"
#include "vurn/tables/shm_tables.h"

namespace vurn {
namespace {

// A volume that is not open in this process.
constexpr int kNoDevice = 99;
constexpr const char* kNoVolume = "99";

VolumeLookupFn g_volume_lookup = volume_of_local;
ChannelLookupFn g_channel_lookup = fcb_element;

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
Result volume_dir(int vol, VolumeDir& out) {
  bool found = false;
  const Result looked_up = lookup_volume(vol, out.device, out.host_name, found);
  if (!looked_up.is_ok() || found) return looked_up;
  out.device = kNoDevice;
  std::strcpy(out.host_name, kNoVolume);
  return Result::ok();
}

// snprintf into `buffer`; a path that does not fit is ENAMETOOLONG.
template <typename... Args>
Result format_path(const char*& path, char (&buffer)[kHostPathMax], const char* format, Args... args) {
  path = nullptr;
  const int len = std::snprintf(buffer, sizeof buffer, format, args...);
  // snprintf returns the length it needed, so 4096 already fails: the buffer holds 4095 characters
  // and the terminator. The cut-off text is wiped so that it cannot pass for a path.
  if (len < 0 || static_cast<std::size_t>(len) >= sizeof buffer) {
    buffer[0] = '\0';
    errno = ENAMETOOLONG;
    return Result::host(ENAMETOOLONG);
  }
  path = buffer;
  return Result::ok();
}

const char* root() { return path_settings().mokalpath.c_str(); }

}  // namespace

VolumeLookupFn set_volume_lookup(VolumeLookupFn lookup) {
  const VolumeLookupFn previous = g_volume_lookup;
  g_volume_lookup = lookup != nullptr ? lookup : volume_of_local;
  return previous;
}

ChannelLookupFn set_channel_lookup(ChannelLookupFn lookup) {
  const ChannelLookupFn previous = g_channel_lookup;
  g_channel_lookup = lookup != nullptr ? lookup : fcb_element;
  return previous;
}

Result lookup_volume(int local_vol, int& device, char (&host_name)[10], bool& found) {
  found = false;
  const Result looked_up = g_volume_lookup(local_vol, device, host_name, found);
  // The last byte is forced to NUL even if the lookup filled all ten, so later %s formatting stops
  // after at most 9 characters.
  if (found) host_name[sizeof host_name - 1] = '\0';
  return looked_up;
}

Result lookup_volume(int local_vol, int& device, char (&host_name)[10], Result not_open) {
  bool found = false;
  const Result looked_up = lookup_volume(local_vol, device, host_name, found);
  if (!looked_up.is_ok() || found) return looked_up;
  return not_open;
}

bool lookup_channel(int chan, ChannelElement& out) {
  if (!g_channel_lookup(chan, out)) return false;
  out.host_name[sizeof out.host_name - 1] = '\0';
  return true;
}

void set_current_tfa_host_name(const char* host_name) {
  // A longer name is cut to 9 characters; null gives an empty name, hence a path ending in
  // "/.tfa".
  std::snprintf(g_tfa_host_name, sizeof g_tfa_host_name, "%s", host_name != nullptr ? host_name : "");
}

Result getpaths_elem_path(int vol, const char* host_name, int type, const char*& path) {
  path = nullptr;
  if (host_name == nullptr) {
    errno = EINVAL;
    return Result::host(EINVAL);
  }
  VolumeDir dir;
  if (const Result found = volume_dir(vol, dir); !found.is_ok()) return found;
  // Device 3, volume "vol" and element "abc" give "{root}/3.device/vol/abc" followed by the suffix
  // of the type.
  return format_path(path, g_elem_path, "%s/%d.device/%s/%s%s", root(), dir.device, dir.host_name, host_name,
                     element_suffix(type).data());
}

Result getpaths_lib_path(int vol, int lib, const char*& path) {
  path = nullptr;
  VolumeDir dir;
  if (const Result found = volume_dir(vol, dir); !found.is_ok()) return found;
  return format_path(path, g_lib_path, "%s/%d.device/%s/.%d.lib", root(), dir.device, dir.host_name, lib);
}

Result getpaths_tfa_path(int vol, const char*& path) {
  path = nullptr;
  VolumeDir dir;
  if (const Result found = volume_dir(vol, dir); !found.is_ok()) return found;
  return format_path(path, g_tfa_path, "%s/%d.device/%s/%s.tfa", root(), dir.device, dir.host_name,
                     g_tfa_host_name);
}

Result getpaths_volume_dir(int device, const char* host_name, char (&buffer)[kHostPathMax], const char*& path) {
  return format_path(path, buffer, "%s/%d.device/%s", root(), device, host_name);
}

}  // namespace vurn
