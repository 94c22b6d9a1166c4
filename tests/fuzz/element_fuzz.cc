// Random bytes as an element file: a control area, the size of the file
// and one track. Every decoder must refuse or accept without reading or
// writing outside its input, and what it accepts must keep the promises the
// engine relies on (checked below; a broken promise traps).
//
// Input: bytes 0-19 control area, 20 kind, 21-22 tracks behind the key
// area, 23 bytes behind the last whole track, 24-25 a record number, then
// the track (as much of its 8192 bytes as the input holds).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vurn/format/coding.h"
#include "vurn/format/element_codec.h"
#include "vurn/format/element_format.h"
#include "vurn/keyed/name_hash.h"

namespace {

using namespace vurn;

void require(bool promise) {
  if (!promise) __builtin_trap();
}

template <class T>
void require_round_trip(std::span<const std::byte> in, const T& value) {
  std::array<std::byte, T::kEncodedLength> out{};
  value.encode(out);
  require(std::memcmp(out.data(), in.data(), out.size()) == 0);
}

// The geometry promises of keyed_geometry.
void check_geometry(const KeyedGeometry& g, std::uint64_t whole) {
  require(g.index_sectors >= 1 && g.index_sectors <= kSectorsPerTrack);
  require(g.key_length <= kMaxKeyLength);
  require(g.entry_length == g.key_length + kEntryFixedBytes);
  require(g.entries_per_track >= 1);
  require(g.index_bytes() <= g.index_base + g.index_size());
  require(g.data_start() <= kTrackSize);
  require(g.hash_tracks >= 1 && g.hash_tracks <= whole);
  if (g.fixed_records()) require(g.record_length >= 1 && g.record_length <= kMaxRecordLength);
}

// Decode every index entry of the track the way the engine walks it, and
// touch the bytes of each record it accepts.
void check_track(std::span<const std::byte> track, const KeyedGeometry& g) {
  std::vector<std::byte> full(kTrackSize);
  if (!track.empty()) std::memcpy(full.data(), track.data(), track.size());
  const std::span<const std::byte> index = std::span(full).subspan(g.index_base, g.index_size());

  track_head head;
  if (track_head::decode(index, g, head) == FormatFault::kOk) {
    require_round_trip(index, head);
    if (g.kind == KeyedKind::kDataFile)
      require(head.free_or_entries >= g.data_start() && head.free_or_entries <= kTrackSize);
    (void)check_track0_head(head, g);  // any answer will do; it must not fault
  }

  unsigned checksum = 0;
  for (std::uint32_t k = 0; k < g.entries_per_track; ++k) {
    const std::uint32_t offset = index_entry_offset(k, g.entry_length);
    require(offset + g.entry_length <= index.size());
    const std::span<const std::byte> bytes = index.subspan(offset, g.entry_length);
    index_entry e;
    if (index_entry::decode(bytes, g, e) != FormatFault::kOk) continue;
    std::vector<std::byte> again(e.encoded_length());
    require(e.encode(again));
    require(std::memcmp(again.data(), bytes.data(), again.size()) == 0);
    require(e.key_bytes().size() <= e.key_size);
    if (e.state == EntryState::kLive || e.state == EntryState::kOverflow) {
      require(e.offset_in_track() >= g.data_start());
      const std::span<const std::byte> record =
          std::span(full).subspan(e.offset_in_track(), e.record_length());
      for (std::byte b : record) checksum += std::to_integer<unsigned>(b);
    }
    if (e.state == EntryState::kMoved) {
      require(e.pointer() <= kMaxOverflowPointer);
      const RecordPosition at = record_position(e.pointer(), g.entries_per_track);
      require(at.entry < g.entries_per_track);
    }
    // A key stored from a packet key is found again by that key.
    std::string packet_key(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    for (char& c : packet_key) c = static_cast<char>((c & 0x7F) | 0x20);
    e.set_key(packet_key);
    require(e.key_size == 0 || e.key_matches(packet_key));
  }
  require(leading_used_entries(index, g) <= g.entries_per_track);
  (void)checksum;
}

// Walk every probe of the file to its end: each must stop within one visit
// per track, and the reach of a record number must not fault.
void check_probes(const KeyedGeometry& g, std::uint32_t file_tracks, std::uint32_t record,
                  std::span<const std::byte> key_bytes) {
  const std::string_view key(reinterpret_cast<const char*>(key_bytes.data()), key_bytes.size());
  const std::int32_t home = name_hash(key, g.key_length, g.hash_tracks);
  require(home >= 0 && static_cast<std::uint32_t>(home) < g.hash_tracks);
  const std::uint32_t s = g.entries_per_track;
  const Probe starts[] = {
      probe_from_home(static_cast<std::uint32_t>(home), g.hash_tracks),
      probe_after_record(ProbeMode::kByKey, record, s, g.hash_tracks,
                         static_cast<std::uint32_t>(home)),
      probe_after_record(ProbeMode::kSequential, record, s, g.hash_tracks, 0),
      next_probe_track(probe_for_room(static_cast<std::uint32_t>(home) % g.hash_tracks,
                                      record % file_tracks, g.hash_tracks)),
  };
  (void)record_number_reach(record, s, g.hash_tracks, file_tracks, record % (s + 1));
  // Long files walk the same arithmetic as short ones, only slower.
  if (file_tracks > 1024) return;
  for (Probe p : starts) {
    std::uint32_t visits = 0;
    while (p.track < file_tracks) {
      // first_entry == S: nothing to scan (entry 1 of track 0 when S is 1).
      require(p.first_entry <= s);
      require(p.track != 0 || p.first_entry >= 1);
      require(++visits <= file_tracks);
      p = next_probe_track(p);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> in = byte_view(data, size);

  file_control_area area;
  if (file_control_area::decode(in, area) != FormatFault::kOk) return 0;
  require_round_trip(in, area);
  lib_control_area lib;
  require(lib_control_area::decode(in, lib) == FormatFault::kOk);
  require_round_trip(in, lib);

  std::uint8_t kind_byte = 0, tail = 0;
  std::uint16_t extra_tracks = 0, record = 0;
  (void)get_u8_at(in, 20, kind_byte);
  (void)get_le16_at(in, 21, extra_tracks);
  (void)get_u8_at(in, 23, tail);
  (void)get_le16_at(in, 24, record);
  const std::span<const std::byte> track =
      in.size() > 26 ? in.subspan(26, std::min<std::size_t>(in.size() - 26, kTrackSize))
                     : std::span<const std::byte>{};

  const KeyedKind kind = static_cast<KeyedKind>(kind_byte % 3);
  const std::uint64_t whole = static_cast<std::uint64_t>(area.hash_tracks) + extra_tracks % 64;
  const std::uint64_t file_size = whole * kTrackSize + tail % 64;
  (void)extension_track_count(area, whole);

  KeyedGeometry g;
  if (keyed_geometry(area, kind, file_size, g) != FormatFault::kOk) {
    // Decoders still meet the track with a geometry that is known good.
    check_track(track, kLibraryIndexGeometry);
    return 0;
  }
  check_geometry(g, whole);
  check_track(track, g);
  check_probes(g, static_cast<std::uint32_t>(std::min<std::uint64_t>(whole, kMaxTracks)), record,
               track.first(std::min<std::size_t>(track.size(), kMaxKeyLength)));
  return 0;
}
