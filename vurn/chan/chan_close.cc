#include "vurn/chan/chan_close.h"

#include "vurn/chan/protect.h"
#include "vurn/element/held_file.h"
#include "vurn/engine/chan_share.h"
#include "vurn/engine/engine_error.h"
#include "vurn/engine/fd_share.h"
#include "vurn/engine/track_buffer.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/host/sys_io.h"
#include "vurn/l_vurnif.h"
#include "vurn/tables/shm_tables.h"

namespace vurn {

Result close_channel(int chan) {
  vurn_fcb& ch = vurn_work.fcb[chan];
  if (!ch.in_use) return Result::ok();
  // The latest failure is the one reported, as the steps come.
  Result failure;
  if (vurn_work.rec_lock.held() && vurn_work.rec_lock.chan == chan) failure = unlock_record();
  DataEngine& data = vurn_work.data;
  if (data.owner == chan) data.forget();
  const int fd = ch.fd;
  if (const Result checked = check_fd(fd); !checked.is_ok()) {
    failure = checked;
  } else {
    if (fd_ref_dec(fd) > 0) {
      // Others keep the descriptor. The protection stays while another
      // channel holds it; library slots do not protect.
      if (ch.protected_flag && !fd_shared(chan, fd)) {
        if (const Result r = unprotect_channel(chan); !r.is_ok()) failure = r;
      }
    } else {
      // The last user: closing the descriptor drops every lock this process
      // holds on the file, the protection and the record lock included. A
      // file held in memory reaches the host first.
      if (const Result written = held_file_end(fd); !written.is_ok()) failure = written;
      if (ch.dir_stream != nullptr)
        sys_closedir(ch.dir_stream);
      else
        sys_close(fd);
      if (vurn_work.rec_lock.fd == fd) vurn_work.rec_lock = rec_lock_ctx{};
      if (data.index_lock.fd == fd) data.index_lock = IndexLockState{};
    }
  }
  ch = vurn_fcb{};
  return failure;
}

void chanmng_close(vurn_packet& pk) {
  const int chan = pk.pk_chan;
  if (!ok_or_report(pk, channel_number_ok(chan))) return;
  report(pk, close_channel(chan));
}

void chanmng_clvol(vurn_packet& pk) {
  const int vol = pk.pk_opt;
  if (vol <= 0 || vol >= kLocalVolumes || local_to_global_vol(vol) < 0) return;
  const vurn_fcb& first = vurn_work.fcb[0];
  if (first.in_use && first.type != FcbType::kDeviceDir && first.volume == vol) {
    set_status(pk, ClvolStatus::kVolumeOfChannel0);
    return;
  }
  // What is closed on the way reports nothing: the volume goes either way.
  for (int chan = 0; chan < kFcbChannels; ++chan) {
    const vurn_fcb& ch = vurn_work.fcb[chan];
    if (!ch.in_use || ch.type == FcbType::kDeviceDir || ch.volume != vol) continue;
    (void)close_channel(chan);
  }
  int tfa_high = 0;
  (void)tfa_high_water(tfa_high);
  for (int tfa = 0; tfa < tfa_high && tfa < kTfaSlots; ++tfa) {
    int tfa_vol = -1;
    char name[10];
    bool found = false;
    if (tfa_held_by_me(tfa) && tfa_at_number(tfa, tfa_vol, name, found).is_ok() && found && tfa_vol == vol)
      (void)close_tfa(tfa);
  }
  if (channel_hooks().close_library_slots_on_volume != nullptr)
    channel_hooks().close_library_slots_on_volume(vol);
  report(pk, close_volume_entry(vol));
}

Result close_tfa(int tfa) {
  if (tfa < 0 || tfa >= kTfaSlots || !tfa_held_by_me(tfa)) return Result::ok();
  if (channel_hooks().close_text_channels_of_tfa != nullptr)
    channel_hooks().close_text_channels_of_tfa(tfa);
  return close_tfa_entry(tfa);
}

void chanmng_clostfa(vurn_packet& pk) { report(pk, close_tfa(pk.pk_opt)); }

}  // namespace vurn
