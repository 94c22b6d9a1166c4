// The open-file table in the user page: 32 entries of 16 bytes from byte
// 2304, one per file number, filled after a successful open.
//
// OFFSET SIZE MEANING
//   0     1   255 free; else the file type byte of the open
//   1     1   VOL at the time of the open
//   3     1   type: 2 data file, 3 TFA directory, 4 library directory,
//             5 directory element, 10 device directory, 11 volume directory
//   4     2   track count, low byte first
//   6     4   bit 6 of byte 0 clear: record count (2, low first), index
//             length, key length; set: 0, index length, key length
//
// Every reader and writer of an entry goes through OpenFileEntry: the
// offsets above are written down only there.
#pragma once

#include <cstdint>

namespace interp::core {

// The entry's type byte, as OPEN sets it.
inline constexpr int kElementDataFile = 2;
inline constexpr int kElementTfaDirectory = 3;
inline constexpr int kElementLibraryDirectory = 4;
inline constexpr int kElementDirectory = 5;
inline constexpr int kElementDeviceDirectory = 10;
inline constexpr int kElementVolumeDirectory = 11;
// The flag byte of a directory entry (bit 6: the directory layout).
inline constexpr int kEntryDirectoryFlags = 64;
// The flag byte of a free entry: no file is open under its number.
inline constexpr std::uint8_t kFileEntryFree = 255;

// One entry of the table (16 bytes of the user page), its fields by name.
class OpenFileEntry {
 public:
  explicit OpenFileEntry(std::uint8_t* bytes) : bytes_(bytes) {}

  bool is_free() const { return flags() == kFileEntryFree; }
  void set_free() { set_flags(kFileEntryFree); }

  // The file type byte of the open (c_ftype, or the directory flags).
  std::uint8_t flags() const { return bytes_[kFlagsAt]; }
  void set_flags(std::uint8_t flags) { bytes_[kFlagsAt] = flags; }
  // Whether the counts are in the directory layout (bit 6 of the flags).
  bool directory_layout() const { return (flags() & kEntryDirectoryFlags) != 0; }

  // VOL at the time of the open.
  std::uint8_t volume() const { return bytes_[kVolumeAt]; }
  void set_volume(std::uint8_t volume) { bytes_[kVolumeAt] = volume; }

  // One of the kElement... types.
  std::uint8_t element_type() const { return bytes_[kElementTypeAt]; }
  void set_element_type(std::uint8_t type) { bytes_[kElementTypeAt] = type; }

  std::uint16_t tracks() const { return load16(kTracksAt); }
  void set_tracks(std::uint16_t tracks) { store16(kTracksAt, tracks); }

  // The counts in the plain layout (bit 6 of the flags clear): records per
  // track, the index entry length and the key length.
  std::uint16_t records() const { return load16(kRecordsAt); }
  std::uint8_t index_length() const { return bytes_[kIndexLengthAt]; }
  std::uint8_t key_length() const { return bytes_[kKeyLengthAt]; }
  void set_plain_counts(std::uint16_t records, std::uint8_t index_length, std::uint8_t key_length) {
    store16(kRecordsAt, records);
    bytes_[kIndexLengthAt] = index_length;
    bytes_[kKeyLengthAt] = key_length;
  }
  // The counts in the directory layout: 0, index length, key length, each
  // one byte earlier than in the plain layout.
  void set_directory_counts(std::uint8_t index_length, std::uint8_t key_length) {
    bytes_[kRecordsAt] = 0;
    bytes_[kRecordsAt + 1] = index_length;
    bytes_[kIndexLengthAt] = key_length;
  }

 private:
  static constexpr int kFlagsAt = 0;
  static constexpr int kVolumeAt = 1;
  static constexpr int kElementTypeAt = 3;
  static constexpr int kTracksAt = 4;
  static constexpr int kRecordsAt = 6;
  static constexpr int kIndexLengthAt = 8;
  static constexpr int kKeyLengthAt = 9;

  std::uint16_t load16(int at) const { return static_cast<std::uint16_t>(bytes_[at] | bytes_[at + 1] << 8); }
  void store16(int at, std::uint16_t value) {
    bytes_[at] = static_cast<std::uint8_t>(value & 0xFF);
    bytes_[at + 1] = static_cast<std::uint8_t>(value >> 8);
  }

  std::uint8_t* bytes_;
};

// The entry of file number n (0-31).
OpenFileEntry open_file_entry(int n);

// Fills entry `file` from the results of the open that just succeeded.
void file_entry_fill(int file_type, int element_type, int file);
void file_entry_copy(int from, int to);
// Frees the DBS descriptor of file n and marks the entry free.
void file_entry_close(int n);

}  // namespace interp::core
