// Host descriptors shared between channels. Byte-range locks belong to the
// process and the file, and closing any descriptor of a file drops all of the
// process's locks on it. So within one process every open of an element goes
// through one descriptor: a second channel on the same element (found by its
// type, volume and name, or by the identity of its host file) takes the first
// channel's descriptor, the share counts of fd_share.h count the users, and a
// descriptor is closed only when its last user goes.
//
// Invariants
//  1. In-use channels on one host file hold the same descriptor.
//  2. The protected flag belongs to the descriptor: it is set or clear on
//     every in-use channel holding it (set_fd_protected).
//  3. A descriptor's share count equals the channels (and open-library slots)
//     holding it while any of them is open.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include "vurn/engine/result.h"
#include "vurn/engine/vurn_fcb.h"

namespace vurn {

// VURN error 20 (no host failure behind it) for a channel number outside
// 0-31.
[[nodiscard]] Result channel_number_ok(int chan);
// The channel table entry of `chan`, in use or not (null when the number is
// not a channel's, as channel_number_ok says).
[[nodiscard]] Result fcb_of(int chan, vurn_fcb*& out);

// Another user of an element found by find_open_fcb.
struct OpenFcbMatch {
  int fd = -1;
  DIR* dir_stream = nullptr;
  bool protected_flag = false;
  int chan = -1;  // the channel; -1 or -2 for open-library slot one or two
  dev_t host_dev = 0;
  ino_t host_ino = 0;
};

// No channel excluded from a search.
inline constexpr int kExcludeNone = kFcbChannels;

// An in-use channel other than `excluded` of `type` on the same element:
// device directories by device (dev_or_vol), other types by volume and host
// name, or by volume and TFA number when host_name is null. Libraries also
// search the open-library slots (ChannelHooks) when no channel matched,
// unless `excluded` is -1 or -2 (a slot looking for its twin).
bool find_open_fcb(int excluded, int dev_or_vol, const char* host_name, int tfa, FcbType type,
                   OpenFcbMatch& out);
// An in-use channel other than `excluded` on the host file (dev, ino).
bool find_fcb_by_file(int excluded, dev_t dev, ino_t ino, OpenFcbMatch& out);
// Another in-use channel than `excluded` holds `fd`.
bool fd_shared(int excluded, int fd);
// Every in-use channel and open-library slot holding `old_fd` takes `new_fd`.
void replace_fd(int new_fd, int old_fd);
// Whether the file is protected through `fd` (any in-use channel holding it
// has the flag), and setting or clearing the flag on all of them.
bool fd_protected(int fd);
void set_fd_protected(int fd, bool on);

// Counts the descriptor of channel `chan`, which has just been filled in and
// marked in use: in re-open mode a descriptor not counted yet takes over the
// users of the channel's old descriptor; otherwise it must pass check_fd and
// its count rises by one. Status -1 when check_fd refuses it.
[[nodiscard]] Result count_channel_fd(int chan);

// Seams to the open-library slots and the text channels, which live with
// their own subsystems. A null member does nothing (finds nothing).
struct ChannelHooks {
  // A library slot on (volume, host name) other than `excluded` (-1, -2).
  bool (*find_library_slot)(int excluded, int volume, const char* host_name,
                            OpenFcbMatch& out) = nullptr;
  void (*replace_library_slot_fd)(int new_fd, int old_fd) = nullptr;
  // Open-library slots holding `fd`.
  int (*library_slot_users)(int fd) = nullptr;
  // Closing a volume closes the open-library slots on it.
  void (*close_library_slots_on_volume)(int volume) = nullptr;
  // Closing a TFA closes the text channels on it.
  void (*close_text_channels_of_tfa)(int tfa) = nullptr;
};
// Returns the previous hooks.
ChannelHooks set_channel_hooks(const ChannelHooks& hooks);
const ChannelHooks& channel_hooks();

// The element open on FCB channel `chan`: its type (1-6 elements, 10 device
// and 11 volume directories), local volume and host name.
struct ChannelElement {
  int type = 0;
  int volume = 0;
  char host_name[9] = {};
};
// False when `chan` is outside 0-31 or not in use.
bool fcb_element(int chan, ChannelElement& out);

}  // namespace vurn
