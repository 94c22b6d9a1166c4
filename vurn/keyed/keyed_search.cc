#include "vurn/keyed/keyed_search.h"

#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <cstring>

#include "vurn/element/element_ctrl.h"
#include "vurn/element/first_access.h"
#include "vurn/element/held_file.h"
#include "vurn/element/index_lock.h"
#include "vurn/element/track_io.h"
#include "vurn/engine/chan_share.h"
#include "vurn/engine/engine_error.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/sys_proc.h"
#include "vurn/keyed/extend.h"
#include "vurn/keyed/name_hash.h"
#include "vurn/keyed/record_cmd.h"
#include "vurn/l_vurnif.h"

namespace vurn {
namespace {

// How long a search waits for a marked home entry to be restored or
// replaced: pauses from kFirstPauseUs doubling up to kLongestPauseUs, about
// kMarkedPatienceUs in all.
constexpr long kFirstPauseUs = 100;
constexpr long kLongestPauseUs = 20000;
constexpr long kMarkedPatienceUs = 1000000;

long g_marked_pauses = 0;

// What of a track's index a key search asks for early.
constexpr std::size_t kPrefetchedIndexBytes = 256;

enum class Step {
  kFound,
  kFailed,        // Search::failure says why
  kRetryMarked,   // met a marked entry it needs: pause, start again
  kRetryMoved,    // the followed record moved meanwhile: start again
};

bool is_reader(Cmd cmd) { return cmd == Cmd::kRdrec || cmd == Cmd::kRdkey || cmd == Cmd::kRdkeytfadir; }
bool by_number(Cmd cmd) {
  return cmd == Cmd::kRdrec || cmd == Cmd::kWrrec || cmd == Cmd::kDelete || cmd == Cmd::kWrback;
}
bool may_extend(Cmd cmd) { return cmd == Cmd::kWrrec || cmd == Cmd::kWrkey; }

// The search's failure, unless it has one already: the first one stands.
template <typename Status>
void fail_status(Search& s, Status status) {
  if (s.failure.is_ok()) s.failure = Result::status(status);
}
void fail_vurn(Search& s, int code) {
  if (s.failure.is_ok()) s.failure = Result::vurn(code);
}
// A failed step of the search: true when `result` is a success, else it
// becomes the search's failure.
bool step_ok(Search& s, const Result& result) {
  if (result.is_ok()) return true;
  s.failure = result;
  return false;
}

// Whether the buffer holds a track of the search's channel under that
// track's index lock (note 1). Asserted wherever the search reads it.
[[maybe_unused]] bool buffer_held(const Search& s) {
  const DataEngine& data = vurn_work.data;
  return data.owner == s.chan && data.index_lock.chan == s.chan && data.index_lock.track == data.track_no;
}

bool read_track(Search& s, std::uint32_t track) {
  assert(!s.library || track == 0);  // note 4
  const auto t = static_cast<std::uint16_t>(track);
  return step_ok(s, s.read_whole_tracks ? datafio_read_track(s.chan, t, s.nowait)
                                        : datafio_read_idx(s.chan, t, s.nowait));
}

std::uint8_t byte_at(std::span<const std::byte> e, std::size_t i) {
  return std::to_integer<std::uint8_t>(e[i]);
}

EntryState state_of(std::span<const std::byte> e) {
  return entry_state(byte_at(e, 0), byte_at(e, 1), byte_at(e, 2));
}

// The packet key matches the stored key of the entry (see Search::key).
// Hot: a key search compares every live entry of a track, so the last
// byte, where keys of one file differ most, is looked at first.
bool key_matches(const Search& s, std::span<const std::byte> e) {
  const std::size_t n = s.key_size;
  if (n == 0) return false;
  const std::byte* stored = e.data() + kEntryFixedBytes;
  return std::to_integer<std::uint8_t>(stored[n - 1]) == s.key[n - 1] &&
         std::memcmp(stored, s.key.data(), n - 1) == 0;
}

// The tracks of the file now, read under the shared header lock so that a
// track another process is adding is seen only once it is written; a last
// track that a killed extension left unfinished does not count.
bool refresh_tracks(Search& s) {
  const int fd = s.ch->fd;
  Result failure;
  {
    HeaderLock lock(failure, fd, false, s.ch->protected_flag != 0);
    struct stat st {};
    std::uint32_t tracks = 0;
    if (!lock.ok()) {
      // failure says why
    } else if (!sys_fstat(fd, st)) {
      failure = Result::host_now();
    } else if (const Result r = dctrl_tracks_in_use(fd, static_cast<std::uint64_t>(st.st_size), tracks);
               !r.is_ok()) {
      failure = r;
    } else {
      s.known_tracks = std::max<std::uint32_t>(s.g.hash_tracks, tracks);
    }
  }  // the header lock is given up here, its failure the latest
  return step_ok(s, failure);
}

// Whether `track` exists (see track_exists); false with or without a
// failure of the search.
bool exists(Search& s, std::uint32_t track, bool extend) {
  bool found = false;
  return step_ok(s, track_exists(s, track, extend, found)) && found;
}

// Takes the entry a search by number or by scan stopped at: a live entry
// is the record, a moved one is followed.
Step follow_pointer(Search& s, Located& out, std::uint32_t track, std::uint32_t entry);

Step take_record(Search& s, Located& out, std::uint32_t track, std::uint32_t entry) {
  const std::span<std::byte> e = buffer_entry(s, entry);
  out = Located{};
  out.track = out.home_track = static_cast<std::uint16_t>(track);
  out.entry = out.home_entry = static_cast<std::uint16_t>(entry);
  std::copy(e.begin(), e.end(), out.home_bytes.begin());
  const EntryState state = state_of(e);
  if (state == EntryState::kMoved) return follow_pointer(s, out, track, entry);
  if (state == EntryState::kLive && !entry_record_in_track(s, e)) {
    fail_vurn(s, VE_FCA_CORRUPT);
    return Step::kFailed;
  }
  return Step::kFound;
}

Step follow_pointer(Search& s, Located& out, std::uint32_t track, std::uint32_t entry) {
  DataEngine& data = vurn_work.data;
  const std::span<std::byte> home = buffer_entry(s, entry);
  const std::uint32_t pointer = decode_overflow_pointer(byte_at(home, 0), byte_at(home, 1), byte_at(home, 2));
  const RecordPosition target = record_position(pointer, s.g.entries_per_track);

  // Noted, not marked on disk: a writer changes the record through one
  // write at the end (the record lock keeps others off it meanwhile).
  OverflowHome& mark = data.overflow_home;
  mark = OverflowHome{};
  mark.chan = s.chan;
  mark.track = static_cast<std::uint16_t>(track);
  mark.entry = static_cast<std::uint16_t>(entry);
  std::copy(home.begin(), home.end(), mark.saved.begin());

  if (s.library && target.track != 0) {  // programs are not records
    fail_vurn(s, VE_OVFL_MISMATCH);
    return Step::kFailed;
  }
  if (!exists(s, target.track, false)) {
    fail_status(s, RecordStatus::kBeyondFile);
    return Step::kFailed;
  }
  if (!read_track(s, target.track)) return Step::kFailed;

  const std::span<std::byte> e = buffer_entry(s, target.entry);
  const std::span<const std::byte> home_key = entry_key(s, out.home_bytes);
  const bool belongs = state_of(e) == EntryState::kOverflow && entry_record_in_track(s, e) &&
                       std::equal(home_key.begin(), home_key.end(), e.begin() + kEntryFixedBytes);
  if (belongs) {
    out.track = static_cast<std::uint16_t>(target.track);
    out.entry = static_cast<std::uint16_t>(target.entry);
    out.followed = true;
    return Step::kFound;
  }
  std::array<std::byte, kMaxEntryLength> seen_target{};
  std::copy(e.begin(), e.end(), seen_target.begin());
  bool unchanged = false;
  if (!step_ok(s, home_unchanged(s, out, unchanged))) return Step::kFailed;
  if (!unchanged) {
    s.mismatch_seen = false;
    return Step::kRetryMoved;
  }
  // The home reads as it did, yet it may have changed and changed back
  // meanwhile (the record moved away and back, or its entries were freed
  // and taken by a record with another key and the same pointer). Only the
  // same mismatch seen twice in a row, home and target alike, is damage.
  const std::size_t n = s.g.entry_length;
  const bool seen_before = s.mismatch_seen &&
                           std::equal(out.home_bytes.begin(), out.home_bytes.begin() + n,
                                      s.mismatch_home.begin()) &&
                           std::equal(seen_target.begin(), seen_target.begin() + n,
                                      s.mismatch_target.begin());
  if (seen_before) {
    fail_vurn(s, VE_OVFL_MISMATCH);
    return Step::kFailed;
  }
  s.mismatch_seen = true;
  s.mismatch_home = out.home_bytes;
  s.mismatch_target = seen_target;
  return Step::kRetryMoved;
}

Step locate_by_number(Search& s, Located& out) {
  const std::uint32_t per_track = s.g.entries_per_track;
  const std::uint32_t r = s.record_number;
  const std::uint32_t track = r / per_track;
  if (s.library) {
    if (track != 0) {
      fail_status(s, RecordStatus::kBeyondFile);
      return Step::kFailed;
    }
  } else if (track >= s.g.hash_tracks) {
    // Behind the key area only the used part of the file counts.
    if (!refresh_tracks(s)) return Step::kFailed;
    std::uint32_t last_used = 0;
    const std::uint32_t file_tracks = s.known_tracks;
    if (file_tracks > s.g.hash_tracks) {
      if (!step_ok(s, datafio_read_idx(s.chan, static_cast<std::uint16_t>(file_tracks - 1), s.nowait)))
        return Step::kFailed;
      last_used = leading_used_entries(track_buffer(), s.g);
    }
    switch (record_number_reach(r, per_track, s.g.hash_tracks, file_tracks, last_used)) {
      case NumberReach::kInFile: break;
      case NumberReach::kBeyondFile: fail_status(s, RecordStatus::kBeyondFile); return Step::kFailed;
      case NumberReach::kTryExtension:
        if (!exists(s, track, may_extend(s.cmd))) {
          fail_status(s, RecordStatus::kBeyondFile);
          return Step::kFailed;
        }
        break;
    }
    if (track >= s.known_tracks) {
      fail_status(s, RecordStatus::kBeyondFile);
      return Step::kFailed;
    }
  }
  if (!read_track(s, track)) return Step::kFailed;
  const std::uint32_t entry = r % per_track;
  switch (buffer_entry_state(s, entry)) {
    case EntryState::kLive:
    case EntryState::kMoved: return take_record(s, out, track, entry);
    case EntryState::kMarkedHome:
      if (!s.patience_gone) return Step::kRetryMarked;
      fail_status(s, RecordStatus::kNotReadable);
      return Step::kFailed;
    case EntryState::kOverflow: fail_status(s, RecordStatus::kNotReadable); return Step::kFailed;
    case EntryState::kInvalid: fail_vurn(s, VE_FCA_CORRUPT); return Step::kFailed;
    case EntryState::kEmpty:
    case EntryState::kDeleted:
    case EntryState::kReclaimed:
      if (s.cmd == Cmd::kWrrec) {  // a new record at this number
        (void)take_record(s, out, track, entry);
        return Step::kFound;
      }
      fail_status(s, kPkNoRecord);
      return Step::kFailed;
  }
  return Step::kFailed;
}

Step locate_by_scan(Search& s, Located& out) {
  const std::uint32_t hash_tracks = s.g.hash_tracks;
  const std::uint32_t per_track = s.g.entries_per_track;
  Probe p;
  if (s.by_key) {
    const auto home = static_cast<std::uint32_t>(
        name_hash(s.name, s.g.key_length, hash_tracks));
    p = s.record_number == 0
            ? probe_from_home(home, hash_tracks)
            : probe_after_record(ProbeMode::kByKey, s.record_number, per_track, hash_tracks, home);
  } else {
    p = probe_after_record(ProbeMode::kSequential, s.record_number, per_track, hash_tracks, 0);
  }
  const bool writing = s.cmd == Cmd::kWrkey;
  // The first track's head and first entries, while its lock is taken.
  held_file_prefetch(s.ch->fd, track_offset(p.track), kPrefetchedIndexBytes);
  for (;;) {
    if (!exists(s, p.track, writing)) {
      fail_status(s, RecordStatus::kNoRoom);
      return Step::kFailed;
    }
    if (!read_track(s, p.track)) return Step::kFailed;
    assert(buffer_held(s) && index_entry_offset(per_track, s.g.entry_length) <= s.g.index_size());
    const std::span<std::byte> track = track_buffer();
    const std::size_t entry_length = s.g.entry_length;
    if (writing) {
      // Hot: a new record takes the first entry its byte 0 calls free.
      const std::byte* byte0 = track.data() + index_entry_offset(p.first_entry, s.g.entry_length);
      for (std::uint32_t k = p.first_entry; k < per_track; ++k, byte0 += entry_length) {
        if (free_by_byte0(std::to_integer<std::uint8_t>(*byte0))) {
          (void)take_record(s, out, p.track, k);
          return Step::kFound;
        }
      }
      p = next_probe_track(p);
      continue;
    }
    for (std::uint32_t k = p.first_entry; k < per_track; ++k) {
      const std::span<std::byte> e =
          track.subspan(index_entry_offset(k, static_cast<std::uint32_t>(entry_length)), entry_length);
      const std::uint8_t byte0 = byte_at(e, 0);
      // Hot: by byte 0 alone, live (0x01-0x1F) and moved (0x40-0x7F)
      // entries first.
      if ((byte0 >= 0x01 && byte0 <= 0x1F) || (byte0 >= kStateMoved && byte0 < kStateOverflow)) {
        if (!s.by_key || key_matches(s, e)) return take_record(s, out, p.track, k);
      } else if (byte0 == 0) {
        if (s.by_key) {
          fail_status(s, kPkNoRecord);
          return Step::kFailed;
        }
      } else if (byte0 == kMarkedHomeByte) {
        if (!s.patience_gone && (!s.by_key || key_matches(s, e))) return Step::kRetryMarked;
      }
    }
    p = next_probe_track(p);
  }
}

}  // namespace

// ---- Entries in the track buffer ------------------------------------------

std::span<std::byte> buffer_entry(const Search& s, std::uint32_t entry_index) {
  // Only the entries of the index sectors read, of the track locked.
  assert(buffer_held(s));
  assert(entry_index < s.g.entries_per_track &&
         index_entry_offset(entry_index, s.g.entry_length) + s.g.entry_length <= s.g.index_size());
  return track_buffer().subspan(index_entry_offset(entry_index, s.g.entry_length),
                                s.g.entry_length);
}

EntryState buffer_entry_state(const Search& s, std::uint32_t entry_index) {
  return state_of(buffer_entry(s, entry_index));
}

std::uint32_t entry_offset_in_track(std::span<const std::byte> entry) {
  return decode_record_offset(byte_at(entry, 0), byte_at(entry, 1));
}

std::uint32_t entry_record_length(std::span<const std::byte> entry) { return decode_record_length(byte_at(entry, 2)); }

bool entry_record_in_track(const Search& s, std::span<const std::byte> entry) {
  const std::uint32_t offset = entry_offset_in_track(entry);
  return offset >= s.g.data_start() && offset + entry_record_length(entry) <= kTrackSize;
}

std::span<const std::byte> entry_key(const Search& s, std::span<const std::byte> entry) {
  const std::size_t size = s.g.key_length;
  const std::span<const std::byte> field = entry.subspan(kEntryFixedBytes, size);
  for (std::size_t i = 0; i < size; ++i)
    if ((byte_at(field, i) & 0x80) == 0) return field.first(i + 1);
  return field;
}

// ---- The search -------------------------------------------------------------

Search search_begin(int chan, Cmd cmd, bool nowait, const char* key, std::uint32_t record_number) {
  Search s;
  s.name = key;
  s.chan = chan;
  s.ch = &vurn_work.fcb[chan];
  s.g = fcb_geometry(*s.ch);
  s.cmd = cmd;
  s.nowait = nowait;
  s.read_whole_tracks = is_reader(cmd);
  s.library = s.ch->type == FcbType::kLibrary;
  s.known_tracks = s.library ? 1 : s.g.hash_tracks;
  s.record_number = record_number;

  DataEngine& data = vurn_work.data;
  data.overflow_home = OverflowHome{};
  data.left_overflow = LeftOverflow{};

  const bool keyed_command = cmd == Cmd::kRdkey || cmd == Cmd::kWrkey || cmd == Cmd::kRdkeytfadir;
  if (!keyed_command || s.g.no_hash || s.g.key_length == 0 || key == nullptr || key[0] == '\0') return s;
  s.by_key = true;
  // The key as it is stored: bit 7 set on every character but the last. A
  // character that has bit 7 set already can never match a stored key.
  std::size_t n = 0;
  for (; n < s.g.key_length && key[n] != '\0'; ++n) {
    const auto c = static_cast<unsigned char>(key[n]);
    if (c & 0x80) return s;
    s.key[n] = static_cast<std::uint8_t>(c | 0x80);
  }
  s.key[n - 1] &= 0x7F;  // n >= 1: key[0] is not NUL
  s.key_size = n;
  return s;
}

Result track_exists(Search& s, std::uint32_t track, bool extend, bool& found) {
  found = false;
  if (s.library) {
    found = track == 0;
    return Result::ok();
  }
  found = track < s.known_tracks;
  if (found || track >= kMaxTracks) return Result::ok();
  if (!refresh_tracks(s)) return s.failure;
  found = track < s.known_tracks;
  if (found || !extend) return Result::ok();
  // The index lock goes first: the extension waits for the header lock.
  if (const Result released = datafio_unlock_idx(); !released.is_ok()) return released;
  bool grown = false;
  if (const Result grew = extend_auto(s.chan, s.cmd, s.known_tracks, grown); !grew.is_ok() || !grown) return grew;
  if (!refresh_tracks(s)) return s.failure;
  found = track < s.known_tracks;
  return Result::ok();
}

long gettrak_marked_pauses() { return g_marked_pauses; }

Result home_unchanged(Search& s, const Located& loc, bool& unchanged) {
  if (const Result read = datafio_read_idx(s.chan, loc.home_track, s.nowait); !read.is_ok()) return read;
  // The whole entry: a record of another key may have come to the same
  // entry with the same pointer.
  const std::span<const std::byte> now = buffer_entry(s, loc.home_entry);
  unchanged = std::equal(now.begin(), now.end(), loc.home_bytes.begin());
  return Result::ok();
}

Result gettrak_locate(Search& s, Located& out) {
  int moved_rounds = 0;
  s.failure = Result::ok();
  for (;;) {
    const Step step = by_number(s.cmd) ? locate_by_number(s, out) : locate_by_scan(s, out);
    if (step == Step::kFound) return Result::ok();
    if (step == Step::kFailed) {
      const Result flushed = datafio_flush_idx();
      if (s.failure.is_ok()) s.failure = flushed;
      return s.failure;
    }
    if (const Result released = datafio_unlock_idx(); !released.is_ok()) return released;
    if (step == Step::kRetryMarked) {
      if (s.marked_wait_us < kMarkedPatienceUs) {
        const long pause = std::min(kLongestPauseUs, kFirstPauseUs << std::min(s.marked_waits, 10));
        ++s.marked_waits;
        ++g_marked_pauses;
        s.marked_wait_us += pause;
        sys_pause_us(pause);
      } else {
        s.patience_gone = true;
      }
    } else if (++moved_rounds > kMovedRetries) {
      return Result::vurn(VE_OVFL_MISMATCH);
    }
  }
}

Result gettrak_find_free_slot(Search& s, std::uint16_t start_track, std::uint16_t& track, std::uint16_t& entry,
                              bool& found) {
  found = false;
  const std::uint32_t per_track = s.g.entries_per_track;
  Probe p = probe_for_room(start_track, vurn_work.data.track_no, s.g.hash_tracks);
  for (;;) {
    p = next_probe_track(p);
    // Entries whose number a moved entry cannot hold are no room. In the
    // overflow area numbers only grow, so nothing behind them fits either.
    if (!fits_overflow_pointer(record_number_of(p.track, first_scan_entry(p.track), per_track))) {
      if (p.at_end) return Result::ok();
      continue;
    }
    bool there = false;
    if (const Result r = track_exists(s, p.track, may_extend(s.cmd), there); !r.is_ok() || !there) return r;
    assert(!s.library || p.track == 0);  // note 4
    if (const Result r = datafio_read_idx(s.chan, static_cast<std::uint16_t>(p.track), s.nowait); !r.is_ok())
      return r;
    assert(buffer_held(s) && index_entry_offset(per_track, s.g.entry_length) <= s.g.index_size());
    const std::byte* const index = track_buffer().data();
    // Entries below `fitting` have numbers a moved entry can hold (the
    // first one's does, checked above).
    const std::uint32_t fitting =
        std::min(per_track, kMaxOverflowPointer - record_number_of(p.track, 0, per_track) + 1);
    const std::byte* byte0 = index + index_entry_offset(first_scan_entry(p.track), s.g.entry_length);
    for (std::uint32_t k = first_scan_entry(p.track); k < fitting; ++k, byte0 += s.g.entry_length) {
      if (!free_by_byte0(std::to_integer<std::uint8_t>(*byte0))) continue;
      // A fixed-length record that moves never takes a slot across the page
      // boundary, where it could not be rewritten in place.
      const std::uint32_t slot = s.g.data_start() + s.g.record_length * k;
      if (s.g.fixed_records() && !within_one_page(slot, slot + s.g.record_length)) continue;
      track = static_cast<std::uint16_t>(p.track);
      entry = static_cast<std::uint16_t>(k);
      found = true;
      return Result::ok();
    }
    if (fitting < per_track && p.at_end) return Result::ok();
  }
}

}  // namespace vurn
