#include "vurn/element/held_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <vector>

#include "vurn/format/element_format.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/sys_mem.h"
#include "vurn/l_vurnif.h"

namespace vurn {
namespace {

// Tracks are loaded this many at a time: one host call brings 256 KB.
constexpr std::uint32_t kChunkTracks = 32;
constexpr std::int64_t kChunkBytes = static_cast<std::int64_t>(kChunkTracks) * kTrackSize;

struct HeldFile {
  int fd = -1;  // -1: nothing held
  HeldWrites writes = HeldWrites::kThrough;
  std::int64_t bytes = 0;  // the held tracks' bytes, from the file's start
  std::vector<bool> loaded;   // per chunk
  std::size_t unloaded = 0;   // chunks not loaded
  std::vector<bool> changed;  // per track, kBack: not yet written back
};

HeldFile g_held;
// The image: the file's bytes [0, bytes) where loaded. Its memory outlives
// the holding and serves the next one when large enough (a conversion
// holds one new element after another): memory the host gives a process
// for the first time costs many times what reusing it does.
AnonymousMemory g_image;

void mark_loaded(std::size_t c, bool loaded) {
  if (g_held.loaded[c] == loaded) return;
  g_held.loaded[c] = loaded;
  if (loaded)
    --g_held.unloaded;
  else
    ++g_held.unloaded;
}

// Loads chunk c from the file unless it is there; false (errno set) when
// the host could not give all its bytes.
bool load(std::size_t c) {
  if (g_held.loaded[c]) return true;
  const std::int64_t offset = static_cast<std::int64_t>(c) * kChunkBytes;
  const std::int64_t size = std::min(kChunkBytes, g_held.bytes - offset);
  const std::int64_t got = sys_pread_full(g_held.fd, g_image.data() + offset, static_cast<std::size_t>(size), offset);
  if (got < 0) return false;
  if (got < size) {
    // The file was cut shorter than the tracks it had.
    errno = EIO;
    return false;
  }
  mark_loaded(c, true);
  return true;
}

// Loads every chunk that [offset, offset + size) touches.
bool load_range(std::int64_t offset, std::size_t size) {
  if (g_held.unloaded == 0) return true;
  const auto last = static_cast<std::size_t>((offset + static_cast<std::int64_t>(size) - 1) / kChunkBytes);
  for (auto c = static_cast<std::size_t>(offset / kChunkBytes); c <= last; ++c)
    if (!load(c)) return false;
  return true;
}

// The part of [offset, offset + size) that lies in the held tracks.
std::size_t held_part(int fd, std::int64_t offset, std::size_t size) {
  if (fd < 0 || fd != g_held.fd || offset < 0 || offset >= g_held.bytes || size == 0) return 0;
  return static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(size), g_held.bytes - offset));
}

// The held tracks from the second chunk on as their creation formatted
// them: each track's head, zeros behind it (`fresh`: the image's memory is
// new, zero already). The first chunk is read from the file when needed:
// track 0 carries the file's geometry as the creation wrote it.
void format_image(const KeyedGeometry& g, bool fresh) {
  const auto tracks = static_cast<std::uint32_t>(g_held.bytes / kTrackSize);
  if (tracks <= kChunkTracks) return;
  const std::span<std::byte> formatted(g_image.data() + kChunkBytes, static_cast<std::size_t>(g_held.bytes - kChunkBytes));
  if (!fresh) std::fill(formatted.begin(), formatted.end(), std::byte{0});
  encode_fresh_heads(g, kChunkTracks, formatted);
  for (std::size_t c = 1; c < g_held.loaded.size(); ++c) mark_loaded(c, true);
}

// kBack: the tracks of the held bytes [offset, offset + size) are to be
// written back.
void mark_changed(std::int64_t offset, std::size_t size) {
  const auto first = static_cast<std::uint64_t>(offset);
  const std::uint64_t last = first + size - 1;
  for (std::uint64_t t = first / kTrackSize; t <= last / kTrackSize; ++t) g_held.changed[t] = true;
}

Result write_back() {
  const std::size_t tracks = g_held.changed.size();
  for (std::size_t t = 0; t < tracks;) {
    if (!g_held.changed[t]) {
      ++t;
      continue;
    }
    // A run of changed tracks: one write.
    std::size_t end = t + 1;
    while (end < tracks && g_held.changed[end]) ++end;
    const std::int64_t offset = track_offset(static_cast<std::uint32_t>(t));
    if (!sys_pwrite_all(g_held.fd, g_image.data() + offset, (end - t) * kTrackSize, offset))
      return errno == ENOSPC ? Result::status(HostStatus::kNoRoom) : Result::host_now();
    t = end;
  }
  return Result::ok();
}

}  // namespace

Result held_file_begin(int fd, HeldWrites writes, const KeyedGeometry* formatted) {
  if (g_held.fd >= 0) return Result::vurn(VE_NOT_PERMITTED);
  struct stat st {};
  if (!sys_fstat(fd, st)) return Result::host_now();
  const std::uint64_t tracks = whole_tracks(static_cast<std::uint64_t>(st.st_size));
  const auto bytes = static_cast<std::int64_t>(tracks) * kTrackSize;
  // Bytes of the image are read only where loaded (or formatted): memory
  // kept from a holding before needs no clearing.
  const bool fresh = g_image.size() < static_cast<std::size_t>(bytes);
  if (fresh && !g_image.map(static_cast<std::size_t>(bytes))) return Result::host_now();
  g_held.fd = fd;
  g_held.writes = writes;
  g_held.bytes = bytes;
  g_held.loaded.assign(static_cast<std::size_t>((bytes + kChunkBytes - 1) / kChunkBytes), false);
  g_held.unloaded = g_held.loaded.size();
  g_held.changed.assign(writes == HeldWrites::kBack ? tracks : 0, false);
  if (formatted != nullptr) format_image(*formatted, fresh);
  return Result::ok();
}

Result held_file_end(int fd) {
  if (fd < 0 || fd != g_held.fd) return Result::ok();
  const Result written = g_held.writes == HeldWrites::kBack ? write_back() : Result::ok();
  g_held = HeldFile{};
  return written;
}

bool held_file_covers(int fd, std::int64_t start, std::int64_t length) {
  return length > 0 && held_part(fd, start, static_cast<std::size_t>(length)) == static_cast<std::size_t>(length);
}

std::span<std::byte> held_file_bytes(int fd, std::int64_t offset, std::size_t size) {
  if (g_held.writes != HeldWrites::kBack || held_part(fd, offset, size) != size || !load_range(offset, size)) return {};
  return {g_image.data() + offset, size};
}

void held_file_prefetch(int fd, std::int64_t offset, std::size_t size) {
  if (held_part(fd, offset, size) != size) return;
  constexpr std::size_t kLine = 64;
  for (std::size_t at = 0; at < size; at += kLine) __builtin_prefetch(g_image.data() + offset + at, 1);
}

void held_file_changed(std::span<const std::byte> bytes) {
  if (bytes.empty()) return;
  const std::int64_t offset = bytes.data() - g_image.data();
  assert(g_held.writes == HeldWrites::kBack && offset >= 0 &&
         offset + static_cast<std::int64_t>(bytes.size()) <= g_held.bytes);
  mark_changed(offset, bytes.size());
}

std::int64_t element_pread(int fd, void* data, std::size_t size, std::int64_t offset) {
  const std::size_t held = held_part(fd, offset, size);
  if (held == 0) return sys_pread_full(fd, data, size, offset);
  if (!load_range(offset, held)) return -1;
  auto* out = static_cast<std::byte*>(data);
  if (out != g_image.data() + offset) std::memcpy(out, g_image.data() + offset, held);
  if (held == size) return static_cast<std::int64_t>(size);
  const std::int64_t rest = sys_pread_full(fd, out + held, size - held, offset + static_cast<std::int64_t>(held));
  return rest < 0 ? -1 : static_cast<std::int64_t>(held) + rest;
}

bool element_pwrite(int fd, const void* data, std::size_t size, std::int64_t offset) {
  const std::size_t held = held_part(fd, offset, size);
  if (held == 0) return sys_pwrite_all(fd, data, size, offset);
  const auto* in = static_cast<const std::byte*>(data);
  if (g_held.writes == HeldWrites::kThrough) {
    const auto first_chunk = static_cast<std::size_t>(offset / kChunkBytes);
    const auto last_chunk = static_cast<std::size_t>((offset + static_cast<std::int64_t>(held) - 1) / kChunkBytes);
    const bool written = sys_pwrite_all(fd, data, size, offset);
    // Loaded chunks take the bytes; after a failed write the host may hold
    // part of them, so those chunks are read again when next needed.
    for (std::size_t c = first_chunk; c <= last_chunk; ++c) {
      if (!g_held.loaded[c]) continue;
      if (!written) {
        mark_loaded(c, false);
        continue;
      }
      const std::int64_t from = std::max(offset, static_cast<std::int64_t>(c) * kChunkBytes);
      const std::int64_t to = std::min(offset + static_cast<std::int64_t>(held), static_cast<std::int64_t>(c + 1) * kChunkBytes);
      std::memcpy(g_image.data() + from, in + (from - offset), static_cast<std::size_t>(to - from));
    }
    return written;
  }
  if (!load_range(offset, held)) return false;
  if (in != g_image.data() + offset) std::memcpy(g_image.data() + offset, in, held);
  mark_changed(offset, held);
  if (held == size) return true;
  return sys_pwrite_all(fd, in + held, size - held, offset + static_cast<std::int64_t>(held));
}

}  // namespace vurn
