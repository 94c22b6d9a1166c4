// SAKS searches as an IL program runs them, beside READ KEY of the same keys
// in a keyed data file, in the same run. The SAKS file (on channel 2) holds
// the 20,000 keys of the READ KEY benchmark's data file (8 characters,
// bench_tree.h) in a tree of three levels: a root of 20 children, 20 index
// nodes of 20 children, 400 leaves of 50 keys; and one full leaf of 718
// keys beside it. 16 keys are looked up in turn from a table in Y.
//   Il_SaksDescent      Find First and Get Child in the root and an index
//                       node, Find First in the leaf (5 SAKS calls a key)
//   Il_SaksFullLeaf     Find First in the full leaf (1 SAKS call a key)
//   Il_ReadKey          READ KEY of the same 16 keys in the keyed data file
// Every SAKS call reads its node afresh (one READ TRACK of 8192 bytes); READ
// KEY takes a lock, reads a track and unlocks. Read the items_per_second
// figures as ratios.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_tree.h"
#include "interp/core/file_table.h"
#include "interp/core/services.h"
#include "interp/saks/saksio.h"
#include "vurn/engine/vurn_fcb.h"

namespace {

using namespace interp::core;

constexpr int kSaksChan = 2;
constexpr int kKeyLength = 8;
constexpr int kLeafKeys = 50;
constexpr int kFanOut = 20;
constexpr int kRoot = 1;
constexpr int kFirstIndex = 2;                    // 20 index nodes
constexpr int kFirstLeaf = kFirstIndex + kFanOut;  // 400 leaves
constexpr int kFullLeaf = kFirstLeaf + kFanOut * kFanOut;
constexpr int kNodes = kFullLeaf + 1;
constexpr int kFullLeafKeys = 718;  // 11-byte entries in 7901 bytes
constexpr int kTableKeys = 16;

// The SAKS loops count in N8 up to N9; the key of lookup i is entry i mod 16
// of the table in Y from byte N10. N0 and F0 name the SAKS file, N20 the key
// length. Each program is its lookup between these two pieces.
constexpr const char* kLoopHead = R"(
loop:   INIT XP
        INIT YP
        N8
        16
        /
        N3=
        REM
        8
        *
        N10
        +
        8
        MOVE X Y[]
        INIT XP
        INIT YP
)";
constexpr const char* kLoopTail = R"(
        SYSVAR STATUS
        0
        IF # miss
        N8
        1
        +
        N8=
        N8
        N9
        IF < loop
        ESC
miss:   NOP
        .byte 0xE5      ; a miss is an error: the run ends
)";
// Find First (then Get Child) in the root and an index node, Find First in
// the leaf.
constexpr const char* kDescent = R"(
        1
        N1=
        4
        LET F1
        FIELD 2 #-76
        GOSUB
        6
        LET F1
        FIELD 2 #-76
        GOSUB
        N4
        N1=
        4
        LET F1
        FIELD 2 #-76
        GOSUB
        6
        LET F1
        FIELD 2 #-76
        GOSUB
        N4
        N1=
        4
        LET F1
        FIELD 2 #-76
        GOSUB
)";
constexpr const char* kFullLeafSearch = R"(
        FIELD 2 #422
        N1=
        4
        LET F1
        FIELD 2 #-76
        GOSUB
)";
const std::string& programs() {
  static const std::string text = std::string(bench::kReadKeyLoop) + ".program 2\n" + kLoopHead + kDescent +
                                  kLoopTail + ".program 3\n" + kLoopHead + kFullLeafSearch + kLoopTail;
  return text;
}
static_assert(kFullLeaf == 422);

using Node = std::array<std::uint8_t, 8192>;

void put16(Node& n, std::size_t at, int v) {
  n[at] = static_cast<std::uint8_t>(v >> 8);
  n[at + 1] = static_cast<std::uint8_t>(v);
}

Node node_of(bool leaf, int count, int leftmost) {
  Node n{};
  put16(n, 0, kKeyLength);
  put16(n, leaf ? 2 : 4, 1);
  put16(n, 6, kKeyLength + (leaf ? 3 : 2));
  put16(n, 22, leftmost);
  put16(n, 25, count);
  return n;
}

void put_entry(Node& n, int i, const std::string& key, int number) {
  const bool leaf = n[3] != 0;
  const std::size_t at = 35 + static_cast<std::size_t>((i - 1) * (kKeyLength + (leaf ? 3 : 2)));
  std::memcpy(n.data() + at, key.data(), kKeyLength);
  if (leaf) {
    n[at + kKeyLength] = static_cast<std::uint8_t>(number >> 16);
    put16(n, at + kKeyLength + 1, number);
  } else {
    put16(n, at + kKeyLength, number);
  }
}

// The SAKS file beside the data file, open on kSaksChan.
struct SaksFile {
  SaksFile() {
    const std::string& dir = bench::key_table_file("saks_bench").dir;
    std::vector<Node> nodes(kNodes);
    const auto leaf_key = [](int leaf, int k) { return bench::record_key(leaf * kLeafKeys + k); };
    for (int l = 0; l < kFanOut * kFanOut; ++l) {
      Node& n = nodes[static_cast<std::size_t>(kFirstLeaf + l)] = node_of(true, kLeafKeys, 0);
      for (int k = 0; k < kLeafKeys; ++k) put_entry(n, k + 1, leaf_key(l, k), l * kLeafKeys + k);
    }
    for (int x = 0; x < kFanOut; ++x) {
      Node& n = nodes[static_cast<std::size_t>(kFirstIndex + x)] = node_of(false, kFanOut - 1, kFirstLeaf + x * kFanOut);
      for (int c = 1; c < kFanOut; ++c) put_entry(n, c, leaf_key(x * kFanOut + c, 0), kFirstLeaf + x * kFanOut + c);
    }
    Node& root = nodes[kRoot] = node_of(false, kFanOut - 1, kFirstIndex);
    for (int c = 1; c < kFanOut; ++c) put_entry(root, c, leaf_key(c * kFanOut, 0), kFirstIndex + c);
    Node& full = nodes[kFullLeaf] = node_of(true, kFullLeafKeys, 0);
    for (int k = 0; k < kFullLeafKeys; ++k) put_entry(full, k + 1, bench::record_key(k), k);
    const std::string path = dir + "/saks.res";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    for (const Node& n : nodes)
      if (fd < 0 || ::write(fd, n.data(), n.size()) != static_cast<ssize_t>(n.size())) std::abort();
    vurn::vurn_fcb& ch = vurn::vurn_work.fcb[kSaksChan];
    ch.in_use = 1;
    ch.fd = static_cast<std::int16_t>(fd);
    ch.type = vurn::FcbType::kResident;
    std::strcpy(ch.name, "saks");
  }

  // File 2 with its node count, the key tables in Y (the descent's keys,
  // then the full leaf's), SAKS started.
  void put_in_machine() const {
    OpenFileEntry entry = open_file_entry(kSaksChan);
    entry.set_flags(0);
    entry.set_tracks(kNodes);
    for (int j = 0; j < kTableKeys; ++j) {
      const std::string descent = bench::record_key((j * 7919) % bench::KeyTableFile::kRecords);
      const std::string full = bench::record_key(j * 44 + 5);
      std::memcpy(page().buf_y + j * kKeyLength, descent.data(), kKeyLength);
      std::memcpy(page().buf_y + 128 + j * kKeyLength, full.data(), kKeyLength);
    }
    page().n[0] = kSaksChan;
    page().flag[0] = 0;
    page().n[20] = kKeyLength;
    page().flag[1] = 0;
    (void)interp::saks::saks_call();  // Start
  }
};

const SaksFile& saks_file() {
  static SaksFile f;
  return f;
}

bool set_up_machine() {
  bench::key_table_file("saks_bench");
  saks_file();
  if (!bench::start_machine(programs().c_str(), "saks_bench")) return false;
  bench::key_table_file("saks_bench").put_in_machine();
  saks_file().put_in_machine();
  return true;
}

void tear_down_machine() {
  page().flag[1] = 18;  // Finish
  (void)interp::saks::saks_call();
  seg_cache_free();
  machine_free();
}

constexpr std::int64_t kLookups = 20000;

void run_loop(benchmark::State& state, int program, int counter, int limit, int table = 0) {
  if (!set_up_machine()) {
    state.SkipWithError("machine set-up failed");
    return;
  }
  page().n[10] = table;
  for (auto _ : state) {
    page().n[counter] = 0;
    page().n[limit] = kLookups;
    seg_load(0, 5, program, 0);
    il_run_restartable();
    if (page().n[counter] != kLookups) {
      state.SkipWithError("the IL loop stopped early");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
  tear_down_machine();
}

void Il_SaksDescent(benchmark::State& state) { run_loop(state, 2, 8, 9); }
BENCHMARK(Il_SaksDescent)->Unit(benchmark::kMillisecond);

void Il_SaksFullLeaf(benchmark::State& state) { run_loop(state, 3, 8, 9, 128); }
BENCHMARK(Il_SaksFullLeaf)->Unit(benchmark::kMillisecond);

void Il_ReadKey(benchmark::State& state) { run_loop(state, 1, 0, 1); }
BENCHMARK(Il_ReadKey)->Unit(benchmark::kMillisecond);

}  // namespace
