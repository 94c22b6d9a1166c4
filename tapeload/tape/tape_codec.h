// Decoding the blocks of an archive tape (layouts in tape_format.h): the
// header and its catalogue, the volume table of a device track and the
// element directory of a volume track, with the labels kept for devices and
// volumes. Pure functions over one block: every field is read within the
// block, and every walk ends at its table's end or the block's end.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "tapeload/tape/tape_format.h"

namespace tapeload {

// A name or text of the tape as a C string.
template <std::size_t N>
using TapeText = std::array<char, N + 1>;
using TapeName = TapeText<kNameMax>;

struct ArchiveHeader {
  bool has_mark = false;   // the block begins with the label mark
  TapeName name = {};      // archive name
  int cartridge = 0;       // cartridge number
  char mark = ' ';         // archive mark
  TapeText<kHeaderTextMax> date = {};
  TapeText<kHeaderTextMax> time = {};
  int tpt = 0;             // tracks per cartridge
};

// The header fields of a header or label block. Without the label mark the
// other fields are left as they are.
ArchiveHeader decode_header(BlockView block);

struct CatalogueRecord {
  std::int8_t type = 0;
  std::uint8_t device = 0;   // low 5 bits
  TapeName name1 = {};
  TapeName name2 = {};
  std::int16_t tracks = 0;
  std::array<std::uint8_t, kAttributes> attrs = {};
};

// Hands each catalogue entry of a header block to `take` in tape order,
// until the end mark, an entry that does not fit in the block, or `take`
// returning false.
void walk_catalogue(BlockView block, const std::function<bool(const CatalogueRecord&)>& take);

struct VolumeRecord {
  TapeText<kTableNameSize> name = {};
  std::int16_t start = 0;    // relative to the device's start track
  std::int16_t length = 0;
};

struct ElementRecord {
  TapeText<kTableNameSize> name = {};
  std::array<std::uint8_t, 8> attrs8 = {};
  std::int8_t type = 0;
  std::int16_t start = 0;    // relative to the volume's start track
  std::int16_t length = 0;
  std::array<std::uint8_t, kAttributes> attrs3 = {};
};

using Label = std::array<std::uint8_t, kLabelSize>;

// The device label of a device track, and each non-empty entry of its
// volume table in table order.
Label device_label(BlockView block);
void walk_volume_table(BlockView block, const std::function<void(const VolumeRecord&)>& take);

// The volume label of a volume track, and each non-empty entry of its
// element directory in directory order.
Label volume_label(BlockView block);
void walk_element_directory(BlockView block, const std::function<void(const ElementRecord&)>& take);

}  // namespace tapeload
