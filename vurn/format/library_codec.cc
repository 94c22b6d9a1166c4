/*
 * Turns the 256-byte information sector of a library header into a value and back, and holds that
 * value against the library's control area. A caller can decode a sector, test it with
 * libhdr_matches, align it with libhdr_rebuild and encode it again. Names stay in their 8-byte
 * high-bit form throughout; two further functions convert such a field from and to plain text.
 */
#include "vurn/format/library_codec.h"

#include <algorithm>
#include <cstring>

#include "vurn/format/coding.h"
#include "vurn/format/hstr.h"

namespace vurn {
namespace {

// A name field with a 0 byte behind it, so that reading it as a high-bit
// string never runs past the field.
std::array<std::uint8_t, kLcaNameSize + 1> bounded(const std::array<std::uint8_t, kLcaNameSize>& field) {
  // Nine bytes, zeroed first: the copy fills eight, so the ninth stays 0 and ends a name whose
  // eight bytes all have bit 7 set.
  std::array<std::uint8_t, kLcaNameSize + 1> out{};
  std::copy(field.begin(), field.end(), out.begin());
  return out;
}

}  // namespace

// The fields and rest together cover bytes 0-255, so nothing that was in the buffer before
// survives.
void library_info::encode(std::span<std::byte, kEncodedLength> out) const {
  std::byte* p = out.data();
  for (std::size_t i = 0; i < control.size(); ++i) store_u8(p + kLiControlBytes + i, control[i]);
  store_le16(p + kLiNextFree, next_free);
  for (std::size_t i = 0; i < name.size(); ++i) store_u8(p + kLiName + i, name[i]);
  store_u8(p + kLiInstalled, installed);
  for (std::size_t i = 0; i < magic.size(); ++i) store_u8(p + kLiMagic + i, magic[i]);
  store_u8(p + kLiCompress, compress);
  store_le16(p + kLiTracks, tracks);
  for (std::size_t i = 0; i < rest.size(); ++i) store_u8(p + kLiZero + i, rest[i]);
}

// Takes the bytes as they are and checks nothing; libhdr_matches judges them.
library_info library_info::decode(std::span<const std::byte, kEncodedLength> in) {
  const std::byte* p = in.data();
  library_info info;
  for (std::size_t i = 0; i < info.control.size(); ++i) info.control[i] = load_u8(p + kLiControlBytes + i);
  info.next_free = load_le16(p + kLiNextFree);
  for (std::size_t i = 0; i < info.name.size(); ++i) info.name[i] = load_u8(p + kLiName + i);
  info.installed = load_u8(p + kLiInstalled);
  for (std::size_t i = 0; i < info.magic.size(); ++i) info.magic[i] = load_u8(p + kLiMagic + i);
  info.compress = load_u8(p + kLiCompress);
  info.tracks = load_le16(p + kLiTracks);
  for (std::size_t i = 0; i < info.rest.size(); ++i) info.rest[i] = load_u8(p + kLiZero + i);
  return info;
}

library_info library_info::fresh(const lib_control_area& area, std::uint16_t tracks) {
  library_info info;
  info.control = area.control;
  // With a name index, sectors 4-31 belong to it and programs start at 32; without one they start
  // at 4, right behind the four header sectors.
  info.next_free = area.control[0] != 0 ? kLibFirstSectorIndexed : kLibFirstSectorPlain;
  info.name = area.name;
  std::copy(kLibMagic.begin(), kLibMagic.end(), info.magic.begin());
  info.tracks = tracks;
  return info;
}

bool libhdr_matches(const library_info& info, const lib_control_area& area, std::uint32_t tracks) {
  if (!std::equal(kLibMagic.begin(), kLibMagic.end(), info.magic.begin(),
                  [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
    return false;
  // Only the header's bytes are range-checked here; the equality test below extends the limits to
  // the control area's.
  if (info.control[0] >= kLibMaxIndexKey || info.control[2] >= kLibraryCount) return false;
  // Compared without narrowing: 65537 tracks must not pass for a stored 1.
  if (info.tracks != tracks) return false;
  if (info.control != area.control || info.installed != area.installed) return false;
  // Compared as strings, not as arrays, so bytes behind a name's last byte cannot cause a
  // mismatch.
  const auto header_name = bounded(info.name);
  const auto area_name = bounded(area.name);
  return hstr_compare(header_name.data(), area_name.data()) == 0;
}

// The magic is not written, so a header that failed on it still fails libhdr_matches afterwards.
void libhdr_rebuild(library_info& info, const lib_control_area& area, std::uint32_t tracks) {
  info.control = area.control;
  info.installed = area.installed;
  info.tracks = static_cast<std::uint16_t>(std::min<std::uint32_t>(tracks, kMaxTracks));
  info.name = area.name;
}

std::array<std::uint8_t, kLcaNameSize> lib_name_field(const char* name) {
  char cut[kLcaNameSize + 1] = {};
  // At most 8 characters are copied into 9 zeroed bytes, so the text stays terminated. A null name
  // leaves "", which gives a field of zeros; "AB" gives C1 42 and six zeros.
  if (name != nullptr) std::strncpy(cut, name, kLcaNameSize);
  std::array<std::uint8_t, kLcaNameSize> field{};
  (void)cstr_to_hstr(cut, field);
  return field;
}

void lib_name_text(const std::array<std::uint8_t, kLcaNameSize>& field, char (&out)[kLcaNameSize + 1]) {
  const auto name = bounded(field);
  std::memset(out, 0, sizeof out);
  if (name[0] == 0x80) return;  // the empty high-bit string
  // Room for a field without a last byte: its 8 characters, the 0 behind
  // it read as the last byte, and the terminator.
  char text[kLcaNameSize + 2] = {};
  (void)hstr_to_cstr(name.data(), std::span<char>(text));
  // Leaves out[8] at the 0 set above, so the result is terminated even with 8 characters.
  std::memcpy(out, text, kLcaNameSize);
}

}  // namespace vurn
