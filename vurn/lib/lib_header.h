// A program library's 1024-byte header (layout in library_format.h) as one
// value: the commands that store and move programs read it whole, change
// directory entries, sizes and information fields in it, and write back the
// fields they changed. Pure: no I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "vurn/format/coding.h"
#include "vurn/format/library_format.h"

namespace vurn {

// A directory entry holds the track in one byte: programs live below this
// sector, whatever the file's size.
inline constexpr std::uint32_t kLibAddressableSectors = 256 * kSectorsPerTrack;

// The entry of a program whose first sector is `first_sector` (below
// kLibAddressableSectors) with directory state `state` (0-3).
constexpr std::uint16_t lib_entry(std::uint32_t first_sector, std::uint32_t state) {
  return static_cast<std::uint16_t>((first_sector / kSectorsPerTrack) |
                                    (first_sector % kSectorsPerTrack) << 8 |
                                    (state & 3u) << kLibEntryStateShift);
}
static_assert(lib_entry_first_sector(lib_entry(8191, 3)) == 8191 && lib_entry_state(lib_entry(37, 2)) == 2);

class LibraryHeader {
 public:
  static constexpr std::size_t kEncodedLength = kLibHeaderSize;

  std::span<std::byte, kEncodedLength> bytes() { return bytes_; }
  std::span<const std::byte, kEncodedLength> bytes() const { return bytes_; }

  // Directory entry of program `prog` (0-255): 0 when there is none.
  std::uint16_t entry(int prog) const { return load_le16(&bytes_[entry_offset(prog)]); }
  void set_entry(int prog, std::uint16_t entry) { store_le16(&bytes_[entry_offset(prog)], entry); }
  static constexpr std::size_t entry_offset(int prog) {
    return kLibDirectory + static_cast<std::size_t>(prog) * 2;
  }

  // Length of program `prog` in sectors (0: the program does not exist).
  std::uint8_t size(int prog) const { return load_u8(&bytes_[size_offset(prog)]); }
  void set_size(int prog, std::uint8_t sectors) { store_u8(&bytes_[size_offset(prog)], sectors); }
  static constexpr std::size_t size_offset(int prog) {
    return kLibSizeTable + static_cast<std::size_t>(prog);
  }

  // Key length of the program-name index; 0 when the library has none.
  std::uint8_t index_key() const { return load_u8(&bytes_[kLibInfo + kLiControlBytes]); }
  // Where the programs begin: behind the name index when there is one.
  std::uint32_t first_program_sector() const {
    return index_key() != 0 ? kLibFirstSectorIndexed : kLibFirstSectorPlain;
  }

  static constexpr std::size_t kNextFreeOffset = kLibInfo + kLiNextFree;
  std::uint16_t next_free() const { return load_le16(&bytes_[kNextFreeOffset]); }
  void set_next_free(std::uint16_t sector) { store_le16(&bytes_[kNextFreeOffset], sector); }

  static constexpr std::size_t kCompressOffset = kLibInfo + kLiCompress;
  std::uint8_t compress() const { return load_u8(&bytes_[kCompressOffset]); }
  void set_compress(std::uint8_t flag) { store_u8(&bytes_[kCompressOffset], flag); }

  static constexpr std::size_t kTracksOffset = kLibInfo + kLiTracks;
  std::uint16_t tracks() const { return load_le16(&bytes_[kTracksOffset]); }
  void set_tracks(std::uint16_t tracks) { store_le16(&bytes_[kTracksOffset], tracks); }

 private:
  std::array<std::byte, kEncodedLength> bytes_{};
};

}  // namespace vurn
