/*
 * Builds element files as one in-memory image and writes each in a single pass, then edits or
 * reads back bytes of files already on disk. For a keyed file, the spec is turned into a control
 * area and a geometry, and the two must agree because both describe the same tracks. Failures come
 * back as false or an empty string, so a test has to check the result.
 */
#include "tests/support/element_builder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <span>

#include "vurn/format/element_codec.h"
#include "vurn/format/element_format.h"

namespace testsupport {
namespace {

using vurn::KeyedGeometry;
using vurn::KeyedKind;

// The mode is set again after the write because the process umask can strip bits from the mode
// given to open. A short write counts as failure.
bool write_whole(const std::string& path, std::span<const std::byte> bytes) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0660);
  if (fd < 0) return false;
  const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::fchmod(fd, 02660);
  ::close(fd);
  return ok;
}

}  // namespace

std::vector<std::byte> keyed_file_image(const KeyedSpec& spec) {
  const bool dir = spec.kind == KeyedFileKind::kDirectory;
  const std::uint32_t entry_length = vurn::entry_length_for_key(spec.key_length);
  std::uint8_t index_sectors = spec.index_sectors;
  // Only an explicit 0 asks for the computed value; a directory spec that leaves the default keeps
  // 3.
  if (dir && index_sectors == 0)
    index_sectors = static_cast<std::uint8_t>(vurn::best_index_sectors(
        static_cast<std::int32_t>(entry_length), spec.record_length));
  // One byte holds the length, so a directory record length of 256 is stored as 0, while the
  // geometry below keeps the full 256.
  const std::uint8_t length_byte =
      static_cast<std::uint8_t>(dir ? spec.record_length & 0xFF : entry_length);
  const std::uint8_t key_byte =
      static_cast<std::uint8_t>(spec.key_length | (spec.no_hash ? vurn::kNoHashFlag : 0));
  const vurn::file_control_area area =
      vurn::file_control_area::create(index_sectors, length_byte, key_byte, spec.tracks);

  // The geometry as the file describes it, taken directly so that a
  // deliberately odd spec still gets heads.
  KeyedGeometry g;
  g.kind = dir ? KeyedKind::kDirectory : KeyedKind::kDataFile;
  g.index_sectors = index_sectors;
  g.key_length = spec.key_length;
  g.entry_length = static_cast<std::uint8_t>(entry_length);
  g.no_hash = spec.no_hash;
  g.record_length = static_cast<std::uint16_t>(dir ? spec.record_length : 0);
  g.entries_per_track = static_cast<std::uint16_t>(
      dir ? vurn::dir_capacity(index_sectors, static_cast<std::int32_t>(entry_length),
                               spec.record_length)
          : vurn::data_entries_per_track(index_sectors, static_cast<std::int32_t>(entry_length)));
  g.hash_tracks = spec.tracks;

  // With tracks 4 and overflow_tracks 2 the file has 6 tracks, while the geometry and the control
  // area still say 4.
  const std::uint32_t whole = spec.tracks + spec.overflow_tracks;
  // The vector starts zeroed, so whatever the heads and the control area don't cover stays zero.
  std::vector<std::byte> image(vurn::element_file_size(whole));
  for (std::uint32_t t = 0; t < whole; ++t) {
    const auto head = std::span(image).subspan(static_cast<std::size_t>(vurn::track_offset(t)));
    vurn::track_head::fresh(g, t).encode(head.first<vurn::kTrackHeadSize>());
  }
  area.encode(std::span(image).last<vurn::kControlAreaSize>());
  return image;
}

bool write_keyed_file(const std::string& path, const KeyedSpec& spec) {
  return write_whole(path, keyed_file_image(spec));
}

bool write_sector_file(const std::string& path, std::uint16_t tracks) {
  const std::vector<std::byte> image(vurn::element_file_size(tracks));
  return write_whole(path, image);
}

std::string element_path(const std::string& data_root, int device, const std::string& volume_host,
                         const std::string& host_name, const std::string& suffix) {
  return data_root + "/" + std::to_string(device) + ".device/" + volume_host + "/" + host_name +
         suffix;
}

bool poke_byte(const std::string& path, std::uint64_t offset, std::uint8_t value) {
  const int fd = ::open(path.c_str(), O_RDWR);
  if (fd < 0) return false;
  // Writing past the end lengthens the file and leaves zeros in the gap.
  const bool ok = ::pwrite(fd, &value, 1, static_cast<off_t>(offset)) == 1;
  ::close(fd);
  return ok;
}

bool poke_le16(const std::string& path, std::uint64_t offset, std::uint16_t value) {
  // Low byte first: 0x1234 is stored as 34 12. If the second write fails, the first byte stays
  // changed.
  return poke_byte(path, offset, static_cast<std::uint8_t>(value & 0xFF)) &&
         poke_byte(path, offset + 1, static_cast<std::uint8_t>(value >> 8));
}

bool resize_file(const std::string& path, std::uint64_t size) {
  // Growing the file fills the new part with zeros.
  return ::truncate(path.c_str(), static_cast<off_t>(size)) == 0;
}

std::string hex_at(const std::string& path, std::uint64_t offset, std::size_t length) {
  std::vector<unsigned char> bytes(length);
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return "";
  const ssize_t got = ::pread(fd, bytes.data(), length, static_cast<off_t>(offset));
  ::close(fd);
  if (got != static_cast<ssize_t>(length)) return "";
  std::string text;
  char cell[4];
  for (unsigned char b : bytes) {
    // The first byte has no leading space; a later cell is a space, two digits and the terminator,
    // exactly four characters.
    std::snprintf(cell, sizeof cell, text.empty() ? "%02x" : " %02x", b);
    text += cell;
  }
  return text;
}

}  // namespace testsupport
