// Element files for tests, made directly from the stored layout (the codecs
// of vurn/format/element_codec.h), without the library's element commands:
// keyed files (data files, directories) of a chosen geometry with fresh
// tracks, and plain sector files (work files, resident areas). Helpers damage
// a file at the edges the engine must survive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

enum class KeyedFileKind { kData, kDirectory };

// A keyed file's geometry as its creator gives it.
struct KeyedSpec {
  KeyedFileKind kind = KeyedFileKind::kData;
  std::uint8_t key_length = 9;
  // Data files: I (1-31). Directories: 0 takes the one allowed value,
  // best_index_sectors(E, R); anything else is stored as given.
  std::uint8_t index_sectors = 3;
  std::uint16_t record_length = 64;  // directories: 1-256
  std::uint16_t tracks = 4;
  bool no_hash = false;
  // Fresh tracks behind the key area (as extension leaves them): the file
  // has tracks + overflow_tracks whole tracks, hash_tracks stays `tracks`.
  std::uint16_t overflow_tracks = 0;
};

// The bytes of a fresh keyed file: every track with its fresh head (track 0
// also carrying the geometry), the control area behind the last track.
std::vector<std::byte> keyed_file_image(const KeyedSpec& spec);
// Writes the image (mode 02660, as element files are kept); false on failure.
bool write_keyed_file(const std::string& path, const KeyedSpec& spec);
// A sector file of `tracks` zero tracks and a zero control area (work files,
// resident areas).
bool write_sector_file(const std::string& path, std::uint16_t tracks);

// Path of an element file of the sandbox's data tree:
// {data}/{device}.device/{volume host name}/{host name}{suffix}.
std::string element_path(const std::string& data_root, int device, const std::string& volume_host,
                         const std::string& host_name, const std::string& suffix);

// Damage: one byte, a 16-bit little-endian field, the file's length.
bool poke_byte(const std::string& path, std::uint64_t offset, std::uint8_t value);
bool poke_le16(const std::string& path, std::uint64_t offset, std::uint16_t value);
bool resize_file(const std::string& path, std::uint64_t size);
// Bytes [offset, offset + length) of a file as "03 0c 09 ..." ("" when short).
std::string hex_at(const std::string& path, std::uint64_t offset, std::size_t length);

}  // namespace testsupport
