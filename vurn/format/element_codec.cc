/*
 * Translates the control areas, track heads and index entries of keyed files between stored bytes
 * and plain values, and refuses bytes that would lead later code outside a track. A control area
 * is decoded first; keyed_geometry turns it and the file size into a KeyedGeometry, and the head
 * and entry decoders then take their limits from that geometry. Decoders work on an input whose
 * length they have checked and write the caller's output only once their checks have passed. No
 * state is held between calls.
 */
#include "vurn/format/element_codec.h"

#include <algorithm>

#include "vurn/format/coding.h"

namespace vurn {

// ---- File control area ------------------------------------------------------

void file_control_area::encode(std::span<std::byte, kEncodedLength> out) const {
  std::byte* p = out.data();
  store_u8(p + kCaIndexSectors, index_sectors);
  store_u8(p + kCaLengthByte, length_byte);
  store_u8(p + kCaKeyByte, key_byte);
  store_le16(p + kCaHashTracks, hash_tracks);
  // Written as held, not derived from hash_tracks. Code that changes hash_tracks must set the
  // complement too, or check_valid() fails and track_count() falls back to the file's whole-track
  // count.
  store_le16(p + kCaHashCheck, hash_check);
  store_u8(p + kCaExtensionFlags, extension_flags);
  store_u8(p + kCaExtensionIncrement, extension_increment);
  store_le16(p + kCaExtensionMaximum, extension_maximum);
  store_u8(p + kCaOptionFlags, option_flags);
  for (std::size_t i = 0; i < reserved.size(); ++i) store_u8(p + kCaReserved + i, reserved[i]);
}

FormatFault file_control_area::decode(std::span<const std::byte> in, file_control_area& out) {
  if (in.size() < kEncodedLength) return FormatFault::kTruncated;
  const std::byte* p = in.data();
  out.index_sectors = load_u8(p + kCaIndexSectors);
  out.length_byte = load_u8(p + kCaLengthByte);
  out.key_byte = load_u8(p + kCaKeyByte);
  out.hash_tracks = load_le16(p + kCaHashTracks);
  out.hash_check = load_le16(p + kCaHashCheck);
  out.extension_flags = load_u8(p + kCaExtensionFlags);
  out.extension_increment = load_u8(p + kCaExtensionIncrement);
  out.extension_maximum = load_le16(p + kCaExtensionMaximum);
  out.option_flags = load_u8(p + kCaOptionFlags);
  for (std::size_t i = 0; i < out.reserved.size(); ++i)
    out.reserved[i] = load_u8(p + kCaReserved + i);
  return FormatFault::kOk;
}

// Takes the smallest of the increment, the room below the area's maximum and the room below
// kMaxTracks. With increment 8, maximum 10 and 7 tracks present, the result is min(8, 10 - 7) = 3;
// with 10 present it is 0.
std::uint32_t extension_track_count(const file_control_area& area,
                                    std::uint64_t whole_track_count) {
  std::uint64_t count = area.increment_tracks();
  if (area.extension_maximum != 0) {
    // Must come before the subtraction: the values are unsigned, so a file already past its
    // maximum would wrap to a huge remainder and get the full increment.
    if (whole_track_count >= area.extension_maximum) return 0;
    count = std::min<std::uint64_t>(count, area.extension_maximum - whole_track_count);
  }
  if (whole_track_count >= kMaxTracks) return 0;
  count = std::min<std::uint64_t>(count, kMaxTracks - whole_track_count);
  return static_cast<std::uint32_t>(count);
}

void lib_control_area::encode(std::span<std::byte, kEncodedLength> out) const {
  std::byte* p = out.data();
  for (std::size_t i = 0; i < control.size(); ++i) store_u8(p + kLcaControlBytes + i, control[i]);
  // The zero_* bytes are written as held rather than forced to 0, so an area decoded from an
  // element that uses these bytes differently encodes back unchanged.
  for (std::size_t i = 0; i < zero_3.size(); ++i) store_u8(p + 3 + i, zero_3[i]);
  for (std::size_t i = 0; i < name.size(); ++i) store_u8(p + kLcaName + i, name[i]);
  store_u8(p + kLcaInstalled, installed);
  for (std::size_t i = 0; i < zero_14.size(); ++i) store_u8(p + kLcaInstalled + 1 + i, zero_14[i]);
}

FormatFault lib_control_area::decode(std::span<const std::byte> in, lib_control_area& out) {
  if (in.size() < kEncodedLength) return FormatFault::kTruncated;
  const std::byte* p = in.data();
  for (std::size_t i = 0; i < out.control.size(); ++i)
    out.control[i] = load_u8(p + kLcaControlBytes + i);
  for (std::size_t i = 0; i < out.zero_3.size(); ++i) out.zero_3[i] = load_u8(p + 3 + i);
  for (std::size_t i = 0; i < out.name.size(); ++i) out.name[i] = load_u8(p + kLcaName + i);
  out.installed = load_u8(p + kLcaInstalled);
  for (std::size_t i = 0; i < out.zero_14.size(); ++i)
    out.zero_14[i] = load_u8(p + kLcaInstalled + 1 + i);
  return FormatFault::kOk;
}

// ---- Keyed geometry ---------------------------------------------------------

FormatFault keyed_geometry(const file_control_area& area, KeyedKind kind,
                           std::uint64_t file_size, KeyedGeometry& out) {
  const std::uint64_t whole = whole_tracks(file_size);
  // The bytes behind the last whole track must hold the control area. A file of 16404 bytes has
  // two tracks of 8192 and exactly the 20 bytes needed.
  if (whole == 0 || file_size - whole * kTrackSize < kControlAreaSize)
    return FormatFault::kBadGeometry;
  // The library index has a fixed layout, so nothing in area is looked at; only the size check
  // above applies to it.
  if (kind == KeyedKind::kLibraryIndex) {
    out = kLibraryIndexGeometry;
    return FormatFault::kOk;
  }

  const std::int32_t index_sectors = area.index_sectors;
  const std::int32_t key_length = area.key_length();
  if (index_sectors < 1 || index_sectors > static_cast<std::int32_t>(kSectorsPerTrack) ||
      key_length > kMaxKeyLength)
    return FormatFault::kBadGeometry;

  // Cannot overflow the one-byte fields below, because the key length has already been limited to
  // kMaxKeyLength.
  const std::int32_t entry_length = static_cast<std::int32_t>(entry_length_for_key(
      static_cast<std::uint32_t>(key_length)));
  std::int32_t record_length = 0;
  std::int32_t entries = 0;
  if (kind == KeyedKind::kDataFile) {
    // A data file stores E although it follows from the key length, so the two must agree: a key
    // length of 10 requires a length byte of 13.
    if (area.length_byte != entry_length) return FormatFault::kBadGeometry;
    entries = data_entries_per_track(index_sectors, entry_length);
  } else {
    // One byte cannot hold 256, so a directory with 256-byte records stores 0 here.
    record_length = area.length_byte == 0 ? static_cast<std::int32_t>(kMaxRecordLength)
                                          : area.length_byte;
    entries = dir_capacity(index_sectors, entry_length, record_length);
  }
  // Record numbers are divided by S: a track without entries is unusable.
  if (entries < 1) return FormatFault::kBadGeometry;

  // With a valid check this is the stored count, which may be 0 or larger than the file; both are
  // refused, since the count is the hash modulus and each home track must exist. With an invalid
  // check it is derived from whole and cannot exceed it.
  const std::uint32_t tracks = area.track_count(whole);
  if (tracks < 1 || tracks > whole) return FormatFault::kBadGeometry;

  // Assigned only after the last check, so a refused area leaves the caller's geometry as it was.
  out = KeyedGeometry{};
  out.kind = kind;
  out.index_sectors = static_cast<std::uint8_t>(index_sectors);
  out.key_length = static_cast<std::uint8_t>(key_length);
  out.entry_length = static_cast<std::uint8_t>(entry_length);
  out.no_hash = area.no_hash();
  out.record_length = static_cast<std::uint16_t>(record_length);
  out.entries_per_track = static_cast<std::uint16_t>(entries);
  out.hash_tracks = static_cast<std::uint16_t>(tracks);
  out.index_base = 0;
  return FormatFault::kOk;
}

// ---- Track head -------------------------------------------------------------

void track_head::encode(std::span<std::byte, kEncodedLength> out) const {
  std::byte* p = out.data();
  store_le16(p + kThFreeOrEntries, free_or_entries);
  store_u8(p + kThIndexSectors, index_sectors);
  store_u8(p + kThLengthByte, length_byte);
  // The gap flag has its own field, so any copy of that bit in key_byte is masked out and gap_flag
  // alone decides what is stored.
  store_u8(p + kThKeyByte,
           static_cast<std::uint8_t>((key_byte & ~kGapFlag) | (gap_flag ? kGapFlag : 0)));
  store_le16(p + kThHashTracks, hash_tracks);
}

// Track numbers count up from first_track, and only number 0 gets the geometry fields, so
// first_track must be the real position in the file. A partial track at the end of the span gets
// no head.
void encode_fresh_heads(const KeyedGeometry& g, std::uint32_t first_track, std::span<std::byte> tracks) {
  for (std::size_t at = 0; at + kTrackSize <= tracks.size(); at += kTrackSize)
    track_head::fresh(g, first_track + static_cast<std::uint32_t>(at / kTrackSize))
        .encode(tracks.subspan(at).first<track_head::kEncodedLength>());
}

track_head track_head::parse(std::span<const std::byte, kEncodedLength> in) {
  const std::byte* p = in.data();
  track_head head;
  head.free_or_entries = load_le16(p + kThFreeOrEntries);
  head.index_sectors = load_u8(p + kThIndexSectors);
  head.length_byte = load_u8(p + kThLengthByte);
  const std::uint8_t key_byte = load_u8(p + kThKeyByte);
  head.key_byte = static_cast<std::uint8_t>(key_byte & ~kGapFlag);
  head.gap_flag = (key_byte & kGapFlag) != 0;
  head.hash_tracks = load_le16(p + kThHashTracks);
  return head;
}

FormatFault track_head::decode(std::span<const std::byte> in, const KeyedGeometry& g,
                               track_head& out) {
  if (in.size() < kEncodedLength) return FormatFault::kTruncated;
  const track_head head = parse(in.first<kEncodedLength>());
  // A free position equal to kTrackSize is accepted and means the track is full. With two index
  // sectors the accepted range is 512 to 8192. For fixed-record files the same field is an entry
  // count and is passed on unchecked here.
  if (g.kind == KeyedKind::kDataFile &&
      (head.free_or_entries < g.data_start() || head.free_or_entries > kTrackSize))
    return FormatFault::kBadFreePosition;
  out = head;
  return FormatFault::kOk;
}

FormatFault check_track0_head(const track_head& head, const KeyedGeometry& g) {
  const auto mismatch = [&] {
    if (head.index_sectors != g.index_sectors) return true;
    // The mask leaves the no-hash flag out of the comparison, so a head and a geometry that differ
    // only in that flag still match.
    if ((head.key_byte & kKeyLengthMask) != g.key_length) return true;
    if (head.hash_tracks != g.hash_tracks) return true;
    if (g.kind == KeyedKind::kDataFile)
      return head.length_byte != g.entry_length ||
             head.length_byte - static_cast<int>(kEntryFixedBytes) != g.key_length;
    const std::uint32_t record_length =
        head.length_byte == 0 ? kMaxRecordLength : head.length_byte;
    if (record_length != g.record_length) return true;
    const std::int32_t best = best_index_sectors(g.entry_length, g.record_length);
    const std::int32_t capacity =
        dir_capacity(head.index_sectors, g.entry_length, g.record_length);
    // A directory head has to agree with the computed layout as well as with the channel: its
    // index sector count must be the best one for E and R, and its entry count must equal the
    // capacity that follows.
    return head.index_sectors != best || head.free_or_entries != capacity ||
           capacity != g.entries_per_track;
  };
  // The library index is checked through the library header instead.
  if (g.kind == KeyedKind::kLibraryIndex) return FormatFault::kOk;
  return mismatch() ? FormatFault::kHeadMismatch : FormatFault::kOk;
}

// ---- Index entry ------------------------------------------------------------

std::span<const std::uint8_t> index_entry::key_bytes() const {
  // Bit 7 is set on each key byte but the last, so the first byte without it ends the key. "AB" is
  // stored as C1 42 and gives two bytes; an empty key gives its single 0 byte.
  for (std::size_t i = 0; i < key_size; ++i)
    if ((key[i] & 0x80) == 0) return {key.data(), i + 1};
  return {key.data(), key_size};
}

namespace {
// The packet key as the engine uses it: up to its NUL, cut to the key length.
std::string_view cut_key(std::string_view packet_key, std::size_t key_size) {
  // The NUL is looked for before the length cut, so padding behind a short key never becomes part
  // of it. The result is a view into the caller's characters.
  const std::size_t nul = packet_key.find('\0');
  if (nul != std::string_view::npos) packet_key = packet_key.substr(0, nul);
  return packet_key.substr(0, std::min(packet_key.size(), key_size));
}
}  // namespace

// key_size must be set beforehand, since it decides where the key is cut; with a key_size of 0
// nothing is stored.
void index_entry::set_key(std::string_view packet_key) {
  key.fill(0);
  const std::string_view cut = cut_key(packet_key, key_size);
  for (std::size_t i = 0; i < cut.size(); ++i)
    key[i] = static_cast<std::uint8_t>(static_cast<unsigned char>(cut[i]) | 0x80);
  if (!cut.empty()) key[cut.size() - 1] &= 0x7F;
}

bool index_entry::key_matches(std::string_view packet_key) const {
  // The search key gets the same cut as in set_key, so a key longer than the field still finds the
  // entry stored under its shortened form.
  const std::string_view cut = cut_key(packet_key, key_size);
  // An empty search key matches no entry, not even one stored with an empty key.
  if (cut.empty()) return false;
  for (std::size_t i = 0; i < cut.size(); ++i) {
    if ((key[i] & 0x7F) != static_cast<unsigned char>(cut[i])) return false;
    // Both keys must end at the same byte. Against a stored "AB" (C1 42), "ABC" fails at B because
    // the stored key ends there, and "A" fails at A because the stored key goes on.
    const bool stored_ends_here = (key[i] & 0x80) == 0;
    if (stored_ends_here != (i + 1 == cut.size())) return false;
  }
  return true;
}

bool index_entry::encode(std::span<std::byte> out) const {
  if (out.size() < encoded_length()) return false;
  std::uint8_t byte0 = 0;
  std::uint8_t b1 = byte1;
  std::uint8_t b2 = byte2;
  switch (state) {
    case EntryState::kEmpty: byte0 = 0; break;
    case EntryState::kLive:
    // A live entry has no state bits: byte 0 is just the sector, so sector 3 is stored as 03.
    case EntryState::kInvalid: byte0 = low_bits & kLowBitsMask; break;
    case EntryState::kMoved: byte0 = kStateMoved | (low_bits & kLowBitsMask); break;
    case EntryState::kMarkedHome: byte0 = kMarkedHomeByte; break;
    case EntryState::kOverflow: byte0 = kStateOverflow | (low_bits & kLowBitsMask); break;
    case EntryState::kDeleted: byte0 = kStateDeleted | (low_bits & kLowBitsMask); break;
    // This state is spread over all three bytes, so it replaces byte1 and byte2 as well.
    case EntryState::kReclaimed: byte0 = b1 = b2 = kReclaimedByte; break;
  }
  std::byte* p = out.data();
  store_u8(p, byte0);
  store_u8(p + 1, b1);
  store_u8(p + 2, b2);
  for (std::size_t i = 0; i < key_size; ++i) store_u8(p + kEntryFixedBytes + i, key[i]);
  return true;
}

FormatFault index_entry::decode(std::span<const std::byte> in, const KeyedGeometry& g,
                                index_entry& out) {
  const std::size_t length = g.entry_length;
  // Bounds E as well as the input: the key loop below writes E - 3 bytes into an array of
  // kMaxKeyLength.
  if (length < kEntryFixedBytes || length > kMaxEntryLength || in.size() < length)
    return FormatFault::kTruncated;
  const std::byte* p = in.data();
  index_entry e;
  const std::uint8_t byte0 = load_u8(p);
  e.byte1 = load_u8(p + 1);
  e.byte2 = load_u8(p + 2);
  e.state = entry_state(byte0, e.byte1, e.byte2);
  e.low_bits = byte0 & kLowBitsMask;
  if (e.state == EntryState::kInvalid) return FormatFault::kBadEntryState;
  // Only these two states locate a record in this track; in a moved entry the same bits are a
  // record number, so the range check would be meaningless.
  if (e.state == EntryState::kLive || e.state == EntryState::kOverflow) {
    const std::uint32_t start = e.offset_in_track();
    // Sector 31 with offset 255 starts at byte 8191, so a length of 1 ends at 8192 and is
    // accepted, while a length of 2 is refused.
    if (start < g.data_start() || start + e.record_length() > kTrackSize)
      return FormatFault::kOutsideTrack;
  }
  e.key_size = static_cast<std::uint8_t>(length - kEntryFixedBytes);
  for (std::size_t i = 0; i < e.key_size; ++i) e.key[i] = load_u8(p + kEntryFixedBytes + i);
  out = e;
  return FormatFault::kOk;
}

// Stops at the first entry whose byte 0 is 0, so used entries behind a gap are not counted: used,
// used, empty, used gives 2. An index span too short for all entries ends the count instead of
// being read past its end.
std::uint32_t leading_used_entries(std::span<const std::byte> index, const KeyedGeometry& g) {
  std::uint32_t used = 0;
  while (used < g.entries_per_track) {
    const std::size_t offset = index_entry_offset(used, g.entry_length);
    std::uint8_t byte0 = 0;
    if (!get_u8_at(index, offset, byte0) || byte0 == 0) break;
    ++used;
  }
  return used;
}

}  // namespace vurn
