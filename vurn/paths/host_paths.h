// Host paths of elements, libraries and TFAs in the data tree:
//   {MOKALPATH}/{device}.device/{volume host name}/{element host name}{suffix}
// Each builder writes into a per-process buffer of its own kind (element,
// library, TFA), so a build overwrites the previous path of its kind and
// stays valid until then. Paths are bounded by kHostPathMax: a longer one
// (a long MOKALPATH or name) fails with ENAMETOOLONG as a host error.
#pragma once

#include <cstddef>

#include "vurn/engine/chan_share.h"
#include "vurn/engine/result.h"

namespace vurn {

inline constexpr std::size_t kHostPathMax = 4096;

// Seams through which the builders and elempath learn a local volume's
// device and host name and the element on a channel. They default to the
// shared volume table and the channel table; tests put stand-ins in. Each
// setter returns the previous function; null restores the default.
using VolumeLookupFn = Result (*)(int local_vol, int& device, char (&host_name)[10], bool& found);
using ChannelLookupFn = bool (*)(int chan, ChannelElement& out);
VolumeLookupFn set_volume_lookup(VolumeLookupFn lookup);
ChannelLookupFn set_channel_lookup(ChannelLookupFn lookup);
[[nodiscard]] Result lookup_volume(int local_vol, int& device, char (&host_name)[10], bool& found);
// The same, for callers to whom a volume not open here is a failure: that
// gives `not_open`.
[[nodiscard]] Result lookup_volume(int local_vol, int& device, char (&host_name)[10], Result not_open);
bool lookup_channel(int chan, ChannelElement& out);

// The host name of the current TFA, which getpaths_tfa_path uses (set when a
// TFA is opened).
void set_current_tfa_host_name(const char* host_name);

// Each points `path` at its buffer (null on failure). A volume that is not
// open gives device 99 and volume "99", a path that names nothing, unless
// the lookup itself failed.
[[nodiscard]] Result getpaths_elem_path(int vol, const char* host_name, int type, const char*& path);
[[nodiscard]] Result getpaths_lib_path(int vol, int lib, const char*& path);
[[nodiscard]] Result getpaths_tfa_path(int vol, const char*& path);

// The directory of the volume `host_name` on `device`, into `buffer`.
[[nodiscard]] Result getpaths_volume_dir(int device, const char* host_name, char (&buffer)[kHostPathMax],
                                         const char*& path);

}  // namespace vurn
