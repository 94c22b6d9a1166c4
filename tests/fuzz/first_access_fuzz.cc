// Random bytes as a data file or directory opened on a channel: its control
// area, the size of the file and the contents of its tracks go through what
// the open reads, first-access validation and the track reader, on a real
// descriptor (an in-memory file) with the real locks. Each must refuse with
// the engine's status or accept without reading or writing outside its
// buffers, and what it accepts must keep the promises the record engine
// relies on (checked below; a broken promise traps).
//
// Input: byte 0 bit 0 directory, bit 1 fresh heads (every track's head made
// from the control area, so that damage lies elsewhere more often); byte 1
// tracks - 1 (mod 3); byte 2 bytes behind the last whole track (mod 48: cut,
// whole or overlong control area); bytes 3-22 the control area; then the file
// from byte 0 (the rest zero).
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "vurn/chan/chan_open.h"
#include "vurn/format/element_codec.h"
#include "vurn/format/element_format.h"
#include "vurn/element/first_access.h"
#include "vurn/element/index_lock.h"
#include "vurn/l_vurnif.h"
#include "vurn/element/track_io.h"
#include "vurn/engine/vurn_work.h"

namespace {

using namespace vurn;

constexpr std::size_t kHeader = 3 + kControlAreaSize;

void require(bool promise) {
  if (!promise) __builtin_trap();
}

bool vurn_error(const vurn_packet& pk, int code) {
  return pk.pk_status == kPkVurnError && pk.pk_code == code;
}

// The geometry validation lets through.
void check_geometry(const vurn_fcb& ch, const KeyedGeometry& g, std::uint64_t whole) {
  require(g.index_sectors >= 1 && g.index_sectors <= kSectorsPerTrack);
  require(g.key_length <= kMaxKeyLength);
  require(g.entry_length == g.key_length + kEntryFixedBytes);
  require(g.entries_per_track >= 1);
  require(g.index_bytes() <= g.index_size());
  require(ch.index_bytes == g.index_bytes());
  require(g.hash_tracks >= 1 && g.hash_tracks <= whole);
  require(ch.tracks == g.hash_tracks);
  if (g.fixed_records()) require(g.record_length >= 1 && g.record_length <= kMaxRecordLength);
}

// What the track reader accepted: a data file's free position inside the
// data area, and entries that decode only to records inside their track.
void check_index(const KeyedGeometry& g) {
  const std::span<const std::byte> index = track_buffer().first(g.index_size());
  if (g.kind == KeyedKind::kDataFile) {
    track_head head;
    require(track_head::decode(index, g, head) == FormatFault::kOk);
  }
  for (std::uint32_t k = 0; k < g.entries_per_track; ++k) {
    index_entry e;
    const std::uint32_t offset = index_entry_offset(k, g.entry_length);
    if (index_entry::decode(index.subspan(offset, g.entry_length), g, e) != FormatFault::kOk)
      continue;
    if (e.state == EntryState::kLive || e.state == EntryState::kOverflow) {
      require(e.offset_in_track() >= g.data_start());
      require(e.offset_in_track() + e.record_length() <= kTrackSize);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeader) return 0;
  const bool directory = (data[0] & 1) != 0;
  const bool fresh_heads = (data[0] & 2) != 0;
  const std::uint32_t tracks = 1u + data[1] % 3u;
  const std::uint32_t tail = data[2] % 48u;

  std::vector<std::byte> image(tracks * kTrackSize + tail);
  const std::size_t body = std::min(size - kHeader, image.size());
  std::memcpy(image.data(), data + kHeader, body);
  // The control area goes where the engine looks for it, as far as it fits.
  const std::size_t area_at = tracks * kTrackSize;
  std::memcpy(image.data() + area_at, data + 3, std::min<std::size_t>(kControlAreaSize, tail));
  if (fresh_heads) {
    file_control_area area;
    KeyedGeometry g;
    if (file_control_area::decode(std::span(reinterpret_cast<const std::byte*>(data + 3),
                                            kControlAreaSize),
                                  area) == FormatFault::kOk &&
        keyed_geometry(area, directory ? KeyedKind::kDirectory : KeyedKind::kDataFile,
                       image.size(), g) == FormatFault::kOk)
      for (std::uint32_t t = 0; t < tracks; ++t)
        track_head::fresh(g, t).encode(
            std::span(image).subspan(track_offset(t)).first<kTrackHeadSize>());
  }

  const int fd = ::memfd_create("element", 0);
  require(fd >= 0);
  require(::write(fd, image.data(), image.size()) == static_cast<ssize_t>(image.size()));

  vurn_fcb& ch = vurn_work.fcb[0];
  ch = vurn_fcb{};
  ch.in_use = 1;
  ch.fd = static_cast<std::int16_t>(fd);
  ch.type = directory ? FcbType::kDirectory : FcbType::kData;
  ch.validate = 1;

  vurn_packet pk{};
  if (!ok_or_report(pk, read_keyed_params(ch))) {
    require(tail < kControlAreaSize && vurn_error(pk, VE_FCA_CORRUPT));
  } else if (!ok_or_report(pk, datafio_validate_file(0))) {
    require(vurn_error(pk, VE_FCA_CORRUPT) || vurn_error(pk, VE_NOT_INITIALIZED));
    // The verdict holds on the next command.
    vurn_packet again{};
    require(!ok_or_report(again, datafio_validate_file(0)) && again.pk_code == pk.pk_code);
  } else {
    require((ch.flags & (kFcbBadFile | kFcbBadGeometry)) == 0 && ch.validate == 0);
    const KeyedGeometry g = fcb_geometry(ch);
    check_geometry(ch, g, tracks);
    track_head head0 = track_head::parse(std::span(image).first<kTrackHeadSize>());
    require(check_track0_head(head0, g) == FormatFault::kOk);

    for (std::uint16_t t = 0; t < ch.tracks; ++t) {
      vurn_packet step{};
      if (!ok_or_report(step, datafio_read_idx(0, t, true))) {
        require(step.pk_status == 4 || vurn_error(step, VE_FCA_CORRUPT));
        require(vurn_work.data.owner == kNoOwner);
        continue;
      }
      require(vurn_work.data.owner == 0 && vurn_work.data.track_no == t);
      check_index(g);
      // Writing back what was read changes no byte of the file.
      require(ok_or_report(step, datafio_write_idx()));
      std::vector<std::byte> back(g.index_size());
      require(::pread(fd, back.data(), back.size(), static_cast<off_t>(track_offset(t))) ==
              static_cast<ssize_t>(back.size()));
      require(std::memcmp(back.data(), image.data() + track_offset(t), back.size()) == 0);
    }
    vurn_packet whole{};
    if (ok_or_report(whole, datafio_read_track(0, static_cast<std::uint16_t>(ch.tracks - 1), true)))
      require(std::memcmp(track_buffer().data(), image.data() + track_offset(ch.tracks - 1u),
                          kTrackSize) == 0);
  }
  (void)datafio_unlock_idx();
  require(vurn_work.data.index_lock.chan == -1);
  ch = vurn_fcb{};
  ::close(fd);
  return 0;
}
