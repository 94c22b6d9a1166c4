#include "interp/gateway/raw_io.h"

#include <cstddef>
#include <cstdint>

#include "interp/core/file_statements.h"
#include "interp/core/machine.h"
#include "interp/core/mem_segments.h"
#include "interp/core/partition.h"
#include "interp/gateway/user_area.h"
#include "vurn/client/cif_stubs.h"

namespace interp::gateway {
namespace {

using core::page;

constexpr std::size_t kSectorBytes = 256;
constexpr std::size_t kTrackBytes = 8192;
constexpr int kSegmentRefused = 63;  // '?', as SYSTASK 3 answers
constexpr int kLastTrack = 65535;
constexpr int kSegmentPage = 16;     // the page of the first segment's start
constexpr int kPagesPerSegment = 32;
constexpr int kNewSegment1 = -1, kNewSegment2 = -2;
// The library keeps the sector in 16 bits: anything larger is passed as the
// largest, which it refuses like every sector beyond 31.
constexpr std::uint32_t kLargestSector = 0xFFFF;

// Z's page: the parameter block, and where a new segment's start goes.
constexpr std::size_t kZStart = offsetof(core::user_page, buf_z);

const std::uint8_t* z() { return page().buf_z; }

// The file of Z byte 4, or -1 outside 0..31.
int z_file() {
  int file = static_cast<std::int8_t>(z()[4]);
  if (file < 0) file += core::kOpenFiles;
  return file >= 0 && file < core::kOpenFiles ? file : -1;
}

std::size_t z_address() { return static_cast<std::size_t>(z()[2] | z()[3] << 8); }

// The track in N1, or -1 outside 0..65535.
int n1_track() {
  const std::int64_t track = page().n[1];
  return track >= 0 && track <= kLastTrack ? static_cast<int>(track) : -1;
}

// Z bytes 0-3 name the start of an allocated memory segment.
bool z_names_segment_start() {
  const int p = z()[3];
  return z()[0] == 0 && z()[1] == 0 && z()[2] == 0 && p % kPagesPerSegment == kSegmentPage &&
         (p - kSegmentPage) / kPagesPerSegment < core::mem_segment_count();
}

void refuse() { page().status = kNotAFunction; }

struct SectorFunction {
  int status;
  const char* label;
};
constexpr SectorFunction kSectorFunctions[] = {
    {kRawRead, "READ SECTOR NO LOCK"},
    {kRawReadLock, "READ AND LOCK SECTOR"},
    {kRawWriteUnlock, "WRITE AND UNLOCK SECTOR"},
};

// A condition of a track transfer moves to N0, STATUS 1 says so.
void condition_to_n0() {
  if (page().status == 0) return;
  page().n[0] = page().status;
  page().status = 1;
}

void read_track(int file, int track) {
  const std::int64_t n0 = page().n[0];
  int taken = -1;
  if (n0 == kNewSegment1 || n0 == kNewSegment2) {
    taken = core::mem_segment_alloc(kZStart);
    if (taken < 0) {
      page().status = kSegmentRefused;
      return;
    }
    page().n[0] = taken;
  } else if (!z_names_segment_start()) {
    refuse();
    return;
  }
  std::uint8_t* data = user_area_at(z_address(), kTrackBytes);
  if (data == nullptr) {
    refuse();
    return;
  }
  // The tracks travel as ints: the library's 16-bit track global would
  // turn tracks above 32767 negative.
  const int ok = cif_rdtrack(page().status, file, track, reinterpret_cast<char*>(data));
  // A failed read gives its segment back before the report, which may
  // raise a run-time error and not return.
  if (ok == 0 && taken >= 0) (void)core::mem_segment_free(taken);
  core::vurn_report(ok, "READ TRACK", file);
  condition_to_n0();
}

void write_track(int file, int track, int function) {
  std::uint8_t* data = user_area_at(z_address(), kTrackBytes);
  if (data == nullptr) {
    refuse();
    return;
  }
  const bool unlock = function != kRawWrite;
  const int ok = cif_wrtrack(unlock ? 1 : 0, file, track, reinterpret_cast<char*>(data));
  core::vurn_report(ok, "WRITE TRACK", file);
  if (function == kRawWriteUnlockFree && page().status == 0) (void)core::mem_segment_free(page().n[0]);
  condition_to_n0();
}

}  // namespace

void vurn_sector_io() {
  core::buf_rewind(core::Buffer::kZ);
  const int file = z_file();
  const int track = n1_track();
  if (file < 0 || track < 0) return refuse();
  std::int64_t n0 = page().n[0];
  if (n0 < 0) {
    n0 = static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(n0));
    page().n[0] = n0;
  }
  const auto low = static_cast<std::uint32_t>(n0);
  const std::uint32_t sector = low / kSectorBytes;
  const std::uint32_t count = low & 0xFF;
  const SectorFunction* function = nullptr;
  for (const SectorFunction& f : kSectorFunctions)
    if (f.status == page().status) function = &f;
  if (function == nullptr) return refuse();
  std::uint8_t* data = user_area_at(z_address(), count * kSectorBytes);
  if (data == nullptr) return refuse();
  const int first = static_cast<int>(sector < kLargestSector ? sector : kLargestSector);
  char* buffer = reinterpret_cast<char*>(data);
  const int ok = function->status == kRawWriteUnlock
                     ? cif_wrsect(file, track, first, static_cast<int>(count), buffer)
                     : cif_rdsect(function->status, file, track, first, static_cast<int>(count), buffer);
  core::vurn_report(ok, function->label, file);
}

void vurn_track_io() {
  const int file = z_file();
  const int track = n1_track();
  if (file < 0 || track < 0) return refuse();
  switch (const int function = page().status) {
    case kRawRead:
    case kRawReadLock:
      read_track(file, track);
      break;
    case kRawWriteUnlock:
    case kRawWrite:
    case kRawWriteUnlockFree:
      write_track(file, track, function);
      break;
    default:
      refuse();
  }
}

}  // namespace interp::gateway
