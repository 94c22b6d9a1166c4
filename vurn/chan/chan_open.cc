#include "vurn/chan/chan_open.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "vurn/chan/chan_close.h"
#include "vurn/element/element_ctrl.h"
#include "vurn/element/first_access.h"
#include "vurn/engine/chan_share.h"
#include "vurn/engine/engine_error.h"
#include "vurn/engine/fd_share.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/host/sys_fs.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/tree_open.h"
#include "vurn/l_vurnif.h"
#include "vurn/names/names.h"
#include "vurn/names/path_settings.h"
#include "vurn/paths/host_paths.h"
#include "vurn/tables/shm_tables.h"

namespace vurn {
namespace {

// Statuses of the open commands.

bool channel_in_range(vurn_packet& pk, int chan, int code = VE_FILE_RANGE) {
  if (chan >= 0 && chan < kFcbChannels) return true;
  err_vurn(pk, code);
  return false;
}

// Device and host name of local volume `vol`, open in this process; status 1
// otherwise (unless the lookup itself failed).
Result open_volume(int vol, int& device, char (&host_name)[10]) {
  if (vol < 0 || vol >= kLocalVolumes) return Result::status(OpenStatus::kUnknown);
  return lookup_volume(vol, device, host_name, Result::status(OpenStatus::kUnknown));
}

void copy_name(vurn_fcb& ch, const char* host_name) {
  std::memset(ch.name, 0, sizeof ch.name);
  const std::size_t len = strnlen(host_name, sizeof ch.name - 1);
  std::memcpy(ch.name, host_name, len);
}

// While re-opening, a descriptor whose count fell to 0 was closed: nobody may
// share it.
bool shareable(const OpenFcbMatch& match) {
  return !vurn_work.reopen.on || fd_ref_count(match.fd) != 0;
}

void take_match(vurn_fcb& fresh, const OpenFcbMatch& match) {
  fresh.fd = static_cast<std::int16_t>(match.fd);
  fresh.dir_stream = match.dir_stream;
  fresh.host_dev = match.host_dev;
  fresh.host_ino = match.host_ino;
}

}  // namespace

Result open_channel_fd(const char* path, OwnedHandle& owned) {
  owned.fd = UniqueFd(sys_open_tree(path, O_RDWR));
  if (!owned.fd.valid()) {
    if (errno == ENOENT) return Result::status(OpenStatus::kNoSuchFile);
    if (errno == EMFILE) return Result::status(OpenStatus::kTooManyFiles);
    return Result::host_now();
  }
  return check_fd(owned.fd.get());
}

namespace {

// A host descriptor on the element file `path` for `fresh` (type, volume and
// name set): the one of another channel on the same element, else a new
// read-write one, which `owned` keeps until the channel takes it.
bool acquire_element_fd(vurn_packet& pk, vurn_fcb& fresh, const char* path, OwnedHandle& owned) {
  OpenFcbMatch match;
  if (find_open_fcb(kExcludeNone, fresh.volume, fresh.name, 0, fresh.type, match) &&
      shareable(match)) {
    take_match(fresh, match);
    return true;
  }
  // The same host file under another element name still shares: a second
  // descriptor closed later would drop the first one's locks. Looked up by
  // the name itself: a link put there is no element and is refused below.
  struct stat st {};
  if (sys_lstat(path, st) && find_fcb_by_file(kExcludeNone, st.st_dev, st.st_ino, match) &&
      shareable(match)) {
    take_match(fresh, match);
    return true;
  }
  if (!ok_or_report(pk, open_channel_fd(path, owned))) return false;
  if (!sys_fstat(owned.fd.get(), st)) {
    err_errno(pk);
    return false;
  }
  fd_ref_clear(owned.fd.get());
  fresh.fd = static_cast<std::int16_t>(owned.fd.get());
  fresh.host_dev = st.st_dev;
  fresh.host_ino = st.st_ino;
  return true;
}

// A directory stream for a device or volume directory channel: shared with
// `match` when one was found, else opened; a failed open is status 1 when
// `unknown_on_failure`, else status -1 with errno.
bool acquire_dir(vurn_packet& pk, vurn_fcb& fresh, bool found, const OpenFcbMatch& match,
                 const std::string& path, bool unknown_on_failure, OwnedHandle& owned) {
  if (found && shareable(match)) {
    take_match(fresh, match);
    return true;
  }
  owned.dir = UniqueDir(sys_opendir(path.c_str()));
  if (owned.dir.get() == nullptr) {
    if (unknown_on_failure)
      set_status(pk, OpenStatus::kUnknown);
    else
      err_errno(pk);
    return false;
  }
  const int fd = ::dirfd(owned.dir.get());
  if (!ok_or_report(pk, check_fd(fd))) return false;
  fd_ref_clear(fd);
  fresh.fd = static_cast<std::int16_t>(fd);
  fresh.dir_stream = owned.dir.get();
  return true;
}

// Puts `fresh` on channel `chan` and counts its descriptor. An entry already
// there is closed only now; the new entry's count is taken first, so that
// closing the old one cannot close a descriptor the new one shares.
Result install(int chan, vurn_fcb& fresh, OwnedHandle& owned) {
  vurn_fcb& slot = vurn_work.fcb[chan];
  fresh.in_use = 1;
  if (slot.in_use) {
    fd_ref_inc(fresh.fd);
    (void)close_channel(chan);  // what the close of the old channel reports is not the open's
    fresh.protected_flag = fd_protected(fresh.fd) ? 1 : 0;
    slot = fresh;
    owned.release();
    return Result::ok();
  }
  fresh.protected_flag = fd_protected(fresh.fd) ? 1 : 0;
  slot = fresh;
  if (const Result counted = count_channel_fd(chan); !counted.is_ok()) {
    slot = vurn_fcb{};
    return counted;
  }
  owned.release();
  return Result::ok();
}

void report_keyed(vurn_packet& pk, const vurn_fcb& ch) {
  pk.pk_rftype = static_cast<std::uint8_t>(ch.flags & 0xF0);
  pk.pk_rnumsecs = ch.index_sectors;
  pk.pk_ridxln = static_cast<std::uint8_t>(ch.type == FcbType::kDirectory
                                                ? ch.record_len + ch.key_len
                                                : ch.entry_len);
  pk.pk_rkeyln = ch.key_len;
  pk.pk_rnumtrks = ch.hash_tracks;
  pk.pk_rnumrecs = ch.entries_per_track;
}

// Common part of opening an element on a channel: channel, volume and name
// checked, the descriptor acquired. `fresh` receives type, device, volume and
// name.
bool begin_element_open(vurn_packet& pk, FcbType type, int vol, vurn_fcb& fresh,
                        OwnedHandle& owned) {
  int device = 0;
  char volume_host[10] = {};
  if (!ok_or_report(pk, open_volume(vol, device, volume_host))) return false;
  char host[sizeof fresh.name] = {};
  if (pk.pk_name == nullptr || !valid_name8(pk.pk_name) || !name_to_hostname(pk.pk_name, host)) {
    set_status(pk, OpenStatus::kNoSuchFile);
    return false;
  }
  fresh.type = type;
  fresh.device = static_cast<std::uint8_t>(device);
  fresh.volume = static_cast<std::uint8_t>(vol);
  fresh.validate = 1;
  copy_name(fresh, host);
  const char* path = nullptr;
  return ok_or_report(pk, getpaths_elem_path(vol, host, static_cast<int>(type), path)) &&
         acquire_element_fd(pk, fresh, path, owned);
}

void open_keyed(vurn_packet& pk, FcbType type) {
  const int chan = pk.pk_chan;
  if (!channel_in_range(pk, chan)) return;
  vurn_fcb fresh;
  OwnedHandle owned;
  if (!begin_element_open(pk, type, pk.pk_opt, fresh, owned)) return;
  if (!ok_or_report(pk, read_keyed_params(fresh))) return;
  report_keyed(pk, fresh);
  report(pk, install(chan, fresh, owned));
}

void report_channel(vurn_packet& pk, const vurn_fcb& ch) {
  pk.pk_code2 = static_cast<std::int16_t>(ch.type);
  pk.pk_code = ch.type == FcbType::kDeviceDir ? ch.device : ch.volume;
  std::memset(pk.pk_rname, 0, sizeof pk.pk_rname);
  (void)hostname_to_name(ch.name, pk.pk_rname);
}

}  // namespace

Result install_channel(int chan, vurn_fcb& fresh, OwnedHandle& owned) {
  return install(chan, fresh, owned);
}

Result read_keyed_params(vurn_fcb& ch) {
  file_control_area area;
  std::uint64_t file_size = 0;
  if (const Result r = dctrl_read_locked(ch.fd, ch.protected_flag != 0, area, &file_size); !r.is_ok()) return r;
  fcb_set_keyed_geometry(ch, area, file_size);
  return Result::ok();
}

void chanmng_opdata(vurn_packet& pk) { open_keyed(pk, FcbType::kData); }

void chanmng_opdir(vurn_packet& pk) { open_keyed(pk, FcbType::kDirectory); }

void chanmng_openwork(vurn_packet& pk) {
  const int type = pk.pk_arg;
  if (type != static_cast<int>(FcbType::kResident) && type != static_cast<int>(FcbType::kWork)) {
    err_internal(pk, VE_NOT_PERMITTED);
    return;
  }
  const int chan = pk.pk_chan;
  if (!channel_in_range(pk, chan)) return;
  vurn_fcb fresh;
  OwnedHandle owned;
  if (!begin_element_open(pk, static_cast<FcbType>(type), pk.pk_opt, fresh, owned)) return;
  struct stat st {};
  if (!sys_fstat(fresh.fd, st)) {
    err_errno(pk);
    return;
  }
  // No record commands: sector and track commands only.
  fresh.flags = kFcbBadFile;
  const std::uint64_t whole = whole_tracks(static_cast<std::uint64_t>(st.st_size));
  fresh.tracks = static_cast<std::uint16_t>(whole > kMaxTracks ? kMaxTracks : whole);
  fresh.hash_tracks = static_cast<std::int16_t>(fresh.tracks);
  pk.pk_rnumtrks = fresh.hash_tracks;
  report(pk, install(chan, fresh, owned));
}

void chanmng_dopdev(vurn_packet& pk) {
  const int chan = pk.pk_chan;
  if (!channel_in_range(pk, chan)) return;
  const int device = pk.pk_arg;
  if (device < 0 || device > 31) {
    set_status(pk, OpenStatus::kUnknown);
    return;
  }
  vurn_fcb fresh;
  fresh.type = FcbType::kDeviceDir;
  fresh.device = static_cast<std::uint8_t>(device);
  fresh.validate = 1;
  std::snprintf(fresh.name, sizeof fresh.name, "device%d", device);
  OpenFcbMatch match;
  const bool found = find_open_fcb(kExcludeNone, device, nullptr, 0, FcbType::kDeviceDir, match);
  OwnedHandle owned;
  const std::string path = path_settings().mokalpath + "/" + std::to_string(device) + ".device";
  if (!acquire_dir(pk, fresh, found, match, path, true, owned)) return;
  report(pk, install(chan, fresh, owned));
}

void chanmng_dopvol(vurn_packet& pk) {
  const int chan = pk.pk_chan;
  if (!channel_in_range(pk, chan)) return;
  const int vol = pk.pk_arg;
  int device = 0;
  char volume_host[10] = {};
  if (!ok_or_report(pk, open_volume(vol, device, volume_host))) return;
  vurn_fcb fresh;
  fresh.type = FcbType::kVolumeDir;
  fresh.device = static_cast<std::uint8_t>(device);
  fresh.volume = static_cast<std::uint8_t>(vol);
  fresh.validate = 1;
  copy_name(fresh, volume_host);
  OpenFcbMatch match;
  const bool found = find_open_fcb(kExcludeNone, vol, fresh.name, 0, FcbType::kVolumeDir, match);
  OwnedHandle owned;
  const std::string path = path_settings().mokalpath + "/" + std::to_string(device) + ".device/" +
                           volume_host;
  if (!acquire_dir(pk, fresh, found, match, path, false, owned)) return;
  report(pk, install(chan, fresh, owned));
}

void chanmng_doptfa(vurn_packet& pk) {
  const int chan = pk.pk_chan;
  if (!channel_in_range(pk, chan)) return;
  const int tfa = pk.pk_arg;
  int tfa_vol = -1;
  char tfa_host[10] = {};
  if (tfa < 0 || tfa >= kTfaSlots || !tfa_held_by_me(tfa)) {
    set_status(pk, OpenStatus::kUnknown);
    return;
  }
  bool found = false;
  if (!ok_or_report(pk, tfa_at_number(tfa, tfa_vol, tfa_host, found))) return;
  if (!found) {
    set_status(pk, OpenStatus::kUnknown);
    return;
  }
  // The name comes from a table other processes write: it becomes part of a
  // path only when it is a valid name.
  if (!valid_host_name8(tfa_host)) {
    set_status(pk, OpenStatus::kUnknown);
    return;
  }
  int device = 0;
  char volume_host[10] = {};
  if (!ok_or_report(pk, open_volume(tfa_vol, device, volume_host))) return;
  vurn_fcb fresh;
  fresh.type = FcbType::kTfaDir;
  fresh.device = static_cast<std::uint8_t>(device);
  fresh.volume = static_cast<std::uint8_t>(tfa_vol);
  fresh.tfa = static_cast<std::uint8_t>(tfa);
  fresh.validate = 1;
  copy_name(fresh, tfa_host);
  OwnedHandle owned;
  OpenFcbMatch match;
  if (find_open_fcb(kExcludeNone, tfa_vol, nullptr, tfa, FcbType::kTfaDir, match) &&
      shareable(match)) {
    take_match(fresh, match);
  } else {
    const std::string path = path_settings().mokalpath + "/" + std::to_string(device) +
                             ".device/" + volume_host + "/" + tfa_host + ".tfa/.tfa.dir";
    owned.fd = UniqueFd(sys_open_tree(path.c_str(), O_RDWR));
    struct stat st {};
    if (!owned.fd.valid() || !ok_or_report(pk, check_fd(owned.fd.get())) || !sys_fstat(owned.fd.get(), st)) {
      if (pk.pk_status == kPkOk) err_errno(pk);
      return;
    }
    fd_ref_clear(owned.fd.get());
    fresh.fd = static_cast<std::int16_t>(owned.fd.get());
    fresh.host_dev = st.st_dev;
    fresh.host_ino = st.st_ino;
  }
  report(pk, install(chan, fresh, owned));
}

void chanmng_dupchan(vurn_packet& pk) {
  const int source = pk.pk_opt;
  const int destination = pk.pk_chan;
  if (!channel_in_range(pk, source, VE_SRC_FILE_RANGE)) return;
  if (!channel_in_range(pk, destination, VE_DST_FILE_RANGE)) return;
  if (source == destination) {
    err_internal(pk, VE_SRC_EQ_DST);
    return;
  }
  const vurn_fcb& from = vurn_work.fcb[source];
  if (!from.in_use) {
    set_status(pk, OpenStatus::kUnknown);
    return;
  }
  if (!ok_or_report(pk, check_fd(from.fd))) return;
  // The source's descriptor is counted for the copy before the destination's
  // old entry goes, which may share it.
  fd_ref_inc(from.fd);
  (void)close_channel(destination);  // the old entry's close reports nothing
  vurn_work.fcb[destination] = from;
  report_channel(pk, from);
}

void chanmng_getname(vurn_packet& pk) {
  const int chan = pk.pk_chan;
  if (chan < 0 || chan >= kFcbChannels || !vurn_work.fcb[chan].in_use) {
    set_status(pk, OpenStatus::kNoSuchFile);
    return;
  }
  report_channel(pk, vurn_work.fcb[chan]);
}

}  // namespace vurn
