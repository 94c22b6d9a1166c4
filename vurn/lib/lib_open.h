// Program libraries as the loaders and the library commands reach them: the
// two open-library slots (lib_slot.h), the library header check, writing a
// fresh header, and reading a library's name and number from its control
// area.
//
// Slots
//  1. Library 0 of a volume is loaded through slot A, every other library
//     through slot B; libmng_select_slot makes that slot the current one.
//  2. A slot on the same host file as an FCB channel or the other slot uses
//     that descriptor; the share count of the descriptor counts the slot, and
//     the descriptor is closed only by its last user (libmng_close_slot).
//  3. A slot holds a copy of the program directory. For an installed library
//     it is read once, at open; for one that is not installed it is read
//     again before every load (libmng_slot_for_load), so that programs stored
//     meanwhile are seen.
//
// Loading a program (the loaders' recipe):
//   LibrarySlot* slot = nullptr;
//   if (!ok_or_report(pk, libmng_slot_for_load(vol, lib, valprog, slot))) return;
//   const std::uint16_t entry = slot->entry(prog);    // 0: no program
//   lib_entry_state(entry), lib_entry_first_sector(entry) (library_format.h);
//   sectors are read with sys_pread_full on slot->fd.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "vurn/engine/lib_slot.h"
#include "vurn/engine/result.h"
#include "vurn/format/library_codec.h"

namespace vurn {

// ---- Slots -------------------------------------------------------------------

LibrarySlot& library_slot(LibSlotId id);
// Slot A for library 0, slot B otherwise; it becomes the current slot.
LibSlotId libmng_select_slot(int lib);
// Opens library `lib` of program volume `vol` into the current slot (which
// must be closed). VURN error 24 for a volume of 128 or more, 32 for one not
// open here; a missing library file is VURN error 112, or status 2 for
// valprog (`valprog`); other failures status -1.
[[nodiscard]] Result libmng_open(int vol, int lib, bool valprog);
// Closes the current slot (nothing when it is closed).
[[nodiscard]] Result libmng_close_slot();
// Chooses the slot of (vol, lib), reuses it when it holds that library, else
// closes and opens it, and for a library that is not installed reads its
// program directory again. `slot` is null on failure.
[[nodiscard]] Result libmng_slot_for_load(int vol, int lib, bool valprog, LibrarySlot*& slot);
// Reads the program directory (header bytes 0-511) into the slot. A short
// read is VURN error 3, a host error status -1.
[[nodiscard]] Result libmng_read_directory(LibrarySlot& slot);

// The open slot on the host file (dev, ino), or null.
const LibrarySlot* find_slot_by_file(dev_t dev, ino_t ino);
// Closes every slot on the host file (dev, ino): the library was deleted.
void close_library_slots_of_file(dev_t dev, ino_t ino);
// Gives every slot on the host file the library's new host name.
void rename_library_slots_of_file(dev_t dev, ino_t ino, const char* host_name);

// Connects the slots and the header check to the channel table (channel
// hooks, first-access validation). Idempotent; run by every command that
// opens a library.
void install_library_hooks();

// ---- Header and control area ------------------------------------------------

// Status of elemmng_init_lib_header besides the common ones.
enum class LibHeaderStatus : std::int8_t {
  kBadControl = 6,  // the control area gives no header that passes libhdr_check
};

// Reads the control area and the whole-track count of the file on `fd`:
// `matches` when `info` agrees with them; when it does not, `info` is rebuilt
// from the control area (the caller writes it back if it wants).
[[nodiscard]] Result libhdr_check(library_info& info, int fd, bool& matches);
// Mends the header of the library on `fd` when it differs from its control
// area and the file's size only in what it copies of them (the control
// bytes, the installed flag, the track count, the name): a command killed
// between its two writes (renamel, instlib, a change of the track count)
// leaves them so, and the header check (first access) would refuse the
// library's name index for good. The information sector is written back
// rebuilt (libhdr_check), in one write, under the header's sector lock
// unless the descriptor is protected here; when another process holds that
// lock the header stays as it is, for a later open to mend. A header that
// the rebuild does not make match (no magic, say) stays as it is too.
[[nodiscard]] Result libhdr_mend(int fd);
// Writes the fresh header of the library on `fd` from its control area:
// directory and size table zero, the information sector (library_info::fresh),
// and with a name index sectors 4-31 zero. Status 6 when the control area
// cannot give a header that passes libhdr_check (or the file has no whole
// track), 3 when the host has no room, -1 for other host errors.
[[nodiscard]] Result elemmng_init_lib_header(int fd);
// The library name of the control area in host form (VURN error 3 for a
// short file, -1 for a host error).
[[nodiscard]] Result libmng_ctrl_name(int fd, char (&host_name)[9]);
// The library number (control byte 2); -1 on failure.
[[nodiscard]] Result libmng_ctrl_libno(int fd, int& number);

}  // namespace vurn
