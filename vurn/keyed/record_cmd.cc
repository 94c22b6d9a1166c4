#include "vurn/keyed/record_cmd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vurn/chan/protect.h"
#include "vurn/element/first_access.h"
#include "vurn/element/held_file.h"
#include "vurn/element/index_lock.h"
#include "vurn/element/track_io.h"
#include "vurn/engine/chan_share.h"
#include "vurn/engine/engine_error.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/sys_lock.h"
#include "vurn/keyed/keyed_search.h"
#include "vurn/keyed/name_hash.h"
#include "vurn/keyed/record_place.h"
#include "vurn/l_vurnif.h"

namespace vurn {
namespace {

DirectoryReader g_directory_reader = nullptr;

bool directory_channel(FcbType type) {
  return type == FcbType::kTfaDir || type == FcbType::kDeviceDir || type == FcbType::kVolumeDir;
}

// The checks every record command makes of its channel number.
Result check_channel(int chan) {
  vurn_fcb* ch = nullptr;
  if (const Result r = fcb_of(chan, ch); !r.is_ok()) return r;
  return ch->in_use ? Result::ok() : Result::vurn(VE_FILE_CLOSED);
}

Result check_buffer(const char* buffer) {
  if (buffer != nullptr) return Result::ok();
  errno = EFAULT;
  return Result::host_now();
}

// The checks of a channel before a record command searches it: open, no
// directory channel, the file validated.
Result check_keyed_channel(int chan) {
  if (const Result r = check_channel(chan); !r.is_ok()) return r;
  if (directory_channel(vurn_work.fcb[chan].type)) return Result::vurn(VE_NOT_PERMITTED);
  return datafio_validate_file(chan);
}

// A record command ends by flushing the track buffer: its failure is the
// command's only when the command has none of its own.
Result flushed(const Result& failure) {
  const Result flush = datafio_flush_idx();
  return failure.is_ok() ? flush : failure;
}

EntryState state_of(std::span<const std::byte> e) {
  return entry_state(std::to_integer<std::uint8_t>(e[0]), std::to_integer<std::uint8_t>(e[1]),
                     std::to_integer<std::uint8_t>(e[2]));
}

// The record this process holds locked is the one at (chan, home).
bool is_locked_record(int chan, const Located& loc) {
  const rec_lock_ctx& rec = vurn_work.rec_lock;
  return rec.held() && rec.chan == chan && rec.home_track == loc.home_track &&
         rec.home_entry == loc.home_entry;
}

// Puts a packet key into an entry's key field as it is stored: cut to the
// key length, bit 7 set on every byte but the last; an empty key is one 0
// byte; the rest of the field 0.
void store_key(std::span<std::byte> e, const char* key, std::size_t key_size) {
  const std::span<std::byte> field = e.subspan(kEntryFixedBytes, key_size);
  std::size_t n = 0;
  for (; key != nullptr && n < key_size && key[n] != '\0'; ++n)
    field[n] = static_cast<std::byte>(static_cast<unsigned char>(key[n]) | 0x80);
  std::fill(field.begin() + static_cast<std::ptrdiff_t>(n), field.end(), std::byte{0});
  if (n > 0) field[n - 1] &= std::byte{0x7F};
}

void set_entry_place(std::span<std::byte> e, std::uint8_t state, std::uint32_t offset,
                     std::uint32_t length) {
  e[0] = static_cast<std::byte>(state | ((offset / kSectorSize) & kSectorMask));
  e[1] = static_cast<std::byte>(offset % kSectorSize);
  e[2] = static_cast<std::byte>(length & 0xFF);
}

void mark_deleted(std::span<std::byte> e) {
  e[0] = static_cast<std::byte>(kStateDeleted | (std::to_integer<std::uint8_t>(e[0]) & kLowBitsMask));
  // Its old space lies idle until compaction takes it back.
  track_buffer()[kThKeyByte] |= std::byte{kGapFlag};
}

// The key of a stored entry as a NUL-terminated string.
void key_to_text(std::span<const std::byte> e, std::size_t key_size, char* out) {
  std::size_t i = 0;
  for (; i < key_size; ++i) {
    const auto c = std::to_integer<std::uint8_t>(e[kEntryFixedBytes + i]);
    out[i] = static_cast<char>(c & 0x7F);
    if ((c & 0x80) == 0) {
      if ((c & 0x7F) != 0) ++i;
      break;
    }
  }
  out[i] = '\0';
}

// What the release reports does not change the command's outcome.
void release_record_lock() { (void)unlock_record(); }

// ---- Reading ------------------------------------------------------------------

enum class LockTaken { kTaken, kWaited, kFailed };

// Releases the index lock; a failure becomes the command's unless it has
// failed already. False when the release failed.
bool unlock_index(Result& failure) {
  const Result released = datafio_unlock_idx();
  if (failure.is_ok()) failure = released;
  return released.is_ok();
}

// Takes the record lock on [position, position + length): a non-waiting
// exclusive lock turned shared. A record locked by another process is
// status 3 with NOWAIT; otherwise the index lock goes, the lock is waited
// for and let go at once, and the caller searches again.
LockTaken take_record_lock(Result& failure, const vurn_fcb& ch, std::int64_t position, std::uint32_t length,
                           bool nowait) {
  const int fd = ch.fd;
  // A held file's tracks are the holder's alone: nobody else locks there.
  if (held_file_covers(fd, position, length)) return LockTaken::kTaken;
  if (sys_lock_try(fd, LockKind::kWrite, position, length)) {
    // Others may read the record, not lock it. Under protection the bytes
    // belong to the protection lock.
    if (ch.protected_flag || sys_lock_try(fd, LockKind::kRead, position, length)) return LockTaken::kTaken;
    failure = Result::host_now();
    (void)sys_lock_try(fd, LockKind::kUnlock, position, length);
    return LockTaken::kFailed;
  }
  if (errno != EAGAIN && errno != EACCES) {
    failure = Result::host_now();
    return LockTaken::kFailed;
  }
  if (nowait) {
    failure = Result::status(RecordStatus::kRecordBusy);
    return LockTaken::kFailed;
  }
  if (!unlock_index(failure)) return LockTaken::kFailed;
  if (!sys_lock_wait(fd, LockKind::kWrite, position, length) ||
      !sys_lock_try(fd, LockKind::kUnlock, position, length)) {
    failure = Result::host_now();
    return LockTaken::kFailed;
  }
  return LockTaken::kWaited;
}

void drop_record_lock(const vurn_fcb& ch, std::int64_t position, std::uint32_t length) {
  if (!ch.protected_flag) (void)sys_lock_try(ch.fd, LockKind::kUnlock, position, length);
}

// ---- Writing ------------------------------------------------------------------
//
// A process killed between any two host writes of a command leaves every
// record with its old or its new contents. One write inside one memory page
// is the unit a kill cannot split (a longer write can be cut between pages,
// sys_io.h), so a change that needs several writes puts the new data where
// no entry points yet and switches to it with one such write last:
//  - new data behind the track's free position or in a free entry's place,
//    then the index that points there (and moves the free position);
//  - data of the same length over the record: one write, when the record
//    lies within one page of its track (a fixed-length record whose slot
//    does not moves to another track's slot that does);
//  - a shorter record over its own place: index and data in one write, when
//    the record ends in the track's first page;
//  - any other rewrite goes to a new place like a longer one;
//  - an index that runs over the page boundary is written a page at a time,
//    the page that switches the entry last (track_io.h);
//  - a record that moves: its data, then the new overflow entry (nothing
//    points at it yet), then the home entry's pointer (the switch), then the
//    deletion of an overflow entry it left. A kill between these writes can
//    leave an overflow entry that no home points at: room lost, no record.
// The entry a record leaves is never marked on disk, so no kill leaves a
// mark that others would wait for.

enum class Outcome { kDone, kFailed, kAgain };

// Gives back the overflow entry a move filled when its home could not take
// the pointer after all. Nothing points at it, so nobody else changes it but
// a compaction of its track, which may move its data. Failures leave the
// entry to the file's room.
void abandon_overflow(Search& s, const Placement& place) {
  if (!datafio_read_idx(s.chan, place.track, false).is_ok()) return;
  const std::span<std::byte> e = buffer_entry(s, place.entry);
  if (state_of(e) != EntryState::kOverflow) return;
  mark_deleted(e);
  (void)datafio_write_idx();
}

// A failed step of a record command: its result becomes the command's
// failure. True when it failed.
bool step_failed(Result& failure, const Result& step) {
  if (step.is_ok()) return false;
  failure = step;
  return true;
}

Outcome write_located(const RecordRequest& rq, Search& s, const Located& loc, Result& failure,
                      RecordReply& reply) {
  DataEngine& data = vurn_work.data;
  const EntryState home_state = state_of(loc.home_bytes);
  const bool home_held_record = home_state == EntryState::kLive || home_state == EntryState::kMoved;
  if (home_held_record && !is_locked_record(s.chan, loc)) {
    failure = Result::vurn(VE_UNLOCKED_WRITE);
    return Outcome::kFailed;
  }
  const std::uint32_t length = s.g.fixed_records() ? s.g.record_length
                               : rq.length == 0    ? kMaxRecordLength
                                                   : static_cast<std::uint32_t>(rq.length);
  Placement place{loc.track, loc.entry, 0};
  if (step_failed(failure, datafio_locate_record(s, place, length))) return Outcome::kFailed;

  const bool data_is_home = place.track == loc.home_track && place.entry == loc.home_entry;
  const bool same_overflow = loc.followed && place.track == loc.track && place.entry == loc.entry;
  const std::size_t key_size = s.g.key_length;
  const std::span<std::byte> e = buffer_entry(s, place.entry);
  if (entry_is_free(state_of(e))) {
    if (data_is_home || !home_held_record)
      store_key(e, rq.key, key_size);
    else
      std::copy_n(loc.home_bytes.begin() + kEntryFixedBytes, key_size, e.begin() + kEntryFixedBytes);
  }
  set_entry_place(e, data_is_home ? kStateInTrack : kStateOverflow, place.offset, length);
  if (place.shortens_in_place) {
    if (step_failed(failure, datafio_write_idx_and_data(place.offset, rq.buffer, length))) return Outcome::kFailed;
  } else {
    const std::int64_t position = track_offset(place.track) + place.offset;
    if (!element_pwrite(s.ch->fd, rq.buffer, length, position)) {
      failure = Result::host_now();  // the index stays as it was
      return Outcome::kFailed;
    }
    if (step_failed(failure, datafio_write_idx())) return Outcome::kFailed;
  }

  // The data is written: the steps that finish the chain wait for their
  // locks, so that the switch is not given up for a busy index.
  if (!data_is_home && !same_overflow) {
    const std::uint32_t pointer =
        record_number_of(place.track, place.entry, s.g.entries_per_track);
    if (step_failed(failure, datafio_read_idx(s.chan, loc.home_track, false))) return Outcome::kFailed;
    const std::span<std::byte> home = buffer_entry(s, loc.home_entry);
    const EntryState now = state_of(home);
    // A record held by this process's lock keeps its home; a new record's
    // free entry may have been taken by another writer meanwhile.
    if (home_held_record ? now != home_state : !entry_is_free(now)) {
      abandon_overflow(s, place);
      if (!home_held_record && s.cmd == Cmd::kWrkey) return Outcome::kAgain;
      failure = Result::vurn(home_held_record ? VE_OVFL_MISMATCH : VE_UNLOCKED_WRITE);
      return Outcome::kFailed;
    }
    // The record's old place in the home track lies idle from now on.
    if (now == EntryState::kLive) track_buffer()[kThKeyByte] |= std::byte{kGapFlag};
    const MovedEntryHead moved = encode_overflow_pointer(pointer);
    home[0] = static_cast<std::byte>(moved.byte0);
    home[1] = static_cast<std::byte>(moved.byte1);
    home[2] = static_cast<std::byte>(moved.byte2);
    if (!home_held_record) store_key(home, rq.key, key_size);
    if (step_failed(failure, datafio_write_idx())) return Outcome::kFailed;
  }
  const LeftOverflow left = data.left_overflow;
  if (left.track != kNoTrack) {
    if (step_failed(failure, datafio_read_idx(s.chan, left.track, false))) return Outcome::kFailed;
    mark_deleted(buffer_entry(s, left.entry));
    if (step_failed(failure, datafio_write_idx())) return Outcome::kFailed;
    data.left_overflow = LeftOverflow{};
  }
  if (is_locked_record(s.chan, loc)) release_record_lock();
  reply.found = true;
  reply.record = record_number_of(loc.home_track, loc.home_entry, s.g.entries_per_track);
  return Outcome::kDone;
}

// Deletes the located record. In its own track one write does it; a moved
// record's home goes first (nobody follows a pointer to a deleted entry),
// then its overflow entry.
Outcome delete_located(Search& s, const Located& loc, Result& failure) {
  const int chan = s.chan;
  const std::span<const std::byte> e = buffer_entry(s, loc.entry);
  const std::int64_t position = track_offset(loc.track) + entry_offset_in_track(e);
  const std::uint32_t length = entry_record_length(e);
  // Under the index lock of the entry that changes: a locker takes the
  // record's lock under it too, or checks the home under it afterwards.
  auto locked_by_other = [&] {
    if (held_file_covers(s.ch->fd, position, length)) return false;
    LockHolder holder;
    if (!sys_lock_query(s.ch->fd, LockKind::kWrite, position, length, holder)) {
      failure = Result::host_now();
      return true;
    }
    if (holder.found) failure = Result::status(RecordStatus::kRecordBusy);
    return holder.found;
  };
  if (loc.followed) {
    if (step_failed(failure, datafio_read_idx(chan, loc.home_track, false))) return Outcome::kFailed;
    const std::span<std::byte> home = buffer_entry(s, loc.home_entry);
    if (!std::equal(home.begin(), home.end(), loc.home_bytes.begin()))
      return Outcome::kAgain;  // the record moved meanwhile
    if (locked_by_other()) return Outcome::kFailed;
    home[0] = home[1] = home[2] = std::byte{kReclaimedByte};
    if (step_failed(failure, datafio_write_idx())) return Outcome::kFailed;
    if (step_failed(failure, datafio_read_idx(chan, loc.track, false))) return Outcome::kFailed;
  } else if (locked_by_other()) {
    return Outcome::kFailed;
  }
  mark_deleted(buffer_entry(s, loc.entry));
  if (step_failed(failure, datafio_write_idx())) return Outcome::kFailed;
  if (is_locked_record(chan, loc)) release_record_lock();
  return Outcome::kDone;
}

}  // namespace

DirectoryReader set_directory_reader(DirectoryReader reader) {
  const DirectoryReader previous = g_directory_reader;
  g_directory_reader = reader;
  return previous;
}

Result read_record(Cmd cmd, const RecordRequest& rq, RecordReply& reply) {
  const int chan = rq.chan;
  if (const Result r = check_keyed_channel(chan); !r.is_ok()) return r;
  if (const Result r = check_buffer(rq.buffer); !r.is_ok()) return r;
  const vurn_fcb& ch = vurn_work.fcb[chan];
  Search s = search_begin(chan, cmd, rq.nowait, rq.key, static_cast<std::uint32_t>(rq.record));
  Result failure;
  int moved_rounds = 0;
  for (;;) {
    Located loc;
    if (const Result r = gettrak_locate(s, loc); !r.is_ok()) return r;
    const std::span<const std::byte> e = buffer_entry(s, loc.entry);
    const std::uint32_t offset = entry_offset_in_track(e);
    const std::uint32_t length = entry_record_length(e);
    const std::int64_t position = track_offset(loc.track) + offset;
    bool locked_now = false;
    if (rq.lock) {
      if (vurn_work.rec_lock.held()) {
        failure = Result::vurn(VE_SECOND_LOCK);
        break;
      }
      const LockTaken taken = take_record_lock(failure, ch, position, length, rq.nowait);
      if (taken == LockTaken::kFailed) break;
      if (taken == LockTaken::kWaited) continue;
      locked_now = true;
    }
    std::memcpy(rq.buffer, track_buffer().data() + (offset - s.g.index_base), length);
    if (loc.followed) {
      // The data came from where the home pointed when it was read: only
      // when the home still points there is it this record's.
      bool unchanged = false;
      const Result checked = home_unchanged(s, loc, unchanged);
      if (!checked.is_ok() || !unchanged) {
        if (locked_now) drop_record_lock(ch, position, length);
        if (!checked.is_ok()) {
          failure = checked;
          break;
        }
        if (++moved_rounds > kMovedRetries) {
          failure = Result::vurn(VE_OVFL_MISMATCH);
          break;
        }
        if (!unlock_index(failure)) break;
        continue;
      }
    }
    if (locked_now) {
      rec_lock_ctx& rec = vurn_work.rec_lock;
      rec.chan = static_cast<std::uint16_t>(chan);
      rec.position = static_cast<std::uint32_t>(position);
      rec.length = length;
      rec.home_track = loc.home_track;
      rec.home_entry = loc.home_entry;
      rec.fd = ch.fd;
    }
    reply.found = true;
    reply.length = static_cast<std::int16_t>(length);
    reply.key_length = ch.key_len;
    if (ch.key_len > 0) key_to_text(loc.home_bytes, std::min<std::size_t>(ch.key_len, kMaxKeyLength), reply.key);
    reply.record = record_number_of(loc.home_track, loc.home_entry, s.g.entries_per_track);
    break;
  }
  return flushed(failure);
}

Result write_record(Cmd cmd, const RecordRequest& rq, RecordReply& reply) {
  vurn_work.data.overflow_home.restore_pending = false;
  const int chan = rq.chan;
  if (const Result r = check_channel(chan); !r.is_ok()) return r;
  if (directory_channel(vurn_work.fcb[chan].type)) return Result::vurn(VE_NOT_PERMITTED);
  if (rq.length < 0 || rq.length > static_cast<std::int32_t>(kMaxRecordLength)) return Result::vurn(VE_BAD_RECORD_LEN);
  if (const Result r = datafio_validate_file(chan); !r.is_ok()) return r;
  if (const Result r = check_buffer(rq.buffer); !r.is_ok()) return r;
  Result failure;
  for (int round = 0;; ++round) {
    Search s = search_begin(chan, cmd, rq.nowait, rq.key, static_cast<std::uint32_t>(rq.record));
    Located loc;
    if (const Result r = gettrak_locate(s, loc); !r.is_ok()) return r;
    if (write_located(rq, s, loc, failure, reply) != Outcome::kAgain) break;
    if (round == kMovedRetries) {
      failure = Result::vurn(VE_OVFL_MISMATCH);
      break;
    }
  }
  return flushed(failure);
}

Result delete_record(const RecordRequest& rq) {
  const int chan = rq.chan;
  if (const Result r = check_keyed_channel(chan); !r.is_ok()) return r;
  Result failure;
  for (int round = 0;; ++round) {
    Search s = search_begin(chan, Cmd::kDelete, rq.nowait, rq.key, static_cast<std::uint32_t>(rq.record));
    Located loc;
    if (const Result r = gettrak_locate(s, loc); !r.is_ok()) return r;
    if (delete_located(s, loc, failure) != Outcome::kAgain) break;
    if (round == kMovedRetries) {
      failure = Result::vurn(VE_OVFL_MISMATCH);
      break;
    }
  }
  return flushed(failure);
}

namespace {

RecordRequest request_of(const vurn_packet& pk) {
  return {.chan = pk.pk_chan,
          .nowait = pk.pk_opt != 0,
          .lock = pk.pk_arg != 0,
          .length = pk.pk_arg,
          .record = pk.pk_recno,
          .key = pk.pk_name,
          .buffer = pk.pk_buffer};
}

void read_engine(vurn_packet& pk, Cmd cmd) {
  vurn_fcb* ch = nullptr;
  if (g_directory_reader != nullptr && fcb_of(pk.pk_chan, ch).is_ok() && ch->in_use && directory_channel(ch->type)) {
    g_directory_reader(pk);
    return;
  }
  RecordReply reply;
  const Result read = read_record(cmd, request_of(pk), reply);
  if (reply.found) {
    pk.pk_code2 = reply.length;
    pk.pk_keylen = reply.key_length;
    std::memcpy(pk.pk_rname, reply.key, sizeof pk.pk_rname);
    pk.pk_rrecno = reply.record;
  }
  report(pk, read);
}

void write_engine(vurn_packet& pk, Cmd cmd) {
  RecordReply reply;
  const Result written = write_record(cmd, request_of(pk), reply);
  if (reply.found) pk.pk_rrecno = reply.record;
  report(pk, written);
}

// wrback: the record this process holds locked, written over in place.
Result rewrite_locked_record(char* buffer) {
  const rec_lock_ctx rec = vurn_work.rec_lock;
  if (!rec.held()) return Result::status(RecordStatus::kNoLockHeld);
  const int chan = rec.chan;
  if (const Result r = check_keyed_channel(chan); !r.is_ok()) return r;
  if (const Result r = check_buffer(buffer); !r.is_ok()) return r;
  // The record is this process's: its home is not marked, and a busy index
  // is waited for rather than failing the holder's rewrite.
  Search s = search_begin(chan, Cmd::kWrback, false, nullptr, 0);
  s.record_number = record_number_of(rec.home_track, rec.home_entry, s.g.entries_per_track);
  Located loc;
  if (const Result r = gettrak_locate(s, loc); !r.is_ok()) return r;
  const std::span<const std::byte> e = buffer_entry(s, loc.entry);
  const std::uint32_t offset = entry_offset_in_track(e);
  if (offset + rec.length <= kTrackSize && !within_one_page(offset, offset + rec.length)) {
    // Over the page boundary one write could be cut halfway: the record is
    // written as wrrec would write it, to a new place and switched there.
    if (const Result r = datafio_flush_idx(); !r.is_ok()) return r;
    RecordReply reply;
    return write_record(Cmd::kWrrec,
                        {.chan = chan,
                         .length = static_cast<std::int32_t>(rec.length),
                         .record = static_cast<std::int32_t>(s.record_number),
                         .buffer = buffer},
                        reply);
  }
  Result failure;
  if (offset + rec.length > kTrackSize)
    failure = Result::vurn(VE_FCA_CORRUPT);
  else if (!element_pwrite(vurn_work.fcb[chan].fd, buffer, rec.length, track_offset(loc.track) + offset))
    failure = Result::host_now();
  release_record_lock();
  return flushed(failure);
}

}  // namespace

void recmng_rdrec(vurn_packet& pk) { read_engine(pk, Cmd::kRdrec); }
void recmng_rdkey(vurn_packet& pk) { read_engine(pk, Cmd::kRdkey); }
// On any other channel than a TFA directory it reads as rdkey does.
void recmng_rdkeytfadir(vurn_packet& pk) { read_engine(pk, Cmd::kRdkeytfadir); }
void recmng_wrrec(vurn_packet& pk) { write_engine(pk, Cmd::kWrrec); }
void recmng_wrkey(vurn_packet& pk) { write_engine(pk, Cmd::kWrkey); }
void recmng_delete(vurn_packet& pk) { report(pk, delete_record(request_of(pk))); }
void recmng_wrback(vurn_packet& pk) { report(pk, rewrite_locked_record(pk.pk_buffer)); }

}  // namespace vurn
