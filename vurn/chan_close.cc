/*
 * Gives back one channel's share of its host descriptor, empties its table entry, and reports
 * which element an open channel refers to. Both jobs read vurn_work.fcb directly, where in_use
 * decides whether an entry means anything.
 */
#include "vurn/chan_close.h"

#include <dirent.h>

#include <cstring>

#include "vurn/cif_stubs.h"
#include "vurn/engine_error.h"
#include "vurn/engine_seams.h"
#include "vurn/fd_share.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"
#include "vurn/stub_pattern.h"
#include "vurn/sys_io.h"
#include "vurn/vurn_work.h"

namespace vurn {

void chanmng_close(vurn_packet& pk) {
  const int chan = pk.pk_chan;
  if (chan < 0 || chan >= kFcbChannels) {
    err_internal(pk, VE_FILE_RANGE);
    return;
  }
  vurn_fcb& ch = vurn_work.fcb[chan];
  if (!ch.in_use) return;
  // Other channels sharing the descriptor keep it open; the last one closes
  // it, which also drops this process's locks on the file.
  if (check_fd(pk, ch.fd) && fd_ref_dec(ch.fd) == 0) {
    // closedir also closes the descriptor under the stream, so a sys_close as well would close the
    // same number twice.
    if (ch.dir_stream != nullptr)
      ::closedir(ch.dir_stream);
    else
      sys_close(ch.fd);
  }
  // Reached even when check_fd refuses the descriptor, so the channel becomes free either way.
  ch = vurn_fcb{};
}

bool fcb_element(int chan, ChannelElement& out) {
  if (chan < 0 || chan >= kFcbChannels) return false;
  const vurn_fcb& ch = vurn_work.fcb[chan];
  if (!ch.in_use) return false;
  out.type = static_cast<int>(ch.type);
  out.volume = ch.volume;
  std::memcpy(out.host_name, ch.name, sizeof out.host_name);
  // The copy fills the whole destination, so a terminator is forced in.
  out.host_name[sizeof out.host_name - 1] = '\0';
  return true;
}

}  // namespace vurn

int cif_close(int chan) noexcept {
  vurn_packet pk = vurn::new_packet(Cmd::kClose);
  pk.pk_chan = chan;
  return vurn::run_stub(pk, vurn::chanmng_close);
}

int c_close(int chan) noexcept { return cif_close(chan); }
