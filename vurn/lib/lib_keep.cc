#include "vurn/lib/lib_keep.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "vurn/chan/protect.h"
#include "vurn/element/lock_region.h"
#include "vurn/engine/chan_share.h"
#include "vurn/engine/engine_error.h"
#include "vurn/engine/vurn_fcb.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/host/sys_fs.h"
#include "vurn/host/sys_io.h"
#include "vurn/keyed/record_cmd.h"
#include "vurn/keyed/sector_cmd.h"
#include "vurn/l_vurnif.h"
#include "vurn/lib/lib_compact.h"
#include "vurn/lib/lib_header.h"
#include "vurn/lib/lib_inplace.h"
#include "vurn/lib/lib_open.h"

namespace vurn {
namespace {

constexpr std::uint32_t kMaxProgramSectors = 255;  // one size byte
constexpr int kIndexRecordLength = 3;              // {program, 0, 0}
constexpr std::uint32_t kMaxIndexRecords = 0x10000;

// A failed step (a sector or record command's work) becomes keepobj's
// failure: a condition is status 1, a negative status comes back with its
// codes.
bool take_result(vurn_packet& pk, const Result& step) {
  if (step.is_ok()) return true;
  if (step.kind() == ResultKind::kStatus)
    set_status(pk, KeepobjStatus::kStepRefused);
  else
    report(pk, step);
  return false;
}

// The sectors [first_sector, first_sector + count) of the library on `chan`,
// read or written as the sector commands do.
Result transfer(SectorOption option, int chan, std::uint32_t first_sector, std::uint32_t count, void* buffer) {
  return transfer_sectors({.chan = chan,
                           .option = option,
                           .track = first_sector / kSectorsPerTrack,
                           .sector = static_cast<std::uint16_t>(first_sector % kSectorsPerTrack),
                           .count = static_cast<std::uint16_t>(count),
                           .buffer = static_cast<char*>(buffer)});
}

// Puts the copies of the control area in the header as the header check
// wants them (a rename killed between its writes leaves the names apart):
// the store's header write takes them along.
bool mend_copies(vurn_packet& pk, int fd, LibraryHeader& header) {
  library_info info = library_info::decode(std::as_const(header).bytes().subspan<kLibInfo, kLibInfoSize>());
  bool matches = false;
  if (!take_result(pk, libhdr_check(info, fd, matches))) return false;
  if (!matches) info.encode(header.bytes().subspan<kLibInfo, kLibInfoSize>());
  return true;
}

// Reads the four header sectors (`option`: with the sector lock or not)
// and mends their copies of the control area.
bool read_header(vurn_packet& pk, int chan, SectorOption option, LibraryHeader& header) {
  return take_result(pk, transfer(option, chan, 0, kLibHeaderSectors, header.bytes().data())) &&
         mend_copies(pk, vurn_work.fcb[chan].fd, header);
}

// The sector lock keepobj holds on the header sectors from its first read
// to its end, across every header write (none of which gives it up), so no
// other store reads a header this one is still changing. Under protection
// there is no such lock.
class HeaderSectors {
 public:
  explicit HeaderSectors(const vurn_fcb& ch) : fd_(ch.fd), locked_(ch.protected_flag == 0) {}
  ~HeaderSectors() {
    if (locked_) (void)sector_unlock(fd_, sector_lock_range(0, 0, kLibHeaderSectors));
  }
  HeaderSectors(const HeaderSectors&) = delete;
  HeaderSectors& operator=(const HeaderSectors&) = delete;

 private:
  int fd_;
  bool locked_;
};

// The header as it is in `header`, in one write of 1024 bytes inside the
// file's first page: the switch of every store.
bool write_header(vurn_packet& pk, int fd, const LibraryHeader& header) {
  return take_result(pk, libhdr_write_field(fd, header, 0, kLibHeaderSize));
}

// A record of the program-name index: its number and key.
struct IndexRecord {
  std::int32_t number = 0;
  std::string key;
};

// The index records of program `prog`, reading the records in order (a
// library channel's keyed read without a key walks the index) with lock
// and without waiting (a record another process holds fails the store),
// and giving each lock up again.
bool index_records_of(vurn_packet& pk, int chan, int prog, std::vector<IndexRecord>& out) {
  out.clear();
  std::array<char, kMaxRecordLength> record{};
  std::int32_t after = 0;
  for (std::uint32_t n = 0; n < kMaxIndexRecords; ++n) {
    RecordReply reply;
    const Result read = read_record(
        Cmd::kRdkey,
        {.chan = chan, .nowait = true, .lock = true, .record = after, .key = "", .buffer = record.data()}, reply);
    if (read.is(RecordStatus::kNoRoom)) return true;  // behind the last record
    if (!take_result(pk, read)) return false;
    after = static_cast<std::int32_t>(reply.record);
    if (static_cast<std::uint8_t>(record[0]) == prog) out.push_back({after, reply.key});
    if (!take_result(pk, unlock_record())) return false;
  }
  return true;
}

// Whether a stored key is the index's form of program name `name`.
bool same_key(const std::string& key, const char* name) {
  return key == std::string(name, strnlen(name, kMaxKeyLength));
}

// The index after a store: a record of `prog` under `name` (written first,
// when there is none), then no other record of `prog` (a kill in between
// leaves both names; the next store of the program removes the extra one).
bool name_program(vurn_packet& pk, int chan, int prog, const char* name, const std::vector<IndexRecord>& had) {
  const bool named = std::any_of(had.begin(), had.end(), [&](const IndexRecord& r) { return same_key(r.key, name); });
  if (!named) {
    std::array<char, kMaxRecordLength> record{};
    record[0] = static_cast<char>(prog);
    RecordReply reply;
    if (!take_result(pk, write_record(Cmd::kWrkey,
                                      {.chan = chan, .length = kIndexRecordLength, .key = name, .buffer = record.data()},
                                      reply)))
      return false;
  }
  for (const IndexRecord& r : had)
    if (!same_key(r.key, name) && !take_result(pk, delete_record({.chan = chan, .record = r.number}))) return false;
  return true;
}

// Where the code goes.
enum class Placement { kInPlace, kRelocate, kNew };

// The object file, checked against the request. Its code starts at byte
// `code_at`.
struct ObjectFile {
  UniqueFd fd;
  std::int64_t code_at = 0;
};

bool open_object(vurn_packet& pk, std::uint32_t count, bool assembler, std::uint32_t object_start,
                 ObjectFile& out) {
  if (pk.pk_buffer == nullptr) {
    errno = EFAULT;
    err_errno(pk);
    return false;
  }
  // A pipe named as the object file would hold the store up for ever.
  // Outside the data tree: the object file the caller names.
  out.fd = UniqueFd(sys_open_regular(pk.pk_buffer));
  struct stat st {};
  if (!out.fd.valid() || !sys_fstat(out.fd.get(), st)) {
    err_errno(pk);
    return false;
  }
  const auto size = static_cast<std::int64_t>(st.st_size);
  const auto sectors = static_cast<std::int64_t>(count) * kSectorSize;
  const bool fits = assembler ? size >= static_cast<std::int64_t>(object_start) * kSectorSize + sectors
                              : size == sectors + kObjectHeaderSize;
  if (!fits) {
    set_status(pk, KeepobjStatus::kObjectSizeMismatch);
    return false;
  }
  out.code_at = assembler ? static_cast<std::int64_t>(object_start) * kSectorSize : kObjectHeaderSize;
  return true;
}

// Copies the object's sectors to the library from sector `to` on, one
// sector at a time.
bool copy_code(vurn_packet& pk, int chan, const ObjectFile& object, std::uint32_t to, std::uint32_t count) {
  std::array<std::byte, kSectorSize> sector;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::int64_t got = sys_pread_full(object.fd.get(), sector.data(), sector.size(),
                                            object.code_at + static_cast<std::int64_t>(i) * kSectorSize);
    if (got >= 0 && static_cast<std::size_t>(got) < sector.size()) errno = EIO;  // cut meanwhile
    if (got < 0 || static_cast<std::size_t>(got) < sector.size()) {
      err_errno(pk);
      return false;
    }
    if (!take_result(pk, transfer(SectorOption::kWriteUnlock, chan, to + i, 1, sector.data()))) return false;
  }
  return true;
}

// Copies `count` of the library's sectors from `from` to `to` (ranges apart)
// in pieces of at most a track.
bool copy_sectors(vurn_packet& pk, int chan, std::uint32_t from, std::uint32_t to, std::uint32_t count) {
  std::array<std::byte, kTrackSize> piece;
  while (count > 0) {
    const std::uint32_t n = std::min(count, kSectorsPerTrack);
    if (!take_result(pk, transfer(SectorOption::kRead, chan, from, n, piece.data())) ||
        !take_result(pk, transfer(SectorOption::kWriteUnlock, chan, to, n, piece.data())))
      return false;
    from += n;
    to += n;
    count -= n;
  }
  return true;
}

// Where the programs end once the library is compacted: compaction keeps
// every program, so it packs their sizes behind the header (and index).
std::uint32_t compacted_end(const LibraryHeader& header) {
  std::uint32_t end = header.first_program_sector();
  for (int prog = 0; prog < kProgramsPerLibrary; ++prog)
    if (header.entry(prog) != 0) end += header.size(prog);
  return end;
}

std::uint32_t capacity_of(const LibraryHeader& header) {
  return std::min<std::uint32_t>(static_cast<std::uint32_t>(header.tracks()) * kSectorsPerTrack,
                                 kLibAddressableSectors);
}

// Compacts the library on `chan` to make room (program 255 set aside only
// when it is there: compaction would give a missing one an entry pointing
// at the next program stored) and reads the header again.
bool compact_for_room(vurn_packet& pk, int chan, LibraryHeader& header) {
  std::int16_t gained = 0;
  const Result compacted =
      compact_library(chan, header.entry(kProgramsPerLibrary - 1) != 0 ? kProgramsPerLibrary - 1 : -1, gained);
  if (!compacted.is_ok()) {
    if (!take_result(pk, compacted) && pk.pk_status == status_of(KeepobjStatus::kStepRefused))
      set_status(pk, KeepobjStatus::kCompactionFailed);
    return false;
  }
  if (!read_header(pk, chan, SectorOption::kRead, header)) return false;
  // The compaction has closed every gap between programs: nothing is left
  // for the compress flag to record.
  header.set_compress(0);
  return true;
}

// Makes room for `count` sectors at the next free sector, compacting the
// library when its end is too short. The header is read again after a
// compaction.
bool make_room(vurn_packet& pk, int chan, LibraryHeader& header, std::uint32_t count) {
  if (header.next_free() + count <= capacity_of(header)) return true;
  if (compacted_end(header) + count > capacity_of(header)) {
    set_status(pk, KeepobjStatus::kNoRoom);
    return false;
  }
  if (!compact_for_room(pk, chan, header)) return false;
  if (header.next_free() + count > capacity_of(header)) {
    set_status(pk, KeepobjStatus::kNoRoom);
    return false;
  }
  return true;
}

// Tracks a replacement in place adds for the time of the store, given back
// at its end.
struct Growth {
  std::uint16_t tracks = 0;  // the file's own; 0 while it has not grown
};

// Room at the free end for the staging copy of a replacement in place:
// compaction first when the library is protected (compaction needs it),
// then, when that is not enough, more tracks, given back afterwards
// (give_back), as compaction stages programs (lib_compact.h).
bool make_staging_room(vurn_packet& pk, const vurn_fcb& ch, int chan, LibraryHeader& header, std::uint32_t count,
                       Growth& growth) {
  if (header.next_free() + count <= capacity_of(header)) return true;
  if (ch.protected_flag != 0 && compacted_end(header) < header.next_free() &&
      !compact_for_room(pk, chan, header))
    return false;
  const std::uint32_t needed = header.next_free() + count;
  if (needed <= capacity_of(header)) return true;
  if (needed > kLibAddressableSectors) {
    set_status(pk, KeepobjStatus::kNoRoom);
    return false;
  }
  const std::uint16_t before = header.tracks();
  const Result grown =
      lib_set_tracks(ch.fd, header, static_cast<std::uint16_t>((needed + kSectorsPerTrack - 1) / kSectorsPerTrack));
  if (grown.kind() == ResultKind::kHostError && grown.value() == ENOSPC) {
    set_status(pk, KeepobjStatus::kNoRoom);
    return false;
  }
  if (!take_result(pk, grown)) return false;
  growth.tracks = before;
  return true;
}

// The tracks back once the store is done. The program is stored whatever
// comes of it: tracks that stay are free room, for a resize to take.
void give_back(int fd, LibraryHeader& header, Growth& growth) {
  const std::uint16_t tracks = growth.tracks;
  growth.tracks = 0;
  if (tracks != 0) (void)lib_set_tracks(fd, header, tracks);
}

// Gives the tracks back when the store fails before its entry points at the
// staging copy (afterwards the copy may be the program).
class GrowthGuard {
 public:
  GrowthGuard(int fd, LibraryHeader& header, Growth& growth) : fd_(fd), header_(header), growth_(growth) {}
  ~GrowthGuard() {
    if (growth_.tracks != 0 && !switched_) (void)lib_set_tracks(fd_, header_, growth_.tracks);
  }
  GrowthGuard(const GrowthGuard&) = delete;
  GrowthGuard& operator=(const GrowthGuard&) = delete;
  void switched() { switched_ = true; }

 private:
  int fd_;
  LibraryHeader& header_;
  Growth& growth_;
  bool switched_ = false;
};

}  // namespace

void libmng_keepobj(vurn_packet& pk) {
  const int chan = pk.pk_chan;
  vurn_fcb* ch = nullptr;
  if (!ok_or_report(pk, fcb_of(chan, ch))) return;
  if (!ch->in_use) {
    err_vurn(pk, VE_FILE_CLOSED);
    return;
  }
  if (ch->type != FcbType::kLibrary) {
    err_vurn(pk, VE_NOT_PERMITTED);
    return;
  }
  const int prog = pk.pk_opt;
  if (prog < 0 || prog >= kProgramsPerLibrary) {
    err_vurn(pk, VE_PROG_RANGE);
    return;
  }
  if (pk.pk_arg < 0 || pk.pk_arg >= static_cast<std::int32_t>(kMaxProgramSectors)) {
    err_vurn(pk, VE_BAD_SECTOR);
    return;
  }
  const auto start = static_cast<std::uint32_t>(pk.pk_arg);
  const std::uint32_t count = pk.pk_count;
  const bool assembler = pk.pk_arg4 != 0;
  const char* name = pk.pk_name;
  const int fd = ch->fd;

  LibraryHeader header;
  if (!take_result(pk, transfer(SectorOption::kReadLock, chan, 0, kLibHeaderSectors, header.bytes().data())))
    return;
  HeaderSectors header_lock(*ch);
  if (!mend_copies(pk, fd, header)) return;

  // 1. Where the code goes.
  const std::uint32_t size = header.size(prog);
  Placement placement = Placement::kNew;
  if (size != 0 && start + count <= size) {
    placement = Placement::kInPlace;
  } else if (size != 0) {
    // A partial store (a start sector) cannot move: the sectors in front of
    // it would stay behind.
    if (assembler || start != 0) {
      set_status(pk, KeepobjStatus::kDoesNotFit);
      return;
    }
    placement = Placement::kRelocate;
  } else if (start != 0) {
    set_status(pk, KeepobjStatus::kStartForNewProgram);
    return;
  }
  if (count == 0 || count > kMaxProgramSectors) {
    set_status(pk, KeepobjStatus::kObjectSizeMismatch);
    return;
  }
  // The program's size once stored: in place, a shorter store without the
  // assembler flag cuts it behind the new code.
  const std::uint32_t new_size = placement != Placement::kInPlace ? count
                                 : !assembler && start + count < size ? start + count
                                                                      : size;

  // 2. The object file.
  ObjectFile object;
  if (!open_object(pk, count, assembler, pk.pk_sector, object)) return;

  // 3. The program's name-index records (a program being replaced must
  // have one).
  const bool indexed = header.index_key() != 0 && name != nullptr && name[0] != '\0';
  std::vector<IndexRecord> records;
  if (indexed) {
    if (!index_records_of(pk, chan, prog, records)) return;
    if (placement != Placement::kNew && records.empty()) {
      set_status(pk, KeepobjStatus::kStepRefused);
      return;
    }
  }

  // 4. Room at the end: for the program, or for the copy a replacement in
  // place is staged through.
  Growth growth;
  GrowthGuard growth_guard(fd, header, growth);
  if (placement == Placement::kInPlace ? !make_staging_room(pk, *ch, chan, header, new_size, growth)
                                       : !make_room(pk, chan, header, count))
    return;

  // 5. The code, where no directory entry points: at the free end. A
  // replacement in place is first put together there whole (the old
  // sectors it keeps and the new ones).
  const std::uint32_t free_end = header.next_free();
  const std::uint32_t old_first = lib_entry_first_sector(header.entry(prog));
  if (placement == Placement::kInPlace) {
    const std::uint32_t tail = start + count;
    if (!copy_sectors(pk, chan, old_first, free_end, start) || !copy_code(pk, chan, object, free_end + start, count) ||
        (new_size > tail && !copy_sectors(pk, chan, old_first + tail, free_end + tail, new_size - tail)))
      return;
  } else if (!copy_code(pk, chan, object, free_end, count)) {
    return;
  }

  // 6. The name index: the new name before the old one goes.
  if (indexed && !name_program(pk, chan, prog, name, records)) return;

  // 7. The header: the switch to the new code. Storing clears the state.
  header.set_entry(prog, lib_entry(free_end, 0));
  header.set_size(prog, static_cast<std::uint8_t>(new_size));
  header.set_next_free(static_cast<std::uint16_t>(free_end + new_size));
  switch (placement) {
    case Placement::kRelocate: header.set_compress(1); break;
    case Placement::kInPlace: {
      // The staging copy holds the program while its own sectors take the
      // new code; then the entry goes back there and the free end is as
      // before, so the store ends as one in place: same first sector, the
      // next free sector unchanged, the compress flag set for a cut size.
      const std::uint8_t compress = header.compress() != 0 || new_size < size ? 1 : 0;
      header.set_compress(1);
      if (!write_header(pk, fd, header)) return;
      growth_guard.switched();
      if (!copy_sectors(pk, chan, free_end, old_first, new_size)) return;
      header.set_entry(prog, lib_entry(old_first, 0));
      header.set_next_free(static_cast<std::uint16_t>(free_end));
      header.set_compress(compress);
      break;
    }
    case Placement::kNew:
      // Behind every other program: gaps left before stay, and so does the
      // compress flag that records them (cleared above when the room was
      // made by a compaction).
      break;
  }
  if (!write_header(pk, fd, header)) return;
  give_back(fd, header, growth);
}

}  // namespace vurn
