// READ KEY as an IL program runs it beside the library's rdkey called
// directly, on the same data file, the same keys in the same order, in the
// same run. One data file of 20,000 records of 100 bytes (keys of 8
// characters, 600 key-area tracks) on a channel of this process; 16 keys
// spread over the file are read in turn.
//   Il_ReadKey      an IL loop: KEY := the next key from a table in X, READ
//                   KEY from record 0 of file 1 (a miss ends the run), count, loop (18
//                   instructions per read)
//   Direct_Rdkey    c_key := the same key, c_rec := 0, c_rdkey into a buffer
// Read the two items_per_second figures as a ratio: the IL statement's cost
// over the direct call.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "interp/core/il_loop.h"
#include "interp/core/machine.h"
#include "interp/core/runtime.h"
#include "tools/ilasm/ilasm.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/element/first_access.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/format/element_codec.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace {

using namespace interp::core;

constexpr int kRecords = 20000;
constexpr std::size_t kRecordSize = 100;
constexpr std::uint16_t kTracks = 600;
constexpr std::uint8_t kIndexSectors = 4;
constexpr std::uint8_t kKeyLength = 9;
constexpr int kChan = 1;
constexpr int kTableKeys = 16;
constexpr int kTableSlot = 16;  // bytes per key in the X buffer's table

// N counts the reads up to N1; the key of read i is table entry i mod 16.
constexpr const char* kIlLoop = R"(
.program 1
loop:   INIT XP
        N
        16
        /
        N3=
        REM
        16
        *
        STR= KEY X[]
        REC=0
        1
        READ KEY miss
        N
        1
        +
        N=
        N
        N1
        IF < loop
        ESC
miss:   NOP
        .byte 0xE5      ; a miss is an error: the run ends
)";

std::string key_of(int i) {
  char key[16];
  std::snprintf(key, sizeof key, "R%07d", i);
  return key;
}

struct DataFile {
  std::string dir;
  std::vector<std::string> table;  // the keys read, in order

  DataFile() {
    char pattern[] = "/tmp/read_key_bench.XXXXXX";
    dir = ::mkdtemp(pattern);
    const std::string path = dir + "/bench.dat";
    vurn::KeyedGeometry g;
    g.kind = vurn::KeyedKind::kDataFile;
    g.index_sectors = kIndexSectors;
    g.key_length = kKeyLength;
    g.entry_length = kKeyLength + 3;
    g.entries_per_track =
        static_cast<std::uint16_t>(vurn::data_entries_per_track(kIndexSectors, g.entry_length));
    g.hash_tracks = kTracks;
    std::vector<std::byte> image(vurn::element_file_size(kTracks));
    for (std::uint32_t t = 0; t < kTracks; ++t)
      vurn::track_head::fresh(g, t).encode(std::span(image)
                                               .subspan(static_cast<std::size_t>(vurn::track_offset(t)))
                                               .first<vurn::kTrackHeadSize>());
    const auto area = vurn::file_control_area::create(kIndexSectors, g.entry_length, kKeyLength, kTracks);
    area.encode(std::span(image).last<vurn::kControlAreaSize>());
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::write(fd, image.data(), image.size()) != static_cast<ssize_t>(image.size()))
      std::abort();
    vurn::vurn_fcb& ch = vurn::vurn_work.fcb[kChan];
    ch.in_use = 1;
    ch.fd = static_cast<std::int16_t>(fd);
    ch.type = vurn::FcbType::kData;
    ch.validate = 1;
    std::strcpy(ch.name, "bench");
    vurn::fcb_set_keyed_geometry(ch, area, image.size());
    char buffer[kRecordSize];
    for (int i = 0; i < kRecords; ++i) {
      const std::string key = key_of(i);
      std::memset(buffer, '.', sizeof buffer);
      std::memcpy(buffer, key.data(), key.size());
      if (cif_wrkey(0, kChan, 0, key.c_str(), kRecordSize, buffer) != 1) std::abort();
    }
    // 7919 is prime to the record count: keys spread over the tracks.
    for (int j = 0; j < kTableKeys; ++j) table.push_back(key_of((j * 7919) % kRecords));
    c_strmode = 1;
  }
  ~DataFile() { std::filesystem::remove_all(dir); }
};

DataFile& data_file() {
  static DataFile f;
  return f;
}

std::array<std::uint8_t, 256> g_code{};

bool serve_program(int pvol, int lib, int prog, int seg, std::uint8_t* code) {
  if (pvol != 0 || lib != 5 || prog != 1 || seg != 0) return false;
  std::copy(g_code.begin(), g_code.end(), code);
  return true;
}

// The machine as start-up leaves it, file 1 open on the data file, the key
// table in X.
bool set_up_machine() {
  const ilasm::Assembly a = ilasm::assemble(kIlLoop);
  if (!a.ok()) {
    std::fprintf(stderr, "read_key_bench: %s\n", a.error.c_str());
    return false;
  }
  g_code = a.libraries.at(0).programs.at(0).segments.at(0);
  g_proc.stage = 0;
  g_settings.has_program_name = true;  // ESC ends the run
  g_settings.server_mode = true;
  if (!machine_alloc() || !seg_cache_alloc()) return false;
  set_segment_loader(&serve_program);
  init_work_areas();
  for (WhenVector& v : g_machine.when) v.volume = -1;
  for (int f = 0; f < kOpenFiles; ++f) file_entry(f)[0] = 255;
  file_entry(kChan)[0] = 0;  // a plain data file
  const DataFile& d = data_file();
  for (int j = 0; j < kTableKeys; ++j)
    str_to_hibit(d.table[static_cast<std::size_t>(j)].c_str(), page().buf_x + j * kTableSlot, kTableSlot);
  return true;
}

void Il_ReadKey(benchmark::State& state) {
  data_file();
  if (!set_up_machine()) {
    state.SkipWithError("machine set-up failed");
    return;
  }
  const std::int64_t reads = 100000;
  for (auto _ : state) {
    page().n[0] = 0;
    page().n[1] = reads;
    seg_load(0, 5, 1, 0);
    il_run_restartable();
    if (page().n[0] != reads) {
      state.SkipWithError("the IL loop stopped early");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * reads);
  seg_cache_free();
  machine_free();
}
BENCHMARK(Il_ReadKey)->Unit(benchmark::kMillisecond);

void Direct_Rdkey(benchmark::State& state) {
  const DataFile& d = data_file();
  const std::int64_t reads = 100000;
  char buffer[256];
  for (auto _ : state) {
    for (std::int64_t i = 0; i < reads; ++i) {
      std::strcpy(c_key, d.table[static_cast<std::size_t>(i % kTableKeys)].c_str());
      c_rec = 0;
      if (c_rdkey(buffer, kChan, 0) != 1) {
        state.SkipWithError("rdkey failed");
        break;
      }
      benchmark::DoNotOptimize(buffer);
    }
  }
  state.SetItemsProcessed(state.iterations() * reads);
}
BENCHMARK(Direct_Rdkey)->Unit(benchmark::kMillisecond);

}  // namespace
