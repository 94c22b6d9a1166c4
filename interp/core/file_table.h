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
#pragma once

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

// Fills entry `file` from the results of the open that just succeeded.
void file_entry_fill(int file_type, int element_type, int file);
void file_entry_copy(int from, int to);
// Frees the DBS descriptor of file n and marks the entry free.
void file_entry_close(int n);

}  // namespace interp::core
