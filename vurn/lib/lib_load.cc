#include "vurn/lib/lib_load.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "vurn/element/packet_io.h"
#include "vurn/engine/engine_error.h"
#include "vurn/host/sys_io.h"
#include "vurn/l_vurnif.h"
#include "vurn/lib/lib_open.h"

namespace vurn {
namespace {

// Sectors 0-3 are the header: no program starts there.

// A program of the slot's library as its directory and size table say.
struct Program {
  LibrarySlot* slot = nullptr;
  std::uint16_t entry = 0;  // 0: none
  std::uint8_t size = 0;    // sectors

  std::uint32_t first() const { return lib_entry_first_sector(entry); }
  std::uint32_t state() const { return lib_entry_state(entry); }
};

// Chooses the slot of the packet's library and reads the program's entry
// and its size byte (from the file). False with the status set.
bool find_program(vurn_packet& pk, Program& out) {
  if (pk.pk_prog < 0 || pk.pk_prog >= kProgramsPerLibrary) {
    err_vurn(pk, VE_PROG_RANGE);
    return false;
  }
  if (!ok_or_report(pk, libmng_slot_for_load(pk.pk_pvol, pk.pk_lib, packet_cmd(pk) == Cmd::kValprog, out.slot)))
    return false;
  out.entry = out.slot->entry(pk.pk_prog);
  return ok_or_report(
      pk, read_exact(out.slot->fd, &out.size, 1, kLibSizeTable + static_cast<std::uint32_t>(pk.pk_prog)));
}

// Sectors [first + from, first + from + count) must be the program's own.
bool program_sectors(vurn_packet& pk, const Program& p, std::uint32_t from, std::uint32_t count) {
  if (p.entry == 0 || p.first() + from < kLibHeaderSectors || from + count > p.size) {
    err_vurn(pk, VE_NO_PROGRAM);
    return false;
  }
  return true;
}

bool read_sectors(vurn_packet& pk, int fd, std::uint32_t sector, std::uint32_t count) {
  const std::size_t bytes = static_cast<std::size_t>(count) * kSectorSize;
  const std::int64_t got = sys_pread_full(fd, pk.pk_buffer, bytes, sector_offset(0, sector));
  if (got >= 0 && static_cast<std::size_t>(got) < bytes) errno = EIO;
  if (got < 0 || static_cast<std::size_t>(got) < bytes) {
    err_errno(pk);
    return false;
  }
  return true;
}

// Segment `seg` of a program in state 0 into the buffer.
bool load_segment(vurn_packet& pk, const Program& p, std::uint32_t seg) {
  if (!program_sectors(pk, p, seg, 1)) return false;
  if (p.state() != 0) {
    set_status(pk, LoadStatus::kNotLoadable);
    pk.pk_code2 = static_cast<std::int16_t>(p.state());
    return false;
  }
  if (!read_sectors(pk, p.slot->fd, p.first() + seg, 1)) return false;
  pk.pk_code2 = 0;
  return true;
}

}  // namespace

void libmng_ldilseg(vurn_packet& pk) {
  Program p;
  if (!find_program(pk, p)) return;
  (void)load_segment(pk, p, pk.pk_seg);
}

void libmng_loadmach(vurn_packet& pk) {
  Program p;
  if (!find_program(pk, p)) return;
  const std::uint32_t count = pk.pk_seg;
  if (!program_sectors(pk, p, 0, count)) return;
  (void)read_sectors(pk, p.slot->fd, p.first(), count);
}

void libmng_valprog(vurn_packet& pk) {
  Program p;
  if (!find_program(pk, p)) return;
  if (p.entry == 0) {
    set_status(pk, LoadStatus::kNoProgram);
    return;
  }
  if (p.state() == 0 && pk.pk_buffer != nullptr && !load_segment(pk, p, 0)) return;
  pk.pk_code = static_cast<std::int16_t>(p.state());
  pk.pk_code2 = static_cast<std::int8_t>(p.size);
}

}  // namespace vurn
