#include "vurn/element/held_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "vurn/format/element_format.h"
#include "vurn/host/sys_io.h"
#include "vurn/l_vurnif.h"

namespace vurn {
namespace {

// Tracks are loaded, and written back at most, this many at a time: one
// host call moves 256 KB.
constexpr std::uint32_t kChunkTracks = 32;
constexpr std::int64_t kChunkBytes = static_cast<std::int64_t>(kChunkTracks) * kTrackSize;

struct HeldFile {
  int fd = -1;  // -1: nothing held
  HeldWrites writes = HeldWrites::kThrough;
  std::int64_t bytes = 0;  // the held tracks' bytes, from the file's start
  // Chunk c holds file bytes [c * kChunkBytes, ...), null until loaded.
  std::vector<std::unique_ptr<std::byte[]>> chunks;
  std::vector<bool> changed;  // per track, kBack: not yet written back
};

HeldFile g_held;

std::int64_t chunk_size(std::size_t c) {
  return std::min(kChunkBytes, g_held.bytes - static_cast<std::int64_t>(c) * kChunkBytes);
}

// The chunk's bytes, loaded from the file on first use; null (errno set)
// when the host could not give them all.
std::byte* chunk(std::size_t c) {
  std::unique_ptr<std::byte[]>& bytes = g_held.chunks[c];
  if (bytes) return bytes.get();
  const std::int64_t size = chunk_size(c);
  auto loaded = std::make_unique_for_overwrite<std::byte[]>(static_cast<std::size_t>(size));
  const std::int64_t got =
      sys_pread_full(g_held.fd, loaded.get(), static_cast<std::size_t>(size), static_cast<std::int64_t>(c) * kChunkBytes);
  if (got < 0) return nullptr;
  if (got < size) {
    // The file was cut shorter than the tracks it had: hold nothing of it.
    errno = EIO;
    return nullptr;
  }
  bytes = std::move(loaded);
  return bytes.get();
}

// Calls each(chunk, offset in it, count, done so far) over the held bytes
// [offset, offset + size); false (errno set) when a chunk could not be had.
template <typename Each>
bool over_chunks(std::int64_t offset, std::size_t size, bool load, Each each) {
  std::size_t done = 0;
  while (done < size) {
    const std::int64_t at = offset + static_cast<std::int64_t>(done);
    const auto c = static_cast<std::size_t>(at / kChunkBytes);
    const std::int64_t in = at % kChunkBytes;
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(chunk_size(c) - in, static_cast<std::int64_t>(size - done)));
    std::byte* bytes = load ? chunk(c) : g_held.chunks[c].get();
    if (load && bytes == nullptr) return false;
    if (bytes != nullptr) each(bytes + in, at, n, done);
    done += n;
  }
  return true;
}

// The part of [offset, offset + size) that lies in the held tracks.
std::size_t held_part(int fd, std::int64_t offset, std::size_t size) {
  if (fd < 0 || fd != g_held.fd || offset < 0 || offset >= g_held.bytes) return 0;
  return static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(size), g_held.bytes - offset));
}

Result write_back() {
  Result first;
  const std::size_t tracks = g_held.changed.size();
  for (std::size_t t = 0; t < tracks;) {
    if (!g_held.changed[t]) {
      ++t;
      continue;
    }
    // A run of changed tracks within one chunk: one write.
    std::size_t end = t + 1;
    while (end < tracks && g_held.changed[end] && end % kChunkTracks != 0) ++end;
    const std::byte* bytes = g_held.chunks[t / kChunkTracks].get() + (t % kChunkTracks) * kTrackSize;
    if (first.is_ok() && !sys_pwrite_all(g_held.fd, bytes, (end - t) * kTrackSize, track_offset(static_cast<std::uint32_t>(t))))
      first = errno == ENOSPC ? Result::status(HostStatus::kNoRoom) : Result::host_now();
    t = end;
  }
  return first;
}

}  // namespace

Result held_file_begin(int fd, HeldWrites writes) {
  if (g_held.fd >= 0) return Result::vurn(VE_NOT_PERMITTED);
  struct stat st {};
  if (!sys_fstat(fd, st)) return Result::host_now();
  const std::uint64_t tracks = whole_tracks(static_cast<std::uint64_t>(st.st_size));
  g_held.fd = fd;
  g_held.writes = writes;
  g_held.bytes = static_cast<std::int64_t>(tracks) * kTrackSize;
  g_held.chunks.resize(static_cast<std::size_t>((g_held.bytes + kChunkBytes - 1) / kChunkBytes));
  g_held.changed.assign(writes == HeldWrites::kBack ? tracks : 0, false);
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

std::int64_t element_pread(int fd, void* data, std::size_t size, std::int64_t offset) {
  const std::size_t held = held_part(fd, offset, size);
  if (held == 0) return sys_pread_full(fd, data, size, offset);
  auto* out = static_cast<std::byte*>(data);
  if (!over_chunks(offset, held, true, [&](const std::byte* from, std::int64_t, std::size_t n, std::size_t done) {
        std::memcpy(out + done, from, n);
      }))
    return -1;
  if (held == size) return static_cast<std::int64_t>(size);
  const std::int64_t rest = sys_pread_full(fd, out + held, size - held, offset + static_cast<std::int64_t>(held));
  return rest < 0 ? -1 : static_cast<std::int64_t>(held) + rest;
}

bool element_pwrite(int fd, const void* data, std::size_t size, std::int64_t offset) {
  const std::size_t held = held_part(fd, offset, size);
  if (held == 0) return sys_pwrite_all(fd, data, size, offset);
  const auto* in = static_cast<const std::byte*>(data);
  if (g_held.writes == HeldWrites::kThrough) {
    const bool written = sys_pwrite_all(fd, data, size, offset);
    // Loaded chunks take the bytes; after a failed write the host may hold
    // part of them, so those chunks are read again when next needed.
    (void)over_chunks(offset, held, false, [&](std::byte* to, std::int64_t at, std::size_t n, std::size_t done) {
      if (written)
        std::memcpy(to, in + done, n);
      else
        g_held.chunks[static_cast<std::size_t>(at / kChunkBytes)].reset();
    });
    return written;
  }
  if (!over_chunks(offset, held, true, [&](std::byte* to, std::int64_t at, std::size_t n, std::size_t done) {
        std::memcpy(to, in + done, n);
        for (std::int64_t t = at / kTrackSize; t <= (at + static_cast<std::int64_t>(n) - 1) / kTrackSize; ++t)
          g_held.changed[static_cast<std::size_t>(t)] = true;
      }))
    return false;
  if (held == size) return true;
  return sys_pwrite_all(fd, in + held, size - held, offset + static_cast<std::int64_t>(held));
}

}  // namespace vurn
