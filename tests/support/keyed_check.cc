/*
 * Loads the file into memory and judges it in two passes. The control area gives the geometry that
 * locates everything else, so a failure there ends the check at once. The first pass decodes
 * entries track by track, gathers records and faults, and notes which overflow entries exist and
 * which are pointed at. The second pass compares those two lists; it has to wait because a home
 * may point into a track not yet visited.
 */
#include "tests/support/keyed_check.h"

#include <algorithm>
#include <map>
#include <span>
#include <utility>

#include "tests/support/sandbox.h"
#include "vurn/format/element_codec.h"
#include "vurn/format/element_format.h"

namespace testsupport {
namespace {

using vurn::EntryState;
using vurn::index_entry;

// Clears the top bit of each byte and skips what is then zero: C1 00 80 42 gives "AB". Keys that
// differ only in such bits or bytes therefore match in the pointer check below.
std::string key_text(const index_entry& e) {
  std::string key;
  for (std::uint8_t b : e.key_bytes())
    if ((b & 0x7F) != 0) key += static_cast<char>(b & 0x7F);
  return key;
}

std::string where(std::uint32_t track, std::uint32_t entry) {
  return "track " + std::to_string(track) + " entry " + std::to_string(entry);
}

}  // namespace

KeyedFileReport check_keyed_file(const std::string& path, bool directory) {
  KeyedFileReport report;
  const std::string bytes = read_file(path);
  const auto image = std::as_bytes(std::span(bytes.data(), bytes.size()));
  std::uint64_t whole = vurn::whole_tracks(image.size());
  vurn::file_control_area area;
  vurn::KeyedGeometry g;
  // The order matters: the control area offset is computed only when there is a whole track, and
  // the geometry only from an area that decoded.
  if (whole == 0 ||
      vurn::file_control_area::decode(image.subspan(vurn::control_area_offset(image.size())), area) !=
          vurn::FormatFault::kOk ||
      vurn::keyed_geometry(area, directory ? vurn::KeyedKind::kDirectory : vurn::KeyedKind::kDataFile,
                           image.size(), g) != vurn::FormatFault::kOk) {
    report.faults.push_back("control area or geometry unusable");
    return report;
  }
  const auto area_bytes = image.subspan(vurn::control_area_offset(image.size()));
  // A lone track is not tested. Lowering the count before the walk also turns a pointer into the
  // unfinished track into a fault.
  if (whole > 1 &&
      vurn::track_unfinished(whole - 1, image.subspan(static_cast<std::size_t>(vurn::track_offset(
                                            static_cast<std::uint32_t>(whole - 1)))),
                             area_bytes)) {
    report.unfinished_track = true;
    --whole;
  }
  report.tracks = static_cast<std::uint32_t>(whole);
  report.hash_tracks = g.hash_tracks;
  report.per_track = g.entries_per_track;
  const std::uint32_t per_track = g.entries_per_track;

  // Does no range check: callers keep track below whole and k below per_track.
  auto entry_at = [&](std::uint32_t track, std::uint32_t k, index_entry& out) {
    const auto bytes = image.subspan(static_cast<std::size_t>(vurn::track_offset(track)) +
                                         vurn::index_entry_offset(k, g.entry_length),
                                     g.entry_length);
    return index_entry::decode(bytes, g, out);
  };
  auto data_of = [&](std::uint32_t track, const index_entry& e) {
    const auto* p = reinterpret_cast<const char*>(image.data()) + vurn::track_offset(track) +
                    e.offset_in_track();
    return std::string(p, e.record_length());
  };

  std::map<std::uint32_t, int> pointed_at;  // overflow record number -> homes pointing at it
  std::vector<std::uint32_t> overflow_entries;
  for (std::uint32_t t = 0; t < whole; ++t) {
    vurn::track_head head;
    const auto track = image.subspan(static_cast<std::size_t>(vurn::track_offset(t)), vurn::kTrackSize);
    if (vurn::track_head::decode(track, g, head) != vurn::FormatFault::kOk) {
      report.faults.push_back("track " + std::to_string(t) + ": bad head");
      // Overflow entries of a skipped track are not tallied, so they cannot count as orphans.
      continue;
    }
    // For a directory the head field is not taken as a free position; the track's end bounds its
    // records.
    const std::uint32_t limit = directory ? vurn::kTrackSize : head.free_or_entries;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    for (std::uint32_t k = 0; k < per_track; ++k) {
      index_entry e;
      if (entry_at(t, k, e) != vurn::FormatFault::kOk) {
        report.faults.push_back(where(t, k) + ": entry in no state or outside the track");
        continue;
      }
      switch (e.state) {
        case EntryState::kLive:
        case EntryState::kOverflow:
          ranges.emplace_back(e.offset_in_track(), e.offset_in_track() + e.record_length());
          if (e.offset_in_track() + e.record_length() > limit)
            report.faults.push_back(where(t, k) + ": record past the free position");
          // An overflow record is listed under its home's number when that home is met; listing it
          // here too would show it twice.
          if (e.state == EntryState::kLive)
            report.records.push_back({t * per_track + k, key_text(e), data_of(t, e), false});
          else
            overflow_entries.push_back(t * per_track + k);
          break;
        case EntryState::kMoved: {
          // A record number is track * per_track + entry: with 10 entries a track, 23 is track 2,
          // entry 3. The track is checked first because entry_at takes it unchecked.
          const std::uint32_t pointer = e.pointer();
          index_entry target;
          if (pointer / per_track >= whole ||
              entry_at(pointer / per_track, pointer % per_track, target) != vurn::FormatFault::kOk ||
              target.state != EntryState::kOverflow || key_text(target) != key_text(e)) {
            report.faults.push_back(where(t, k) + ": pointer " + std::to_string(pointer) +
                                    " leads to no overflow entry of the record");
            break;
          }
          ++pointed_at[pointer];
          report.records.push_back(
              {t * per_track + k, key_text(e), data_of(pointer / per_track, target), true});
          break;
        }
        case EntryState::kMarkedHome:
          report.faults.push_back(where(t, k) + ": home entry left marked");
          break;
        default: break;
      }
    }
    std::sort(ranges.begin(), ranges.end());
    // Once sorted, neighbours are enough to show that a track has an overlap. Ranges are
    // half-open: 100-150 and 150-180 pass, 100-150 and 140-180 are reported at byte 140.
    for (std::size_t i = 1; i < ranges.size(); ++i)
      if (ranges[i].first < ranges[i - 1].second)
        report.faults.push_back("track " + std::to_string(t) + ": records overlap at byte " +
                                std::to_string(ranges[i].first));
  }
  // An orphan is counted but is no fault, so sound() can hold with orphans present.
  for (std::uint32_t number : overflow_entries) {
    const auto found = pointed_at.find(number);
    if (found == pointed_at.end())
      ++report.orphans;
    else if (found->second > 1)
      report.faults.push_back("overflow entry " + std::to_string(number) + " has " +
                              std::to_string(found->second) + " homes");
  }
  std::sort(report.records.begin(), report.records.end(),
            [](const KeyedRecord& a, const KeyedRecord& b) { return a.number < b.number; });
  return report;
}

std::string fault_text(const KeyedFileReport& report) {
  std::string text;
  for (const std::string& f : report.faults) text += f + "\n";
  return text;
}

}  // namespace testsupport
