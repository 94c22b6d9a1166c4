#include "vurn/lib/lib_keep.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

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

bool read_header(vurn_packet& pk, int chan, SectorOption option, LibraryHeader& header) {
  return take_result(pk, transfer(option, chan, 0, kLibHeaderSectors, header.bytes().data()));
}

// The sector lock keepobj holds on the header sectors from its first read
// until the header is written back (which gives it up); given up here on
// every other way out. Under protection there is no such lock.
class HeaderSectors {
 public:
  explicit HeaderSectors(const vurn_fcb& ch) : fd_(ch.fd), locked_(ch.protected_flag == 0) {}
  ~HeaderSectors() {
    if (locked_) (void)sector_unlock(fd_, sector_lock_range(0, 0, kLibHeaderSectors));
  }
  HeaderSectors(const HeaderSectors&) = delete;
  HeaderSectors& operator=(const HeaderSectors&) = delete;
  void written_back() { locked_ = false; }

 private:
  int fd_;
  bool locked_;
};

// The record lock of the program's name-index record, held from the search
// until the record is deleted; given up on every other way out.
class IndexRecordLock {
 public:
  ~IndexRecordLock() {
    if (held_) (void)unlock_record();
  }
  IndexRecordLock() = default;
  IndexRecordLock(const IndexRecordLock&) = delete;
  IndexRecordLock& operator=(const IndexRecordLock&) = delete;
  void take() { held_ = true; }
  void released() { held_ = false; }

 private:
  bool held_ = false;
};

// Finds the index record of program `prog`, reading the records in number
// order with lock and without waiting; others' records are unlocked again.
// The record number, or -1 with the status set (1 when there is none).
std::int64_t find_index_record(vurn_packet& pk, int chan, int prog, IndexRecordLock& lock) {
  std::array<char, kMaxRecordLength> record{};
  for (std::uint32_t r = 0; r < kMaxIndexRecords; ++r) {
    RecordReply reply;
    const Result read = read_record(Cmd::kRdrec,
                                    {.chan = chan,
                                     .nowait = true,
                                     .lock = true,
                                     .record = static_cast<std::int32_t>(r),
                                     .buffer = record.data()},
                                    reply);
    // No record at this number (empty, deleted, or an overflow entry that
    // is read through its home number).
    if (read.is(kPkNoRecord) || read.is(RecordStatus::kNotReadable)) continue;
    if (read.is(RecordStatus::kBeyondFile)) break;  // behind the index
    if (!take_result(pk, read)) return -1;
    if (static_cast<std::uint8_t>(record[0]) == prog) {
      lock.take();
      return r;
    }
    if (!take_result(pk, unlock_record())) return -1;
  }
  set_status(pk, KeepobjStatus::kStepRefused);
  return -1;
}

bool write_index_record(vurn_packet& pk, int chan, int prog, const char* name) {
  std::array<char, kMaxRecordLength> record{};
  record[0] = static_cast<char>(prog);
  RecordReply reply;
  return take_result(pk, write_record(Cmd::kWrkey,
                                      {.chan = chan, .length = kIndexRecordLength, .key = name, .buffer = record.data()},
                                      reply));
}

bool delete_index_record(vurn_packet& pk, int chan, std::int64_t recno, IndexRecordLock& lock) {
  const Result deleted = delete_record({.chan = chan, .record = static_cast<std::int32_t>(recno)});
  if (deleted.is_ok()) lock.released();  // deleting the locked record gives its lock up
  return take_result(pk, deleted);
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

// Where the programs end once the library is compacted: compaction keeps
// every program, so it packs their sizes behind the header (and index).
std::uint32_t compacted_end(const LibraryHeader& header) {
  std::uint32_t end = header.first_program_sector();
  for (int prog = 0; prog < kProgramsPerLibrary; ++prog)
    if (header.entry(prog) != 0) end += header.size(prog);
  return end;
}

// Makes room for `count` sectors at the next free sector, compacting the
// library when its end is too short. The header is read again after a
// compaction.
bool make_room(vurn_packet& pk, int chan, LibraryHeader& header, std::uint32_t count) {
  const std::uint32_t capacity =
      std::min<std::uint32_t>(static_cast<std::uint32_t>(header.tracks()) * kSectorsPerTrack,
                              kLibAddressableSectors);
  if (header.next_free() + count <= capacity) return true;
  if (compacted_end(header) + count > capacity) {
    set_status(pk, KeepobjStatus::kNoRoom);
    return false;
  }
  // Program 255 is set aside only when it is there: compaction would give a
  // missing one an entry pointing at the next program stored.
  std::int16_t gained = 0;
  const Result compacted =
      compact_library(chan, header.entry(kProgramsPerLibrary - 1) != 0 ? kProgramsPerLibrary - 1 : -1, gained);
  if (!compacted.is_ok()) {
    if (!take_result(pk, compacted) && pk.pk_status == status_of(KeepobjStatus::kStepRefused))
      set_status(pk, KeepobjStatus::kCompactionFailed);
    return false;
  }
  if (!read_header(pk, chan, SectorOption::kRead, header)) return false;
  if (header.next_free() + count > capacity) {
    set_status(pk, KeepobjStatus::kNoRoom);
    return false;
  }
  // The compaction has closed every gap between programs: nothing is left
  // for the compress flag to record.
  header.set_compress(0);
  return true;
}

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

  LibraryHeader header;
  if (!read_header(pk, chan, SectorOption::kReadLock, header)) return;
  HeaderSectors header_lock(*ch);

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

  // 2. The object file.
  ObjectFile object;
  if (!open_object(pk, count, assembler, pk.pk_sector, object)) return;

  // 3. The name-index record of a program being replaced.
  const bool indexed = header.index_key() != 0 && name != nullptr && name[0] != '\0';
  IndexRecordLock record_lock;
  std::int64_t index_record = -1;
  if (indexed && placement != Placement::kNew) {
    index_record = find_index_record(pk, chan, prog, record_lock);
    if (index_record < 0) return;
  }

  // 4. Room at the end.
  if (placement != Placement::kInPlace && !make_room(pk, chan, header, count)) return;

  // 5. The code.
  const std::uint32_t to = placement == Placement::kInPlace
                               ? lib_entry_first_sector(header.entry(prog)) + start
                               : header.next_free();
  if (!copy_code(pk, chan, object, to, count)) return;

  // 6. Directory, size and information fields; storing clears the state.
  switch (placement) {
    case Placement::kInPlace:
      header.set_entry(prog, lib_entry(lib_entry_first_sector(header.entry(prog)), 0));
      if (!assembler && start + count < size) {
        header.set_size(prog, static_cast<std::uint8_t>(start + count));
        header.set_compress(1);
      }
      break;
    case Placement::kRelocate:
      header.set_entry(prog, lib_entry(to, 0));
      header.set_size(prog, static_cast<std::uint8_t>(count));
      header.set_compress(1);
      header.set_next_free(static_cast<std::uint16_t>(to + count));
      break;
    case Placement::kNew:
      // Behind every other program: gaps left before stay, and so does the
      // compress flag that records them (cleared above when the room was
      // made by a compaction).
      header.set_entry(prog, lib_entry(to, 0));
      header.set_size(prog, static_cast<std::uint8_t>(count));
      header.set_next_free(static_cast<std::uint16_t>(to + count));
      break;
  }

  // 7. The name index.
  if (indexed) {
    if (index_record >= 0 && !delete_index_record(pk, chan, index_record, record_lock)) return;
    if (!write_index_record(pk, chan, prog, name)) return;
  }

  // 8. The header, giving the sector lock back.
  const Result written = transfer(SectorOption::kWriteUnlock, chan, 0, kLibHeaderSectors, header.bytes().data());
  if (written.is_ok()) header_lock.written_back();
  (void)take_result(pk, written);
}

}  // namespace vurn
