// The information sector of a program library header as a value: encode,
// decode, the fresh sector a new library gets, and the check that the header
// agrees with the control area and the file's size. Pure: no I/O. Layout in
// library_format.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "vurn/format/element_codec.h"
#include "vurn/format/library_format.h"

namespace vurn {

struct library_info {
  static constexpr std::size_t kEncodedLength = kLibInfoSize;

  std::array<std::uint8_t, 3> control{};          // 0-2
  std::uint16_t next_free = 0;                    // 3-4
  std::array<std::uint8_t, kLcaNameSize> name{};  // 5-12, high-bit
  std::uint8_t installed = 0;                     // 13
  std::array<std::uint8_t, kLibMagic.size()> magic{};  // 14-34
  std::uint8_t compress = 0;                      // 35
  std::uint16_t tracks = 0;                       // 36-37
  std::array<std::uint8_t, kLibInfoSize - kLiZero> rest{};  // 38-255, kept as stored

  void encode(std::span<std::byte, kEncodedLength> out) const;
  static library_info decode(std::span<const std::byte, kEncodedLength> in);

  // The sector of a freshly written header: control bytes and name from the
  // control area, the next free sector by whether there is a name index,
  // not installed, the magic, no gaps, the track count.
  static library_info fresh(const lib_control_area& area, std::uint16_t tracks);

  friend bool operator==(const library_info&, const library_info&) = default;
};

// The header agrees with the control area and a file of `tracks` whole
// tracks: the magic, control byte 0 below 21 and the library number below 64,
// the track count, control bytes and installed flag equal to the control
// area's, and the names equal as high-bit strings.
bool libhdr_matches(const library_info& info, const lib_control_area& area, std::uint32_t tracks);

// What the header check writes into a header that does not match: the
// control bytes, the installed flag, the track count and the name copied from
// the control area. Everything else stays.
void libhdr_rebuild(library_info& info, const lib_control_area& area, std::uint32_t tracks);

// The 8-byte name field of a MOKAL name (high-bit, zero behind it); the name
// is cut to 8 characters.
std::array<std::uint8_t, kLcaNameSize> lib_name_field(const char* name);
// The MOKAL name of a name field, NUL-terminated (at most 8 characters).
void lib_name_text(const std::array<std::uint8_t, kLcaNameSize>& field, char (&out)[kLcaNameSize + 1]);

}  // namespace vurn
