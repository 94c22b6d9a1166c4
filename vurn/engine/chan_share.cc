/*
 * Finds which open channels share an element, a host file or a descriptor, and keeps descriptor
 * numbers, protection marks and reference counts in step among them. Searches walk vurn_work.fcb
 * from channel 0 up and stop at the first match. Library slots live outside that table and are
 * reached through g_hooks. A re-open brings these together in count_channel_fd, which moves the
 * sharers to the new descriptor before counting them.
 */
#include "vurn/engine/chan_share.h"

#include <cstring>

#include "vurn/engine/engine_error.h"
#include "vurn/engine/fd_share.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/l_vurnif.h"

namespace vurn {
namespace {

// Each hook may be null and is tested before it is called; a null one means that library slots are
// left out of that step.
ChannelHooks g_hooks;

void fill_match(int chan, const vurn_fcb& ch, OpenFcbMatch& out) {
  out.fd = ch.fd;
  out.dir_stream = ch.dir_stream;
  out.protected_flag = ch.protected_flag != 0;
  out.chan = chan;
  out.host_dev = ch.host_dev;
  out.host_ino = ch.host_ino;
}

// The type decides the key: a device directory matches on its device alone, other types on the
// volume plus the host name when one is given, else on tfa. The comparison is bounded by the
// field, so a name that fills it needs no terminator.
bool same_element(const vurn_fcb& ch, int dev_or_vol, const char* host_name, int tfa,
                  FcbType type) {
  if (ch.type != type) return false;
  if (type == FcbType::kDeviceDir) return ch.device == dev_or_vol;
  if (ch.volume != dev_or_vol) return false;
  if (host_name != nullptr) return std::strncmp(ch.name, host_name, sizeof ch.name) == 0;
  return ch.tfa == tfa;
}

}  // namespace

Result channel_number_ok(int chan) {
  return chan >= 0 && chan < kFcbChannels ? Result::ok() : Result::vurn(VE_FILE_RANGE);
}

Result fcb_of(int chan, vurn_fcb*& out) {
  out = nullptr;
  const Result checked = channel_number_ok(chan);
  if (checked.is_ok()) out = &vurn_work.fcb[chan];
  return checked;
}

bool find_open_fcb(int excluded, int dev_or_vol, const char* host_name, int tfa, FcbType type,
                   OpenFcbMatch& out) {
  for (int chan = 0; chan < kFcbChannels; ++chan) {
    const vurn_fcb& ch = vurn_work.fcb[chan];
    if (chan == excluded || !ch.in_use) continue;
    if (!same_element(ch, dev_or_vol, host_name, tfa, type)) continue;
    fill_match(chan, ch, out);
    return true;
  }
  // An excluded value of -1 or -2 rules out no channel, but it does keep the library slots out of
  // the search. Other values, real channel numbers included, are passed on to the hook.
  if (type == FcbType::kLibrary && excluded != -1 && excluded != -2 &&
      g_hooks.find_library_slot != nullptr)
    return g_hooks.find_library_slot(excluded, dev_or_vol, host_name, out);
  return false;
}

bool find_fcb_by_file(int excluded, dev_t dev, ino_t ino, OpenFcbMatch& out) {
  for (int chan = 0; chan < kFcbChannels; ++chan) {
    const vurn_fcb& ch = vurn_work.fcb[chan];
    if (chan == excluded || !ch.in_use || ch.dir_stream != nullptr) continue;
    // A pair of zeros counts as no identity; otherwise it would match channels whose two fields
    // are both zero.
    if (ch.host_dev != dev || ch.host_ino != ino || (dev == 0 && ino == 0)) continue;
    fill_match(chan, ch, out);
    return true;
  }
  return false;
}

bool fd_shared(int excluded, int fd) {
  for (int chan = 0; chan < kFcbChannels; ++chan)
    if (chan != excluded && vurn_work.fcb[chan].in_use && vurn_work.fcb[chan].fd == fd)
      return true;
  return false;
}

void replace_fd(int new_fd, int old_fd) {
  if (new_fd == old_fd) return;
  for (vurn_fcb& ch : vurn_work.fcb)
    if (ch.in_use && ch.fd == old_fd) ch.fd = static_cast<std::int16_t>(new_fd);
  if (g_hooks.replace_library_slot_fd != nullptr) g_hooks.replace_library_slot_fd(new_fd, old_fd);
}

bool fd_protected(int fd) {
  for (const vurn_fcb& ch : vurn_work.fcb)
    if (ch.in_use && ch.fd == fd && ch.protected_flag) return true;
  return false;
}

// Every channel on the descriptor gets the mark, because datafio_unlock_idx looks only at the flag
// of the channel that took the lock.
void set_fd_protected(int fd, bool on) {
  for (vurn_fcb& ch : vurn_work.fcb)
    if (ch.in_use && ch.fd == fd) ch.protected_flag = on ? 1 : 0;
}

Result count_channel_fd(int chan) {
  // The channel number is not checked here, and the channel must already carry its descriptor.
  const int fd = vurn_work.fcb[chan].fd;
  if (const Result checked = check_fd(fd); !checked.is_ok()) return checked;
  const ReopenMode& reopen = vurn_work.reopen;
  if (!reopen.on || fd_ref_count(fd) != 0) {
    fd_ref_inc(fd);
    return Result::ok();
  }
  // A fresh descriptor while re-opening: the channels still holding the old
  // descriptor number move to it, and it counts every user it now has.
  if (reopen.old_fd >= 0) replace_fd(fd, reopen.old_fd);
  // With two channels moved over from the old descriptor, the newly opened channel and one library
  // slot, users becomes 4. The new channel is counted only if its in_use is already set.
  int users = 0;
  for (const vurn_fcb& ch : vurn_work.fcb)
    if (ch.in_use && ch.fd == fd) ++users;
  if (g_hooks.library_slot_users != nullptr) users += g_hooks.library_slot_users(fd);
  fd_ref_clear(fd);
  for (int k = 0; k < users; ++k) fd_ref_inc(fd);
  return Result::ok();
}

ChannelHooks set_channel_hooks(const ChannelHooks& hooks) {
  // Copied before the assignment, so a caller can put the earlier hooks back later.
  const ChannelHooks previous = g_hooks;
  g_hooks = hooks;
  return previous;
}

const ChannelHooks& channel_hooks() { return g_hooks; }

// The element on a channel, for the host path builders.
bool fcb_element(int chan, ChannelElement& out) {
  if (chan < 0 || chan >= kFcbChannels) return false;
  const vurn_fcb& ch = vurn_work.fcb[chan];
  if (!ch.in_use) return false;
  out.type = static_cast<int>(ch.type);
  out.volume = ch.volume;
  std::memcpy(out.host_name, ch.name, sizeof out.host_name);
  // A name that fills the whole field loses its last character here, but the result is terminated.
  out.host_name[sizeof out.host_name - 1] = '\0';
  return true;
}

}  // namespace vurn
