// The text commands that ask a text file area about a document by its name,
// whether or not it is open: its time stamp (or the TFA's), read or set, and
// where it lies.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "vurn/engine/engine_error.h"
#include "vurn/engine/result.h"
#include "vurn/engine/vurn_fcb.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/host/sys_io.h"
#include "vurn/l_vurnerr.h"
#include "vurn/names/names.h"
#include "vurn/paths/host_paths.h"
#include "vurn/tables/shm_tables.h"
#include "vurn/text/elem_tfa.h"
#include "vurn/text/tfa_session.h"
#include "vurn/text/txtchan.h"
#include "vurn/text/txtchan_slots.h"

namespace vurn {
namespace {

// The TFA's own time stamp (an element of volume pk_arg, by name), the TFA
// held for the command when this process does not hold it already.
void tfa_timestamp(vurn_packet& pk, bool set) {
  const int vol = pk.pk_arg;
  int dev = 0;
  char volhost[10] = {};
  bool found = false;
  if (vol >= 0 && vol < kLocalVolumes && !ok_or_report(pk, volume_of_local(vol, dev, volhost, found))) return;
  if (!found) {
    set_status(pk, TextStatus::kVolumeNotOpen);
    return;
  }
  if (pk.pk_name == nullptr || !valid_name8(pk.pk_name)) {
    set_status(pk, TextStatus::kNotFound);
    return;
  }
  char host[10] = {};
  (void)name_to_hostname(pk.pk_name, host);
  const char* dir = nullptr;
  if (!ok_or_report(pk, getpaths_elem_path(vol, host, static_cast<int>(FcbType::kTfaDir), dir))) return;
  struct stat st {};
  if (!sys_stat(dir, st) || !S_ISDIR(st.st_mode)) {
    set_status(pk, TextStatus::kNotFound);
    return;
  }
  int tfa = -1;
  (void)find_tfa_entry(vol, host, tfa);  // not found here: held for the command below
  bool held_here = false;
  if (tfa < 0 || !tfa_held_by_me(tfa)) {
    if (!open_tfa_entry(vol, host, tfa).is_ok()) {
      set_status(pk, TextStatus::kNotFound);
      return;
    }
    held_here = true;
  }
  {
    IndexSession index;
    if (ok_or_report(pk, index.begin(tfa))) {
      if (set) {
        tfadir_header h = index.header;
        h.timestamp = static_cast<std::uint32_t>(pk.pk_recno);
        if (tfadir_write_header(index.fd(), h) != IndexResult::kOk) err_errno(pk);
      }
      pk.pk_rrecno = set ? static_cast<std::uint32_t>(pk.pk_recno) : index.header.timestamp;
    }
  }
  if (held_here) {
    if (vurn_work.tfa.number == tfa) drop_current_tfa();
    (void)close_tfa_entry(tfa);  // the command's outcome is the timestamp's
  }
}

// A document's time stamp: by name in TFA pk_arg, or of the document open on
// text channel pk_chan when no name is given.
void document_timestamp(vurn_packet& pk, bool set) {
  int tfa = pk.pk_arg;
  std::string name;
  if (pk.pk_name == nullptr || *pk.pk_name == '\0') {
    const txtchan_slot* s = channel_in_range(pk.pk_chan) ? slot_of(pk.pk_chan) : nullptr;
    if (s == nullptr) {
      err_vurn(pk, VE_TXTCHAN_CLOSED);
      return;
    }
    tfa = s->tfa;
    name.assign(s->name, strnlen(s->name, sizeof s->name));
  } else {
    name = std::string(request_name(pk.pk_name));
  }
  if (tfa < 0 || tfa >= kTfaSlots) {
    err_vurn(pk, VE_TFA_RANGE);
    return;
  }
  if (!tfa_held_by_me(tfa)) {
    set_status(pk, TextStatus::kTfaNotHeld);
    return;
  }
  IndexSession index;
  EntryPlace at;
  tfadir_entry e;
  if (!ok_or_report(pk, index.begin(tfa)) || !ok_or_report(pk, index.lookup(name, Missing::kNotFound, at, e)))
    return;
  if (set) {
    e.timestamp = static_cast<std::uint32_t>(pk.pk_recno);
    if (!ok_or_report(pk, index_result(tfadir_rewrite(index.fd(), index.header, at, e), Missing::kCorrupt))) return;
  }
  pk.pk_rrecno = e.timestamp;
}

}  // namespace

void txtchmng_timestamp(vurn_packet& pk) {
  const auto option = static_cast<TimestampOption>(pk.pk_opt);
  if (option != TimestampOption::kRead && option != TimestampOption::kSet) {
    err_vurn(pk, VE_BAD_OPTION);
    return;
  }
  const bool set = option == TimestampOption::kSet;
  if (pk.pk_arg4 == 0) {
    tfa_timestamp(pk, set);
    return;
  }
  if (pk.pk_arg4 != 1) {
    err_vurn(pk, VE_NOT_PERMITTED);
    return;
  }
  document_timestamp(pk, set);
}

void txtchmng_findtfile(vurn_packet& pk) {
  const int tfa = pk.pk_opt;
  if (tfa == kTfaRefused) {
    set_status(pk, TextStatus::kTfaRefusedForFind);
    return;
  }
  if (!tfa_number_held(tfa)) {
    set_status(pk, TextStatus::kTfaNotHeld);
    return;
  }
  if (!printable(pk.pk_name)) {
    set_status(pk, TextStatus::kBadArgument);
    return;
  }
  IndexSession index;
  EntryPlace at;
  tfadir_entry e;
  std::string dir;
  if (!ok_or_report(pk, index.begin(tfa)) ||
      !ok_or_report(pk, index.lookup(request_name(pk.pk_name), Missing::kNotFound, at, e)) ||
      !ok_or_report(pk, index.dir(dir)))
    return;
  const std::string path = dir + "/" + entry_host_name(e);
  if (pk.pk_buffer != nullptr) std::snprintf(pk.pk_buffer, kHostPathMax, "%s", path.c_str());
  pk.pk_code = e.type;
  std::memcpy(pk.pk_rname, &e.timestamp, sizeof e.timestamp);
}

}  // namespace vurn
