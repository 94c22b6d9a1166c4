// Random tracks as the legacy elements of an archive tape: the readers of
// data-file slots, text-file-area directories and document chains, library
// tables and directory records must read nothing outside a track (every
// track lies in a heap allocation of exactly its size), hand out only data
// inside the track it came from, and every walk must end, whatever the
// slots, entries and links say.
//
// Input: three attribute bytes, then the element's tracks (at most
// kTracksMax; a short last track is filled with zeros).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "tapeload/legacy/legacy_codec.h"

namespace {

using namespace tapeload;

constexpr std::size_t kTracksMax = 16;
constexpr std::size_t kPiecesMax = 1u << 20;

void require(bool promise) {
  if (!promise) __builtin_trap();
}

bool inside(std::span<const std::uint8_t> part, const Block& track) {
  return part.data() >= track.data() && part.data() + part.size() <= track.data() + track.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kAttributes) return 0;
  Attributes attrs{data[0], data[1], data[2]};
  data += kAttributes;
  size -= kAttributes;
  std::vector<std::unique_ptr<Block>> tracks;
  for (std::size_t at = 0; (at < size || tracks.empty()) && tracks.size() < kTracksMax; at += kBlockSize) {
    auto track = std::make_unique<Block>();
    track->fill(0);
    if (at < size) std::memcpy(track->data(), data + at, std::min(kBlockSize, size - at));
    tracks.push_back(std::move(track));
  }
  const int count = static_cast<int>(tracks.size());
  const ElementTrack element = [&](int t) -> BlockView {
    require(t >= 0 && t < count);
    return BlockView(*tracks[static_cast<std::size_t>(t)]);
  };

  DataFileGeometry data_file;
  if (data_file_geometry(attrs, data_file)) {
    for (const auto& track : tracks)
      (void)walk_data_track(BlockView(*track), data_file, [&](const DataRecord& r) {
        // The key as the text reader reads the same bytes, whole through c_str().
        const std::size_t key_at =
            kDataSlotsStart + static_cast<std::size_t>(r.slot * data_file.slot_length) + kSlotKey;
        const auto key_length = static_cast<std::size_t>(data_file.key_length);
        const std::string key = high_bit_text(BlockView(*track).subspan(key_at, key_length), key_length);
        require(inside(r.data, *track) && r.key.view() == key && r.key.c_str() == key);
      });
  }

  OldTextDirectory directory;
  if (read_text_directory(element, count, attrs, directory)) {
    std::size_t pieces = 0;
    for (const OldDocument& doc : directory.documents) {
      require(doc.type >= 0 && doc.type <= kDocTypeMax);
      (void)walk_document(element, count, doc, [&](std::span<const std::uint8_t> text) {
        require(++pieces < kPiecesMax && text.size() <= kSectorSize);
      });
    }
  }

  OldLibrary library;
  if (read_old_library(BlockView(*tracks[0]), count, attrs, library)) {
    for (const OldProgram& p : library.programs)
      require(p.first_sector >= kLibraryHeaderSectors && p.sectors > 0 &&
              p.first_sector + p.sectors <= count * kTrackSectors);
  }

  DirectoryGeometry dir;
  if (directory_geometry(attrs, dir)) {
    for (const auto& track : tracks)
      walk_directory_track(BlockView(*track), dir, [&](const DirectoryRecord& r) {
        require(inside(r.data, *track) && r.key.size() <= kKeyMax);
      });
  }
  return 0;
}
