// mokalpath's control-area check over random areas and file sizes: an old
// area (bytes 5-6 not the complement of bytes 3-4) must come back as a
// valid area with its bytes 0-2, the file's whole-track count and zeros in
// bytes 7-19; a current one must be left alone. And the library pass's
// check of a library's two control areas over random bytes must answer
// without reading outside them (a broken promise traps).
//
// Input: bytes 0-7 the file size (little-endian), bytes 8-27 the data
// control area, then a library's information sector (256 bytes) and end
// control area (20 bytes) when present.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "tools/mokalpath/control_area.h"
#include "tools/mokalpath/lib_entry.h"

namespace {

using namespace vurn;

void require(bool promise) {
  if (!promise) __builtin_trap();
}

constexpr std::size_t kSizeBytes = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kSizeBytes) return 0;
  std::uint64_t file_size = 0;
  for (std::size_t i = 0; i < kSizeBytes; ++i) file_size |= static_cast<std::uint64_t>(data[i]) << (8 * i);
  const auto stored = std::as_bytes(std::span(data + kSizeBytes, size - kSizeBytes));
  const auto fixed = mokalpath::control_area_repair(stored, file_size);
  file_control_area before;
  if (file_control_area::decode(stored, before) != FormatFault::kOk) {
    require(!fixed);
    return 0;
  }
  require(fixed.has_value() == !before.check_valid());
  if (fixed) {
    const std::uint64_t tracks = file_size / kTrackSize;
    require(fixed->check_valid());
    require(fixed->hash_tracks == (tracks > kMaxTracks ? kMaxTracks : tracks));
    require(fixed->index_sectors == before.index_sectors && fixed->length_byte == before.length_byte &&
            fixed->key_byte == before.key_byte);
    std::array<std::byte, kControlAreaSize> bytes{};
    fixed->encode(bytes);
    for (std::size_t b = 7; b < kControlAreaSize; ++b) require(bytes[b] == std::byte{0});
  }
  const std::size_t library = kSizeBytes + kControlAreaSize;
  if (size >= library + kLibInfoSize + kControlAreaSize) {
    std::array<std::byte, kLibInfoSize> info_bytes{};
    std::memcpy(info_bytes.data(), data + library, info_bytes.size());
    lib_control_area area;
    require(lib_control_area::decode(std::as_bytes(std::span(data + library + kLibInfoSize, kControlAreaSize)),
                                     area) == FormatFault::kOk);
    const library_info info = library_info::decode(info_bytes);
    if (mokalpath::library_area_fault(info, area, file_size) == nullptr) {
      require(area.library_number() < kLibraryCount);
      require(info.control == area.control && file_size / kTrackSize == info.tracks);
    }
  }
  return 0;
}
