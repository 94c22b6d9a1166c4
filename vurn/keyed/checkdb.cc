/*
 * Checks the index entries of a keyed file open on a channel, then fills the caller's buffer with
 * statistics or the first finding, or writes a report record for each finding. checkdb_engine
 * validates the request, finds the tracks in use and runs Check over them. Check reads the index
 * sectors track by track, counts entries by state and passes bad ones to finding, which either
 * stops the run or writes to the report. Failures of the host or of a report write are set in the
 * packet, so its status is looked at before any result is formatted.
 */
#include "vurn/keyed/checkdb.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "vurn/element/element_ctrl.h"
#include "vurn/element/held_file.h"
#include "vurn/engine/engine_error.h"
#include "vurn/engine/vurn_fcb.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/format/coding.h"
#include "vurn/format/element_format.h"
#include "vurn/host/sys_io.h"
#include "vurn/keyed/name_hash.h"
#include "vurn/keyed/record_cmd.h"
#include "vurn/l_vurnif.h"

namespace vurn {
namespace {

// Added to a channel number to ask for the detailed checks along with statistics: pk_chan 57 means
// channel 7, detailed.
constexpr int kDetailOffset = 50;

// Totals gathered by Check::track and printed by statistics. An entry is counted as live or as
// overflow, not both, and the byte totals add up the lengths given in the entries; no record data
// is read.
struct Counters {
  // [0] key area, [1] overflow area
  std::int64_t live[2] = {}, live_bytes[2] = {}, ovfl[2] = {}, ovfl_bytes[2] = {}, moved[2] = {}, deleted[2] = {};
  std::int64_t away = 0;
};

// The first finding of a kStatistics run; code 0 means none, which is what Check::found tests.
struct Finding {
  int code = 0;
  std::uint32_t track = 0;
  std::uint32_t entry = 0;
  std::array<std::uint8_t, kMaxKeyLength> key{};  // as stored, zero behind
};

// A decimal field, right-aligned and clamped to its width.
void put_number(std::uint8_t* out, int width, std::int64_t value) {
  std::int64_t max = 1;
  for (int i = 0; i < width; ++i) max *= 10;
  // For width 3, max is 1000: 1234 is written as 999, 7 as two spaces and a 7, and a negative
  // value as 0. The clamp keeps a large value from being cut to its leading digits.
  value = std::clamp<std::int64_t>(value, 0, max - 1);
  char text[24];
  std::snprintf(text, sizeof text, "%*lld", width, static_cast<long long>(value));
  std::memcpy(out, text, static_cast<std::size_t>(width));
}

// Covers from up to but not including to.
void set_bit7(std::uint8_t* from, std::uint8_t* to) {
  for (std::uint8_t* p = from; p < to; ++p) *p |= 0x80;
}

// Writes one report record (its own key) to the report file on `chan`, by
// key from after record `after` on, as wrkey does.
Result write_report_record(int chan, int after, std::uint8_t* rec, RecordReply& reply) {
  return write_record(Cmd::kWrkey,
                      {.chan = chan,
                       .length = kCheckdbReportSize,
                       .record = after,
                       .key = reinterpret_cast<const char*>(rec),
                       .buffer = reinterpret_cast<char*>(rec)},
                      reply);
}

// One pass over one open file. report_chan must be set before run when the option is kReport, and
// the counts are complete only after run has returned true. The packet and the channel are held by
// reference and must outlive the object.
class Check {
 public:
  Check(vurn_packet& pk, const vurn_fcb& ch, bool detailed, CheckdbOption option)
      : pk_(pk), ch_(ch), detailed_(detailed), option_(option) {
    key_len_ = ch.key_len & 31;
    e_ = key_len_ + kEntryFixedBytes;
    s_ = ch.entries_per_track;
    i_ = ch.index_sectors;
    // A negative count becomes 0 before the conversion; unsigned, it would turn into a huge number
    // and put all tracks in the key area. With 0, they all count as overflow area.
    hash_tracks_ = static_cast<std::uint32_t>(std::max<std::int16_t>(ch.hash_tracks, 0));
    data_file_ = ch.type == FcbType::kData;
  }

  // False when a host error ended it (packet set) or a finding stops kStatistics.
  bool run(std::uint32_t tracks) {
    tracks_ = tracks;
    // Sectors the track head and entries really fill, rounded up. A record that starts in one of
    // them would lie over the index (code 9).
    index_used_ = (static_cast<std::uint32_t>(s_) * e_ + kTrackHeadSize + kSectorSize - 1) / kSectorSize;
    std::vector<std::uint8_t> index(static_cast<std::size_t>(i_) * kSectorSize);
    for (std::uint32_t t = 0; t < tracks; ++t) {
      const std::int64_t got = element_pread(ch_.fd, index.data(), index.size(),
                                              static_cast<std::int64_t>(t) * kTrackSize);
      if (got < 0) {
        err_errno(pk_);
        return false;
      }
      // The buffer is reused for each track, so after a short read at the end of the file its tail
      // would still hold the previous track's entries and count them twice.
      if (static_cast<std::size_t>(got) < index.size()) std::fill(index.begin() + got, index.end(), 0);
      if (!track(t, index)) return false;
    }
    return true;
  }

  const Counters& counts() const { return c_; }
  bool found() const { return first_.code != 0; }
  const Finding& first() const { return first_; }
  int key_len() const { return key_len_; }
  int entry_len() const { return e_; }
  int entries() const { return s_; }
  int index_sectors() const { return i_; }
  std::uint32_t hash_tracks() const { return hash_tracks_; }

 private:
  // Records a finding: kStatistics keeps the first and stops, kReport writes
  // it to the report and goes on. False to stop.
  bool finding(int code, std::uint32_t t, std::uint32_t k, const std::uint8_t* key) {
    // The key is copied because the index buffer it points into is gone once run returns.
    if (option_ == CheckdbOption::kStatistics) {
      first_ = Finding{code, t, k, {}};
      if (key != nullptr)
        std::memcpy(first_.key.data(), key, static_cast<std::size_t>(std::min<int>(key_len_, kMaxKeyLength)));
      return false;
    }
    // Code 6 concerns a whole track and gets the number of the track's first entry. With 20
    // entries per track, entry 3 of track 2 is 2 * 20 + 3 = 43.
    return report(code, code == 6 ? t * static_cast<std::uint32_t>(s_) : t * static_cast<std::uint32_t>(s_) + k, t);
  }

  // Counts and checks the entries of track t; false when a finding ends the run. Codes 5, 6, 7, 9
  // and 10 are looked for only in detailed or report runs, code 8 in plain statistics too.
  bool track(std::uint32_t t, const std::vector<std::uint8_t>& index) {
    const int area = t >= hash_tracks_ ? 1 : 0;
    std::uint32_t limit = kTrackSize;
    if (data_file_) {
      // Stored low byte first: the high byte is a sector from 1 to 32, the low byte a position in
      // it. 32 is the very end of the track and needs a low byte of 0, so 0x2000 passes while
      // 0x2001 and 0x00FF are code 6.
      const std::uint16_t free_position = static_cast<std::uint16_t>(index[0] | (index[1] << 8));
      const int high = free_position >> 8;
      const bool implausible = high == 0 || high > 32 || (high == 32 && (free_position & 0xFF) != 0);
      if (implausible && (detailed_ || option_ == CheckdbOption::kReport)) {
        if (!finding(6, t, 0, nullptr)) return false;
      }
      // In a data file records must end by the free position; in a directory the limit stays the
      // whole track.
      limit = free_position;
    }
    for (int k = 0; k < s_; ++k) {
      const std::size_t at = kTrackHeadSize + static_cast<std::size_t>(k) * e_;
      // Stops when entries_per_track claims more entries than the index sectors hold, before
      // anything is read behind the buffer.
      if (at + e_ > index.size()) break;
      const std::uint8_t* e = index.data() + at;
      const std::uint8_t* key = e + kEntryFixedBytes;
      EntryState state = entry_state(e[0], e[1], e[2]);
      // State bits 00 with bit 5 set name a record at sector 32 or beyond:
      // a live entry whose position is bad (code 10), not an unknown state.
      if (state == EntryState::kInvalid && (e[0] & ~kLowBitsMask) == 0) state = EntryState::kLive;
      // The length is one byte, so 0 stands for 256.
      const std::uint32_t length = e[2] == 0 ? 256 : e[2];
      switch (state) {
        case EntryState::kEmpty:
          // Looks at the position and length bytes and at the first byte of the key; later key
          // bytes are not tested.
          if (e[1] != 0 || e[2] != 0 || (key_len_ > 0 && e[3] != 0)) {
            if (!finding(8, t, static_cast<std::uint32_t>(k), key)) return false;
          }
          break;
        case EntryState::kLive:
        case EntryState::kMarkedHome:
        case EntryState::kOverflow: {
          const bool overflow = state == EntryState::kOverflow;
          (overflow ? c_.ovfl : c_.live)[area] += 1;
          (overflow ? c_.ovfl_bytes : c_.live_bytes)[area] += length;
          // Overflow entries are left out, since the moved entry that points to one has its own
          // home track tested below.
          if (!overflow) away(t, key);
          if (detailed_ || option_ == CheckdbOption::kReport) {
            // The tests run from coarse to fine and the first that fails gives the code: sector
            // outside the track, sector inside the index, then record end beyond the limit. A
            // record at sector 4, byte 100, of length 50 ends at 4 * kSectorSize + 150.
            const std::uint32_t sector = e[0] & kLowBitsMask;
            int code = 0;
            if (sector >= kSectorsPerTrack)
              code = 10;
            else if (sector < index_used_)
              code = 9;
            else if (sector * kSectorSize + e[1] + length > limit)
              code = 7;
            if (code != 0 && !finding(code, t, static_cast<std::uint32_t>(k), key)) return false;
          }
          break;
        }
        case EntryState::kMoved: {
          c_.moved[area] += 1;
          away(t, key);
          if (detailed_ || option_ == CheckdbOption::kReport) {
            // A moved entry holds a record number in place of position and length: low bits 0,
            // e[1] = 1 and e[2] = 4 give 260.
            const std::uint32_t target = ((e[0] & kLowBitsMask) << 16) | (e[1] << 8) | e[2];
            bool bad = target >= static_cast<std::uint64_t>(s_) * tracks_;
            // This needs a further read of the file for each moved entry, so only kReport does it;
            // detailed statistics stop at the range test.
            if (!bad && option_ == CheckdbOption::kReport) bad = !points_at_overflow(target);
            if (bad && !finding(5, t, static_cast<std::uint32_t>(k), key)) return false;
          }
          break;
        }
        case EntryState::kDeleted:
        case EntryState::kReclaimed: c_.deleted[area] += 1; break;
        case EntryState::kInvalid: break;
      }
    }
    return true;
  }

  // Undoes the record numbering: with 20 entries per track, 43 is track 2, entry 3. Only the
  // entry's first byte is read, with 0 and 1 passed for the other two. A failed or empty read
  // counts as not pointing at an overflow entry and so leads to code 5.
  bool points_at_overflow(std::uint32_t target) {
    const std::uint32_t t = target / static_cast<std::uint32_t>(s_);
    const std::uint32_t k = target % static_cast<std::uint32_t>(s_);
    std::uint8_t b0 = 0;
    const std::int64_t pos = static_cast<std::int64_t>(t) * kTrackSize + kTrackHeadSize + static_cast<std::int64_t>(k) * e_;
    if (element_pread(ch_.fd, &b0, 1, pos) != 1) return false;
    return entry_state(b0, 0, 1) == EntryState::kOverflow;
  }

  // Counts a key that is stored on another track than the one its hash gives. Without hash tracks
  // or without a key there is no home track to compare with.
  void away(std::uint32_t t, const std::uint8_t* key) {
    if (hash_tracks_ == 0 || key_len_ == 0) return;
    const std::string_view k(reinterpret_cast<const char*>(key), static_cast<std::size_t>(key_len_));
    if (static_cast<std::uint32_t>(name_hash(k, key_len_, hash_tracks_)) != t) ++c_.away;
  }

  // Writes the code byte, then record and track right-aligned in ten characters each, all twenty
  // with bit 7 set. Code 5 for record 43 on track 2 thus becomes byte 5, "43" ending at byte 10
  // and "2" ending at byte 20.
  bool report(int code, std::uint32_t record, std::uint32_t t) {
    std::uint8_t rec[kCheckdbReportSize + 1] = {};
    rec[0] = static_cast<std::uint8_t>(code);
    char text[32];
    std::snprintf(text, sizeof text, "%10ld%10d", static_cast<long>(record), static_cast<int>(t));
    std::memcpy(rec + 1, text, 20);
    set_bit7(rec + 1, rec + 21);
    RecordReply reply;
    if (const Result written = write_report_record(report_chan, report_rec, rec, reply); !written.is_ok()) {
      // The write's own failure ends the check.
      report_failed = true;
      vurn::report(pk_, written);
      return false;
    }
    // The next report record is written from after this one on.
    report_rec = static_cast<int>(reply.record);
    return true;
  }

 public:
  int report_chan = 0;
  int report_rec = 0;
  bool report_failed = false;

 private:
  vurn_packet& pk_;
  const vurn_fcb& ch_;
  bool detailed_;
  CheckdbOption option_;
  int key_len_ = 0;
  int e_ = 3;
  int s_ = 0;
  int i_ = 0;
  std::uint32_t hash_tracks_ = 0;
  std::uint32_t tracks_ = 0;
  std::uint32_t index_used_ = 0;
  bool data_file_ = false;
  Counters c_;
  Finding first_;
};

// Formats the counters as 27 fields with 212 characters in all, in bytes 1 to 212 between a 0 byte
// at each end, so `out` needs 214 bytes. A changed width must be carried into the two fixed
// positions at the end.
void statistics(std::uint8_t* out, const Check& check, std::uint32_t tracks) {
  const Counters& c = check.counts();
  const std::int64_t live = c.live[0] + c.live[1], live_bytes = c.live_bytes[0] + c.live_bytes[1];
  const std::int64_t ovfl = c.ovfl[0] + c.ovfl[1], ovfl_bytes = c.ovfl_bytes[0] + c.ovfl_bytes[1];
  const std::int64_t s = check.entries();
  const std::int64_t h = check.hash_tracks();
  // Goes negative when fewer tracks are in use than there are hash tracks; put_number then prints
  // 0.
  const std::int64_t over = static_cast<std::int64_t>(tracks) - h;
  const std::int64_t room = kTrackSize - static_cast<std::int64_t>(check.index_sectors()) * kSectorSize;
  // Yields 0 when there are no records, and at most 256, the longest length an entry can give.
  auto average = [](std::int64_t bytes, std::int64_t n) { return n == 0 ? 0 : std::min<std::int64_t>(bytes / n, 256); };
  out[0] = 0;
  std::uint8_t* p = out + 1;
  // The free entries of an area are its slots less live, overflow and moved ones, so deleted
  // entries count as free: 8 hash tracks of 20 entries with 100 live, 5 overflow and 3 moved leave
  // 160 - 108 = 52. Free bytes are worked out likewise from the room behind the index sectors.
  const struct {
    int width;
    std::int64_t value;
  } fields[] = {
      {10, live_bytes + ovfl_bytes},
      {10, ovfl},
      {10, c.deleted[0] + c.deleted[1]},
      {10, live},
      {10, c.moved[0] + c.moved[1]},
      {10, live_bytes},
      {10, ovfl_bytes},
      {7, c.live[0]},
      {9, c.live_bytes[0]},
      {7, c.live[1]},
      {9, c.live_bytes[1]},
      {3, average(live_bytes, live)},
      {7, c.ovfl[0]},
      {9, c.ovfl_bytes[0]},
      {7, c.ovfl[1]},
      {9, c.ovfl_bytes[1]},
      {3, average(ovfl_bytes, ovfl)},
      {7, c.moved[0]},
      {7, c.moved[1]},
      {7, c.deleted[0]},
      {7, c.deleted[1]},
      {7, h * s - (c.live[0] + c.ovfl[0] + c.moved[0])},
      {9, room * h - (c.live_bytes[0] + c.ovfl_bytes[0])},
      {7, s * over - (c.live[1] + c.ovfl[1] + c.moved[1])},
      {9, room * over - (c.live_bytes[1] + c.ovfl_bytes[1])},
      {7, c.away},
      {5, over},
  };
  for (const auto& f : fields) {
    put_number(p, f.width, f.value);
    p += f.width;
  }
  set_bit7(out + 1, out + 213);
  out[213] = 0;
}

// Fills 52 bytes: the code, then track, index sector and record number in ten characters each,
// twenty key characters padded with spaces, and a 0. Code 6 has no entry, so its sector and record
// number are 0.
void finding_line(std::uint8_t* out, const Check& check) {
  const Finding& f = check.first();
  std::memset(out, 0, 52);
  out[0] = static_cast<std::uint8_t>(f.code);
  const bool track_only = f.code == 6;
  put_number(out + 1, 10, f.track);
  // The entry's index sector from its real byte offset in the track.
  put_number(out + 11, 10, track_only ? 0 : (kTrackHeadSize + static_cast<std::int64_t>(check.entry_len()) * f.entry) / kSectorSize);
  put_number(out + 21, 10, track_only ? 0 : static_cast<std::int64_t>(f.track) * check.entries() + f.entry);
  set_bit7(out + 1, out + 31);
  std::memset(out + 31, ' ', 20);
  // The key as stored: its bytes up to its last (bit 7 clear) or a 0.
  for (int i = 0; i < std::min(check.key_len(), 20) && f.key[static_cast<std::size_t>(i)] != 0; ++i) {
    const std::uint8_t b = f.key[static_cast<std::size_t>(i)];
    out[31 + i] = b;
    if ((b & 0x80) == 0) break;
  }
  out[51] = 0;
}

}  // namespace

void checkdb_engine(vurn_packet& pk) {
  const auto option = static_cast<CheckdbOption>(pk.pk_opt);
  if (option != CheckdbOption::kStatistics && option != CheckdbOption::kReport) {
    err_vurn(pk, VE_BAD_OPTION);
    return;
  }
  const bool detailed = option == CheckdbOption::kReport || pk.pk_chan >= kDetailOffset;
  const int chan = pk.pk_chan >= kDetailOffset ? pk.pk_chan - kDetailOffset : pk.pk_chan;
  if (chan < 0 || chan >= kFcbChannels) {
    err_vurn(pk, VE_FILE_RANGE);
    return;
  }
  const vurn_fcb& ch = vurn_work.fcb[static_cast<std::size_t>(chan)];
  if (!ch.in_use) {
    set_status(pk, CheckdbStatus::kChannelClosed);
    return;
  }
  if (ch.type != FcbType::kData && ch.type != FcbType::kDirectory) {
    err_vurn(pk, VE_NOT_PERMITTED);
    return;
  }
  if (pk.pk_buffer == nullptr) {
    errno = EFAULT;
    err_errno(pk);
    return;
  }
  auto* out = reinterpret_cast<std::uint8_t*>(pk.pk_buffer);
  Check check(pk, ch, detailed, option);
  check.report_chan = pk.pk_arg;
  // Entries cannot be located without a geometry, and points_at_overflow divides by the entries
  // per track. kStatistics gets code 13 in the first byte; kReport writes nothing.
  if ((ch.flags & kFcbBadGeometry) != 0 || ch.entries_per_track <= 0 || ch.index_sectors == 0) {
    if (option == CheckdbOption::kStatistics) out[0] = 13;
    return;
  }
  if ((ch.flags & kFcbBadFile) != 0) {
    if (option == CheckdbOption::kStatistics) {
      out[0] = 12;
    } else {
      std::uint8_t rec[kCheckdbReportSize + 1] = {};
      rec[0] = 12;
      std::snprintf(reinterpret_cast<char*>(rec + 1), 21, "%10ld%10d", 0L, 0);
      set_bit7(rec + 1, rec + 21);
      RecordReply reply;
      (void)write_report_record(pk.pk_arg, 0, rec, reply);
    }
    return;
  }
  struct stat st {};
  if (!sys_fstat(ch.fd, st)) {
    err_errno(pk);
    return;
  }
  // A last track a killed extension left unfinished holds no records yet.
  std::uint32_t tracks = 0;
  if (!ok_or_report(pk, dctrl_tracks_in_use(ch.fd, static_cast<std::uint64_t>(st.st_size), tracks))) return;
  const bool completed = check.run(tracks);
  // Covers a failed index read as well as a failed report write; the caller's buffer is left as it
  // was.
  if (pk.pk_status != 0) return;
  // The findings are in the report file already, and the buffer is not filled.
  if (option == CheckdbOption::kReport) return;
  if (!completed && check.found()) {
    finding_line(out, check);
    return;
  }
  statistics(out, check, tracks);
}

}  // namespace vurn
