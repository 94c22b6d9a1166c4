/*
 * Turns a keyed file's control area into the geometry fields of its channel and decides whether
 * record commands may use that channel. At open, the fields are filled and checked against the
 * file size; the first record command then compares them with the file's own track 0 head, or asks
 * the installed check for a library. The verdicts stay in the channel's flags, so later commands
 * need no further file access here.
 */
#include "vurn/element/first_access.h"

#include <array>

#include "vurn/element/element_ctrl.h"
#include "vurn/engine/engine_error.h"
#include "vurn/l_vurnif.h"
#include "vurn/engine/vurn_work.h"

namespace vurn {
namespace {

LibraryHeaderCheck g_library_header_check = nullptr;

KeyedKind keyed_kind(FcbType type) {
  return type == FcbType::kDirectory ? KeyedKind::kDirectory : KeyedKind::kDataFile;
}

}  // namespace

void fcb_set_keyed_geometry(vurn_fcb& ch, const file_control_area& area, std::uint64_t file_size) {
  const std::int32_t index_sectors = area.index_sectors;
  const std::int32_t key_length = area.key_length();
  // This assignment drops all earlier flags, so it has to come before the fixed-records and
  // bad-geometry flags are added.
  ch.flags = static_cast<std::uint8_t>(area.no_hash() ? kFcbNoHash : 0);
  ch.index_sectors = area.index_sectors;
  ch.key_len = area.key_length();
  std::int32_t entry_length = 0;
  std::int32_t entries = 0;
  if (ch.type == FcbType::kDirectory) {
    entry_length = static_cast<std::int32_t>(entry_length_for_key(static_cast<std::uint32_t>(key_length)));
    // In a directory the length byte gives the record length, with 0 standing for the maximum; the
    // entry length follows from the key. In a data file the same byte is the entry length.
    const std::int32_t record_length =
        area.length_byte == 0 ? static_cast<std::int32_t>(kMaxRecordLength) : area.length_byte;
    entries = dir_capacity(index_sectors, entry_length, record_length);
    ch.record_len = static_cast<std::int16_t>(record_length);
    ch.flags |= kFcbFixedRecords;
  } else {
    entry_length = area.length_byte;
    entries = data_entries_per_track(index_sectors, entry_length);
    ch.record_len = 0;
  }
  ch.entry_len = static_cast<std::uint8_t>(entry_length);
  ch.entries_per_track = static_cast<std::int16_t>(entries);
  // Track head plus entries: 100 entries of 11 bytes give 11 * 100 + 7 = 1107.
  ch.index_bytes = static_cast<std::uint16_t>(entry_length * entries + kTrackHeadSize);
  const std::uint32_t tracks = area.track_count(whole_tracks(file_size));
  ch.tracks = static_cast<std::uint16_t>(tracks);
  ch.hash_tracks = static_cast<std::int16_t>(tracks);
  // The check works from the area itself, not from the narrowed channel fields, but needs ch.type
  // set by the caller.
  datafio_check_geometry(ch, area, file_size);
}

void datafio_check_geometry(vurn_fcb& ch, const file_control_area& area, std::uint64_t file_size) {
  KeyedGeometry g;
  // The flag is cleared as well as set, so a repeated call replaces the earlier verdict.
  if (keyed_geometry(area, keyed_kind(ch.type), file_size, g) == FormatFault::kOk)
    ch.flags &= static_cast<std::uint8_t>(~kFcbBadGeometry);
  else
    ch.flags |= kFcbBadGeometry;
}

KeyedGeometry fcb_geometry(const vurn_fcb& ch) {
  if (ch.type == FcbType::kLibrary) return kLibraryIndexGeometry;
  KeyedGeometry g;
  g.kind = keyed_kind(ch.type);
  g.index_sectors = ch.index_sectors;
  g.key_length = ch.key_len;
  g.entry_length = ch.entry_len;
  g.no_hash = (ch.flags & kFcbNoHash) != 0;
  g.record_length = static_cast<std::uint16_t>(ch.record_len);
  g.entries_per_track = static_cast<std::uint16_t>(ch.entries_per_track);
  // The channel keeps the count signed; the cast restores it: 40000 is stored as -25536 and comes
  // back as 40000.
  g.hash_tracks = static_cast<std::uint16_t>(ch.hash_tracks);
  g.index_base = 0;
  return g;
}

Result datafio_validate_file(int chan) {
  vurn_work.data.current_chan = chan;
  vurn_fcb& ch = vurn_work.fcb[chan];
  if (ch.validate) {
    if (ch.type == FcbType::kData || ch.type == FcbType::kDirectory) {
      // Returning with validate still set makes every later command fail here again. A failed head
      // read leaves it set too, so the next command retries.
      if (ch.flags & kFcbBadGeometry) return Result::vurn(VE_FCA_CORRUPT);
      std::array<std::byte, kTrackHeadSize> bytes{};
      if (const Result r = dctrl_head_read(ch.fd, bytes); !r.is_ok()) return r;
      if (check_track0_head(track_head::parse(bytes), fcb_geometry(ch)) != FormatFault::kOk)
        ch.flags |= kFcbBadFile;
    } else if (ch.type == FcbType::kLibrary) {
      // Starts false so that a library channel is refused when no check is installed.
      bool matches = false;
      if (g_library_header_check != nullptr) {
        if (const Result r = g_library_header_check(chan, matches); !r.is_ok()) return r;
      }
      if (!matches) ch.flags |= kFcbBadFile;
    }
    ch.validate = 0;
  }
  // Tested outside the block above, because a mismatch found once must refuse later commands too.
  if (ch.flags & kFcbBadFile) return Result::vurn(VE_NOT_INITIALIZED);
  return Result::ok();
}

// Channels already validated are not checked again with the new function.
LibraryHeaderCheck set_library_header_check(LibraryHeaderCheck check) {
  const LibraryHeaderCheck previous = g_library_header_check;
  g_library_header_check = check;
  return previous;
}

}  // namespace vurn
