// The two open-library slots of a process: the libraries programs are loaded
// from. Slot A serves library 0 of a volume, slot B every other library. A
// slot shares its host descriptor with FCB channels (and the other slot) open
// on the same library file, counted by the share counts of fd_share.h.
// In-process only; part of vurn_work.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>

#include "vurn/format/library_format.h"

namespace vurn {

enum class LibSlotId : int { kA = 0, kB = 1 };

struct LibrarySlot {
  int fd = -1;                  // host descriptor; -1 closed
  std::uint8_t device = 0;
  std::uint8_t volume = 0;      // local volume number (program volume)
  std::uint8_t number = 0;      // library number 0-63
  char name[9] = {};            // the control area's library name in host form
  std::uint8_t installed = 0;   // control area byte 13 at open
  // Copy of the program directory (header bytes 0-511): read at open for an
  // installed library, and again before every load for one that is not.
  std::array<std::uint8_t, kLibDirectorySize> directory{};
  dev_t host_dev = 0;           // identity of the host file
  ino_t host_ino = 0;

  bool open() const { return fd >= 0; }
  // Directory entry of program `prog` (0-255): byte 0 + 256 * byte 1.
  std::uint16_t entry(int prog) const {
    const auto k = static_cast<std::size_t>(prog) * 2;
    return static_cast<std::uint16_t>(directory[k] | directory[k + 1] << 8);
  }
};

struct LibrarySlots {
  std::array<LibrarySlot, 2> slot{};
  LibSlotId current = LibSlotId::kA;  // chosen per command by the library number
};

}  // namespace vurn
