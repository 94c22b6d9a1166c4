/*
 * Decides by arithmetic alone whether a record number lies in the used part of a file and which
 * track a search reads next. One of three functions builds a Probe, by key, after a record or for
 * room; next_probe_track then steps it, and its copy carries the mode and stop track along.
 * Nothing is kept between calls.
 */
#include "vurn/keyed/name_hash.h"

#include "vurn/format/element_format.h"

namespace vurn {

NumberReach record_number_reach(std::uint32_t record_number, std::uint32_t entries_per_track,
                                std::uint32_t hash_tracks, std::uint32_t file_tracks,
                                std::uint32_t last_track_used) {
  const std::uint64_t r = record_number;
  const std::uint64_t s = entries_per_track;
  if (r / s < hash_tracks) return NumberReach::kInFile;
  const bool has_overflow = file_tracks > hash_tracks;
  // With 10 entries per track, 3 hash tracks, 5 file tracks and 4 used entries in the last, the
  // limit is 44: record 44 is in the file, 45 beyond it. Were the last track full, record 50 would
  // try extension.
  const std::uint64_t limit =
      has_overflow ? (file_tracks - 1u) * s + last_track_used : hash_tracks * s;
  if (r < limit) return NumberReach::kInFile;
  if (r > limit) return NumberReach::kBeyondFile;
  if (!has_overflow || last_track_used >= entries_per_track) return NumberReach::kTryExtension;
  return NumberReach::kInFile;
}

Probe probe_from_home(std::uint32_t home_track, std::uint32_t hash_tracks) {
  Probe p;
  p.mode = ProbeMode::kByKey;
  p.hash_tracks = hash_tracks;
  p.stop_track = home_track;
  p.track = home_track;
  p.first_entry = first_scan_entry(home_track);
  return p;
}

Probe probe_after_record(ProbeMode mode, std::uint32_t record_number,
                         std::uint32_t entries_per_track, std::uint32_t hash_tracks,
                         std::uint32_t home_track) {
  Probe p;
  p.mode = mode;
  p.hash_tracks = hash_tracks;
  p.stop_track = home_track;
  // Widened before adding, so that the highest 32-bit record number does not wrap to position 0.
  const std::uint64_t position = static_cast<std::uint64_t>(record_number) + 1;
  const std::uint64_t track = position / entries_per_track;
  p.first_entry = static_cast<std::uint32_t>(position % entries_per_track);
  p.track = track > kMaxTracks ? kMaxTracks : static_cast<std::uint32_t>(track);
  p.wrapped = p.first_entry == 0;
  // Must precede the home check: with 10 entries, 3 hash tracks and home 0, record 29 gives track
  // 3, wraps to track 0, and only then is seen to be home.
  if (mode == ProbeMode::kByKey && p.wrapped && p.track == hash_tracks) {
    p.track = 0;
    p.first_entry = first_scan_entry(0);
  }
  if (in_overflow_area(p.track, hash_tracks)) {
    p.at_end = true;
  } else if (mode == ProbeMode::kByKey && p.wrapped && p.track == home_track) {
    // The search came round to its home track: the key area is done.
    p.at_end = true;
    p.track = hash_tracks;
    p.first_entry = 0;
  }
  return p;
}

Probe probe_for_room(std::uint32_t start_track, std::uint32_t current_track,
                     std::uint32_t hash_tracks) {
  Probe p;
  p.mode = ProbeMode::kForRoom;
  p.hash_tracks = hash_tracks;
  p.stop_track = start_track;
  p.track = current_track;
  p.at_end = in_overflow_area(current_track, hash_tracks);
  return p;
}

Probe next_probe_track(const Probe& p) {
  Probe next = p;
  next.first_entry = 0;
  // Returning here also keeps a hash_tracks of 0 from reaching the modulo below.
  if (p.at_end || in_overflow_area(p.track, p.hash_tracks)) {
    next.at_end = true;
    next.track = p.track + 1;
    return next;
  }
  const std::uint32_t following = (p.track + 1) % p.hash_tracks;
  // With 3 hash tracks and stop track 1, a key search visits 1, 2, 0, then 3.
  const bool finished = p.mode == ProbeMode::kSequential ? p.track + 1 >= p.hash_tracks
                                                         : following == p.stop_track;
  if (finished) {
    next.at_end = true;
    next.track = p.hash_tracks;
    return next;
  }
  next.track = following;
  next.wrapped = true;
  next.first_entry = first_scan_entry(following);
  return next;
}

}  // namespace vurn
