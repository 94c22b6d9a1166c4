// The text channels of this process and the engines that work on a channel
// whatever it holds: close, close all, rewind, wind, end of file, the
// conversion mark. Documents are txtdoc.cc, host files and pipes txthost.cc,
// the TFA queries txtquery.cc.
#include "vurn/text/txtchan.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vurn/engine/chan_share.h"
#include "vurn/engine/engine_error.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/sys_lock.h"
#include "vurn/l_vurnerr.h"
#include "vurn/names/names.h"
#include "vurn/tables/shm_tables.h"
#include "vurn/text/tfa_index.h"
#include "vurn/text/txtchan_slots.h"

namespace vurn {
namespace {

TextChannels& text() { return vurn_work.text; }

// Reached through the hook that install_text_hooks sets. Slots of host files are passed over,
// whatever their tfa field holds.
void close_text_channels_of(int tfa) {
  for (int chan = 0; chan < kTextChannels; ++chan) {
    txtchan_slot* s = slot_of(chan);
    if (s == nullptr || s->host_file() || s->tfa != tfa) continue;
    sys_close(s->fd);
    free_channel(chan);
  }
}

}  // namespace

// ---- The slots -----------------------------------------------------------------

bool channel_in_range(int chan) { return chan >= 0 && chan < kTextChannels; }

// Any map value of kTextSlots or more reads as closed, so the result is either null or a slot
// inside the table.
txtchan_slot* slot_of(int chan) {
  if (!channel_in_range(chan)) return nullptr;
  const std::uint8_t s = text().map[static_cast<std::size_t>(chan)];
  return s < kTextSlots ? &text().slot[s] : nullptr;
}

// Reserves nothing: the slot counts as free until fill_slot stores a descriptor in it, so an open
// that fails in between has nothing to undo.
int free_slot() {
  for (int s = 0; s < kTextSlots; ++s)
    if (text().slot[static_cast<std::size_t>(s)].fd < 0) return s;
  return -1;
}

// Both indexes are used unchecked, so the caller must have tested the channel and taken the slot
// from free_slot. From here on the slot holds the descriptor, and whoever frees the channel must
// close it.
void fill_slot(int chan, int slot, int fd, bool converted, int type, bool write, int tfa, int block_mode,
               std::string_view name) {
  txtchan_slot& s = text().slot[static_cast<std::size_t>(slot)];
  s = txtchan_slot{};
  s.fd = static_cast<std::int16_t>(fd);
  s.converted = converted ? 1 : 0;
  s.type = static_cast<std::uint16_t>(type);
  s.mode = write ? 1 : 0;
  // A long name is cut to leave the last byte of the field untouched after the reset above.
  if (!name.empty()) std::memcpy(s.name, name.data(), std::min(name.size(), sizeof s.name - 1));
  s.tfa = static_cast<std::uint16_t>(tfa);
  s.block_mode = static_cast<std::uint16_t>(block_mode);
  s.read_ahead_on = s.pipe() && !write;
  text().map[static_cast<std::size_t>(chan)] = static_cast<std::uint8_t>(slot);
}

// Does not close the descriptor. The reset wipes its number from the slot, so a caller closes it
// first or keeps a copy.
void free_channel(int chan) {
  txtchan_slot* s = slot_of(chan);
  if (s != nullptr) *s = txtchan_slot{};
  text().map[static_cast<std::size_t>(chan)] = kTextChannelClosed;
}

bool whole_file_lock(int fd, bool exclusive) {
  return sys_lock_try(fd, exclusive ? LockKind::kWrite : LockKind::kRead, 0, 0);
}

Result open_failure(int err, bool pipe) {
  switch (err) {
    case ENOENT: return Result::status(TextStatus::kNotFound);
    case EACCES: return Result::status(TextStatus::kInUse);
    // For anything but a pipe, EBUSY leaves the switch and is reported as a host error.
    case EBUSY:
      if (pipe) return Result::status(TextStatus::kInUse);
      break;
    case ENFILE:
    case EMFILE: return Result::status(TextStatus::kNoSlot);
    default: break;
  }
  // host_now reports from errno, which may have changed since the open failed, so the saved value
  // is put back.
  errno = err;
  return Result::host_now();
}

bool tfa_number_held(int tfa) { return tfa >= 0 && tfa < kTfaSlots && tfa_held_by_me(tfa); }

// The length is bounded because a name filling the whole field need not have a terminator. The
// view points into the caller's buffer and must not outlive it.
std::string_view request_name(const char* name) {
  if (name == nullptr) return {};
  return std::string_view(name, strnlen(name, kTfadirNameSize));
}

bool printable(const char* name) { return name != nullptr && printable_name(name); }

Result txtchan_open_slot(int chan, txtchan_slot*& slot) {
  slot = nullptr;
  if (!channel_in_range(chan)) return Result::vurn(VE_TXTCHAN_RANGE);
  slot = slot_of(chan);
  return slot != nullptr ? Result::ok() : Result::status(TextStatus::kClosed);
}

Result writable_slot(int chan, txtchan_slot*& slot) {
  if (const Result r = txtchan_open_slot(chan, slot); !r.is_ok()) return r;
  if (slot->mode == 1) return Result::ok();
  // Cleared so that a caller never gets a slot it may not write to along with a failure.
  slot = nullptr;
  return Result::status(TextStatus::kNotForWriting);
}

void install_text_hooks() {
  // Starts from the hooks already installed, so that setting this one keeps the others.
  ChannelHooks hooks = channel_hooks();
  hooks.close_text_channels_of_tfa = close_text_channels_of;
  (void)set_channel_hooks(hooks);
}

// ---- Engines -------------------------------------------------------------------

void txtchmng_closchan(vurn_packet& pk) {
  txtchan_slot* s = nullptr;
  if (!ok_or_report(pk, txtchan_open_slot(pk.pk_chan, s))) return;
  // Copied out first, since free_channel resets the slot that s points to.
  const int fd = s->fd;
  free_channel(pk.pk_chan);
  // The channel is already free, so it ends up closed even when this reports an error. An
  // interrupted close counts as done and is not retried.
  if (::close(fd) != 0 && errno != EINTR) err_errno(pk);
}

void txtchmng_clalchan(vurn_packet& pk) {
  const auto option = static_cast<ClalchanOption>(pk.pk_opt);
  // Checked before the loop, so a bad option closes no channel.
  if (option != ClalchanOption::kAll && option != ClalchanOption::kAllButReserved) {
    err_vurn(pk, VE_BAD_OPTION);
    return;
  }
  for (int chan = 0; chan < kTextChannels; ++chan) {
    if (option == ClalchanOption::kAllButReserved && chan >= 125 && chan <= 127) continue;
    txtchan_slot* s = slot_of(chan);
    if (s == nullptr) continue;
    // The result is not looked at, so one failing close does not keep the remaining channels open.
    sys_close(s->fd);
    free_channel(chan);
  }
  pk.pk_code = 0;
}

void txtchmng_rewndchan(vurn_packet& pk) {
  txtchan_slot* s = nullptr;
  if (!ok_or_report(pk, txtchan_open_slot(pk.pk_chan, s))) return;
  s->position = 0;
  // A pipe cannot seek; for it only the recorded position goes back to 0.
  if (!s->pipe()) (void)::lseek(s->fd, 0, SEEK_SET);
}

void txtchmng_windchan(vurn_packet& pk) {
  txtchan_slot* s = nullptr;
  if (!ok_or_report(pk, txtchan_open_slot(pk.pk_chan, s))) return;
  if (s->pipe()) {
    // A pipe has no end to seek to, so the position reached so far is the answer.
    pk.pk_rrecno = static_cast<std::uint32_t>(s->position);
    return;
  }
  const off_t end = ::lseek(s->fd, 0, SEEK_END);
  if (end < 0) {
    err_errno(pk);
    return;
  }
  std::int64_t pos = end;
  // Block mode rounds the end up to a multiple of 1024: 1025 bytes give 2048, while 1024 stays
  // 1024. Only the recorded position is rounded; the descriptor's own offset stays at the real
  // end.
  if (s->block_mode != 0) pos = (pos + 1023) / 1024 * 1024;
  s->position = pos;
  pk.pk_rrecno = static_cast<std::uint32_t>(pos);
}

void txtchmng_eofchan(vurn_packet& pk) {
  txtchan_slot* s = nullptr;
  if (!ok_or_report(pk, writable_slot(pk.pk_chan, s))) return;
  // The length comes from the slot's position, not the descriptor's offset. After a block mode
  // wind the two can differ, and the file then grows to the rounded position.
  if (!sys_ftruncate(s->fd, s->position)) err_errno(pk);
}

void txtchmng_gettftype(vurn_packet& pk) {
  // The channel number comes in pk_opt here, not in pk_chan as in the other engines. A closed
  // channel and one out of range get the same error, unlike with txtchan_open_slot.
  const int chan = pk.pk_opt;
  const txtchan_slot* s = channel_in_range(chan) ? slot_of(chan) : nullptr;
  if (s == nullptr) {
    err_vurn(pk, VE_FILE_CLOSED);
    return;
  }
  pk.pk_code = static_cast<std::int16_t>(s->converted);
}

}  // namespace vurn
