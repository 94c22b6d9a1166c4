// A mix of IL work as business programs do it, each program run by the fast
// loop and by the table loop (the form it replaced) in the same run:
//   fields       copy a name field between buffers, compare it, move raw
//                bytes, load a counter field, add to it and store it back
//   amounts      multiply a quantity by a price, divide by 100 and write the
//                amount under an edit format ("Z,9.2") into a buffer
//   subroutines  a local GOS and a call of another program with GOSUB, each
//                adding to a counter and returning
//   keyed        READ KEY by a key taken from a table in turn (16 keys
//                spread over a data file of 20,000 records of 100 bytes on
//                file 1), then add the record's first byte to a total
//   counting     the tight counter loop of il_loop_bench, for scale
// Each loop iteration ends by counting N0 up to N1; loops_per_second is
// the figure to compare. The programs are assembled with the IL assembler
// and served from memory to the segment cache.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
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

constexpr std::int64_t kLoops = 100'000;

constexpr const char* kPrograms = R"(
.program 1 FIELDS
loop:   INIT RP
        INIT ZP
        STR= Z, R
        INIT RP
        INIT ZP
        IFS = R, Z, same
        TRAP
same:   INIT RP
        INIT XP
        8
        MOVE X, R
        INIT YP
        FIELD 4 Y
        N2=
        INIT YP
        N2
        N3
        +
        FIELD= 4 Y
        N
        1
        +
        N=
        N
        N1
        IF < loop
        ESC

.program 2 AMOUNTS
loop:   N2
        N3
        *
        FIELD 1 #100
        /
        N4=
        INIT RP
        N4
        SPOOL FMT 1, R, 9.2
        N2
        7
        +
        N2=
        N
        1
        +
        N=
        N
        N1
        IF < loop
        ESC

.program 3 SUBROUTINES
loop:   GOS sub
        4
        GOSUB
        N
        1
        +
        N=
        N
        N1
        IF < loop
        ESC
sub:    N2
        1
        +
        N2=
        RETURN

.program 4 CALLED
        N3
        1
        +
        N3=
        RETURN

.program 6 KEYED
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
        INIT RP
        FIELD 1 R
        N2
        +
        N2=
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

.program 5 COUNTING
loop:   N
        1
        +
        N=
        N
        N1
        IF < loop
        ESC
)";

constexpr int kKeyedProgram = 6;
constexpr int kRecords = 20000;
constexpr std::size_t kRecordSize = 100;
constexpr std::uint16_t kTracks = 600;
constexpr std::uint8_t kIndexSectors = 4;
constexpr std::uint8_t kKeyLength = 9;
constexpr int kChan = 1;
constexpr int kTableKeys = 16;
constexpr int kTableSlot = 16;  // bytes per key in the X buffer's table

std::string key_of(int i) {
  char key[16];
  std::snprintf(key, sizeof key, "R%07d", i);
  return key;
}

// The keyed program's data file, made on first use on channel kChan of this
// process and removed at exit.
struct DataFile {
  std::string dir;
  std::vector<std::string> table;  // the keys read, in order

  DataFile() {
    char pattern[] = "/tmp/il_mix_bench.XXXXXX";
    dir = ::mkdtemp(pattern);
    const std::string path = dir + "/mix.dat";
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
    std::strcpy(ch.name, "mix");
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

using SegKey = std::tuple<int, int, int, int>;
std::map<SegKey, std::array<std::uint8_t, 256>> g_code;

bool serve(int pvol, int lib, int prog, int seg, std::uint8_t* code) {
  const auto it = g_code.find({pvol, lib, prog, seg});
  if (it == g_code.end()) return false;
  std::memcpy(code, it->second.data(), 256);
  return true;
}

// The machine as start-up leaves it, running one -P program from memory;
// for the keyed program file 1 open on the data file and the key table in X.
bool set_up_machine(int program) {
  if (g_code.empty()) {
    const ilasm::Assembly a = ilasm::assemble(kPrograms);
    if (!a.ok()) {
      std::fprintf(stderr, "il_mix_bench: %s\n", a.error.c_str());
      return false;
    }
    for (const auto& p : a.libraries.at(0).programs)
      for (std::size_t s = 0; s < p.segments.size(); ++s)
        g_code[{0, 5, p.number, static_cast<int>(s)}] = p.segments[s];
  }
  g_proc.stage = 0;
  g_settings.has_program_name = true;  // ESC ends the run
  g_settings.server_mode = true;
  if (!machine_alloc() || !seg_cache_alloc()) return false;
  set_segment_loader(&serve);
  init_work_areas();
  for (WhenVector& v : g_machine.when) v.volume = -1;
  page().decimal_char = '.' | 0x80;
  page().thousands_char = ',' | 0x80;
  // A name field in R for the field program.
  str_to_hibit("ACME TRADING LTD", part() + 1024, 40);
  for (int f = 0; f < kOpenFiles; ++f) file_entry(f)[0] = 255;
  if (program == kKeyedProgram) {
    const DataFile& d = data_file();
    file_entry(kChan)[0] = 0;  // a plain data file
    for (int j = 0; j < kTableKeys; ++j)
      str_to_hibit(d.table[static_cast<std::size_t>(j)].c_str(), page().buf_x + j * kTableSlot, kTableSlot);
  }
  return true;
}

void BM_Mix(benchmark::State& state, int program, Dispatch how) {
  if (!set_up_machine(program)) {
    state.SkipWithError("machine set-up failed");
    return;
  }
  g_loop.dispatch = how;
  bool ok = true;
  for (auto _ : state) {
    g_machine.sp = 0;
    g_machine.gsp = 0;
    page().n[0] = 0;
    page().n[1] = kLoops;
    page().n[2] = 1;
    page().n[3] = 1234;
    std::memset(part() + 7 * 256, 0, 4);  // the counter field at the start of Y
    seg_load(0, 5, program, 0);
    il_run_restartable();
    ok = ok && page().n[0] == kLoops;
    benchmark::DoNotOptimize(page().n[0]);
  }
  g_loop.dispatch = Dispatch::kFast;
  if (!ok) state.SkipWithError("the program did not count to its limit");
  state.counters["loops_per_second"] =
      benchmark::Counter(static_cast<double>(kLoops), benchmark::Counter::kIsIterationInvariantRate);
  seg_cache_free();
  machine_free();
}

BENCHMARK_CAPTURE(BM_Mix, fields_fast, 1, Dispatch::kFast)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mix, fields_table, 1, Dispatch::kTable)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mix, amounts_fast, 2, Dispatch::kFast)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mix, amounts_table, 2, Dispatch::kTable)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mix, subroutines_fast, 3, Dispatch::kFast)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mix, subroutines_table, 3, Dispatch::kTable)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mix, keyed_fast, kKeyedProgram, Dispatch::kFast)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mix, keyed_table, kKeyedProgram, Dispatch::kTable)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mix, counting_fast, 5, Dispatch::kFast)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mix, counting_table, 5, Dispatch::kTable)->Unit(benchmark::kMillisecond);

}  // namespace
