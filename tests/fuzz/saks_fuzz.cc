// Random SAKS call sequences on node files with random headers: whatever
// the nodes hold (key and entry lengths, counts, free-list links) and
// whatever the registers say (nodes, entries, counts, compare lengths, Z's
// pointer), every call returns a status, and nothing outside the node
// buffers, the partition and the file's nodes is read or written (the
// sanitizers watch each buffer's allocation and the partition's).
//
// The SAKS file is six nodes in memory, file 3, served through the buffers'
// track seam; a track read or write never fails as busy.
//
// Input: byte 0 the number k of pokes (at most 63), then k pokes of four
// bytes (node, offset low, offset high, value; bit 7 of the high byte puts
// the offset into the 35-byte header); then steps of four bytes: the
// function and three arguments that fill N1, N2, N3, N4, N5, N6, N7, N18,
// N20, F0 and Z's pointer.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "interp/core/file_table.h"
#include "interp/core/machine.h"
#include "interp/core/runtime.h"
#include "interp/core/services.h"
#include "interp/saks/saks_buffers.h"
#include "interp/saks/saksio.h"
#include "vurn/l_vurnif.h"

namespace core = interp::core;

namespace {

constexpr int kFile = 3;
constexpr int kNodes = 6;
constexpr int kMaxSteps = 64;
constexpr std::size_t kNodeBytes = 8192;

std::array<std::array<std::uint8_t, kNodeBytes>, kNodes> g_nodes;

bool in_file(int file, int node) { return file == kFile && node >= 0 && node < kNodes; }

int read_track(int, int file, int node, char* into) {
  if (!in_file(file, node)) {
    c_status = 4;
    return 0;
  }
  std::memcpy(into, g_nodes[static_cast<std::size_t>(node)].data(), kNodeBytes);
  return 1;
}

int write_track(int file, int node, char* from) {
  if (!in_file(file, node)) {
    c_status = 4;
    return 0;
  }
  std::memcpy(g_nodes[static_cast<std::size_t>(node)].data(), from, kNodeBytes);
  return 1;
}

constexpr interp::saks::TrackIo kMemoryIo{&read_track, &write_track};

// A sound start: node 0 with an empty free list, nodes 1-5 leaves of key
// length 8 holding a few entries.
void lay_out() {
  for (int n = 0; n < kNodes; ++n) {
    auto& b = g_nodes[static_cast<std::size_t>(n)];
    b.fill(0);
    if (n == 0) {
      std::memset(b.data() + 8176, 0xFF, 6);
      continue;
    }
    b[1] = 8;
    b[3] = 1;
    b[7] = 11;
    b[26] = 4;
    for (int i = 0; i < 4 * 11; ++i) b[35 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>('A' + i % 26);
  }
  std::memset(core::part(), 0, core::g_machine.part_size);
  core::init_work_areas();
  for (int f = 0; f < core::kOpenFiles; ++f) core::open_file_entry(f).set_free();
  core::OpenFileEntry entry = core::open_file_entry(kFile);
  entry.set_flags(0);
  entry.set_tracks(kNodes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  core::g_proc.stage = 0;
  core::g_settings.server_mode = true;  // the WRITE_ENTRY line waits for no key
  if (!core::machine_alloc()) std::abort();
  interp::saks::set_track_io(&kMemoryIo);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  (void)interp::saks::saks_finish();
  if (core::g_machine.part_size != 4096) std::abort();  // Finish gave the work area back
  lay_out();
  const std::size_t pokes = data[0] & 63;
  std::size_t at = 1;
  for (std::size_t i = 0; i < pokes && at + 4 <= size; ++i, at += 4) {
    const auto node = static_cast<std::size_t>(data[at] % kNodes);
    const int high = data[at + 2];
    const std::size_t offset = (high & 0x80) != 0 ? data[at + 1] % 35u : (data[at + 1] | high << 8) % kNodeBytes;
    g_nodes[node][offset] = data[at + 3];
  }
  for (int steps = 0; at + 4 <= size && steps < kMaxSteps; ++steps, at += 4) {
    const int function = data[at] % 24;  // 21-23: no function
    const int a = static_cast<std::int8_t>(data[at + 1]);
    const int b = data[at + 2];
    const int c = data[at + 3];
    core::page().n[0] = (a & 64) != 0 ? a : kFile;
    core::page().flag[0] = 0;
    core::page().flag[1] = static_cast<std::uint8_t>(function);
    core::page().n[1] = a % 8;
    core::page().n[2] = (b & 1) != 0 ? b * 16 : b % 8 - 1;
    core::page().n[3] = b << 12 | c;
    core::page().n[4] = c;
    core::page().n[5] = c % 8;
    core::page().n[6] = (c & 1) != 0 ? c * 8 : c % 6;
    core::page().n[7] = (a & 32) != 0 ? a * 64 : a % 4;
    core::page().n[18] = c + b;
    core::page().n[20] = (b & 2) != 0 ? c : b % 12;
    core::slot_set(6, static_cast<std::uint16_t>(b << 8 | c));
    const int status = interp::saks::saks_call();
    if (status < 0 || status > 128) std::abort();
  }
  return 0;
}
