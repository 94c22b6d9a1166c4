// The keyed-file engine against the floor its locking protocol imposes and
// against GDBM doing the same work. One data file of 100,000 records of 100
// bytes (keys of 9 characters, 3000 key-area tracks of 84 entries), opened
// on a channel of this process; the same keys and record sizes in a GDBM
// file. Read the report as ratios:
//   Vurn_Rdkey            a random keyed read (cif_rdkey)
//   Floor_LockIndexUnlock the bare calls a keyed read cannot avoid: take the
//                         index lock, read the index sectors, release
//   Floor_LockTrackUnlock the same, reading index and data in one transfer
//   Floor_LockIndexRecordUnlock  index and record read apart (4 calls)
//   Vurn_WrkeyInsert      a new record by key
//   Vurn_LockWrback       rdkey with LOCK and wrback: one locked update
//   Vurn_LockRewriteShorter  rdkey with LOCK and wrrec one byte shorter: a
//                         rewrite in place that changes the record's length
//   Gdbm_*                the same work in GDBM
// syscalls_per_op counts the engine's wrapped system calls per operation.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gdbm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_tree.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/host/sys_io.h"
#include "vurn/l_vurnif.h"

namespace {

constexpr int kRecords = 100000;
constexpr std::size_t kRecordSize = 100;
constexpr std::uint16_t kTracks = 3000;
constexpr int kChan = 1;
constexpr int kInserts = 20000;
using bench::kIndexSectors;

std::string key_of(const char* prefix, int i) {
  char key[16];
  std::snprintf(key, sizeof key, "%s%07d", prefix, i);
  return key;
}

std::string record_of(const std::string& key) {
  std::string data = key;
  data.resize(kRecordSize, '.');
  return data;
}

struct Files {
  std::string dir;
  std::string data_path;
  int fd = -1;
  GDBM_FILE gdbm = nullptr;
  std::vector<std::string> keys;

  Files() {
    char pattern[] = "/tmp/keyed_bench.XXXXXX";
    dir = ::mkdtemp(pattern);
    data_path = dir + "/bench.dat";
    make_data_file();
    make_gdbm_file();
  }
  ~Files() {
    gdbm_close(gdbm);
    std::filesystem::remove_all(dir);
  }

  void make_data_file() {
    fd = bench::make_data_file(data_path, "bench", kChan, kTracks, kRecords, kRecordSize);
    for (int i = 0; i < kRecords; ++i) keys.push_back(bench::record_key(i));
  }

  void make_gdbm_file() {
    const std::string path = dir + "/bench.gdbm";
    gdbm = gdbm_open(path.c_str(), 0, GDBM_NEWDB | GDBM_NOLOCK, 0600, nullptr);
    if (gdbm == nullptr) std::abort();
    for (const std::string& key : keys) {
      std::string data = record_of(key);
      datum k{const_cast<char*>(key.data()), static_cast<int>(key.size())};
      datum v{data.data(), static_cast<int>(data.size())};
      if (gdbm_store(gdbm, k, v, GDBM_INSERT) != 0) std::abort();
    }
  }
};

Files& files() {
  static Files f;
  return f;
}

void count_syscalls(benchmark::State& state, long calls) {
  state.counters["syscalls_per_op"] =
      benchmark::Counter(static_cast<double>(calls) / static_cast<double>(state.iterations()));
}

// ---- The engine ----------------------------------------------------------------

void Vurn_Rdkey(benchmark::State& state) {
  Files& f = files();
  std::mt19937 rng(7);
  char buffer[256];
  vurn::sys_fail_nth(0, 0);
  for (auto _ : state) {
    const std::string& key = f.keys[rng() % f.keys.size()];
    if (cif_rdkey(0, kChan, 0, key.c_str(), buffer) != 1) state.SkipWithError("rdkey failed");
    benchmark::DoNotOptimize(buffer);
  }
  count_syscalls(state, vurn::sys_call_count());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Vurn_Rdkey);

void Vurn_WrkeyInsert(benchmark::State& state) {
  files();  // the file open on its channel, whichever benchmark runs first
  static int next = 0;
  char buffer[kRecordSize];
  vurn::sys_fail_nth(0, 0);
  for (auto _ : state) {
    const std::string key = key_of("N", next++);
    const std::string data = record_of(key);
    std::memcpy(buffer, data.data(), kRecordSize);
    if (cif_wrkey(0, kChan, 0, key.c_str(), kRecordSize, buffer) != 1) state.SkipWithError("wrkey failed");
  }
  count_syscalls(state, vurn::sys_call_count());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Vurn_WrkeyInsert)->Iterations(kInserts);

void Vurn_LockWrback(benchmark::State& state) {
  Files& f = files();
  std::mt19937 rng(11);
  char buffer[256];
  vurn::sys_fail_nth(0, 0);
  for (auto _ : state) {
    const std::string& key = f.keys[rng() % f.keys.size()];
    if (cif_rdkey(0x40, kChan, 0, key.c_str(), buffer) != 1) state.SkipWithError("locked read failed");
    buffer[kRecordSize - 1] ^= 1;
    if (cif_wrback(buffer) != 1) state.SkipWithError("wrback failed");
  }
  count_syscalls(state, vurn::sys_call_count());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Vurn_LockWrback);

void Vurn_LockRewriteShorter(benchmark::State& state) {
  Files& f = files();
  static std::size_t next = 0;
  char buffer[256];
  vurn::sys_fail_nth(0, 0);
  for (auto _ : state) {
    // 7919 is prime to the key count: every record once, spread over tracks.
    const std::string& key = f.keys[(next++ * 7919) % f.keys.size()];
    if (cif_rdkey(0x40, kChan, 0, key.c_str(), buffer) != 1) state.SkipWithError("locked read failed");
    if (cif_wrrec(0, kChan, c_rec, key.c_str(), static_cast<int>(kRecordSize) - 1, buffer) != 1)
      state.SkipWithError("wrrec failed");
  }
  count_syscalls(state, vurn::sys_call_count());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Vurn_LockRewriteShorter)->Iterations(kRecords / 2);

// ---- The floor ------------------------------------------------------------------

bool lock(int fd, short type, off_t start, off_t length) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  return ::fcntl(fd, type == F_UNLCK ? F_SETLK : F_SETLKW, &fl) == 0;
}

template <bool kWholeTrack, bool kSeparateRecord>
void floor_read(benchmark::State& state) {
  Files& f = files();
  std::mt19937 rng(7);
  std::array<char, 8192> track{};
  const off_t index_length = kIndexSectors * 256;
  std::uint32_t picked = 0;
  for (auto _ : state) {
    // The same choice of a key as the engine's reads, for the same harness cost.
    const std::string& key = f.keys[rng() % f.keys.size()];
    picked = picked * 31 + static_cast<std::uint8_t>(key[7]) + key.size();
    const off_t start = static_cast<off_t>(picked % kTracks) * 8192;
    lock(f.fd, F_WRLCK, start + 7, index_length - 7);
    benchmark::DoNotOptimize(::pread(f.fd, track.data(), kWholeTrack ? 8192 : index_length, start));
    if (kSeparateRecord)
      benchmark::DoNotOptimize(::pread(f.fd, track.data() + index_length, kRecordSize, start + 2000));
    lock(f.fd, F_UNLCK, start + 7, index_length - 7);
  }
  state.counters["syscalls_per_op"] = kSeparateRecord ? 4 : 3;
  state.SetItemsProcessed(state.iterations());
}
void Floor_LockIndexUnlock(benchmark::State& state) { floor_read<false, false>(state); }
void Floor_LockTrackUnlock(benchmark::State& state) { floor_read<true, false>(state); }
void Floor_LockIndexRecordUnlock(benchmark::State& state) { floor_read<false, true>(state); }
BENCHMARK(Floor_LockIndexUnlock);
BENCHMARK(Floor_LockTrackUnlock);
BENCHMARK(Floor_LockIndexRecordUnlock);

// ---- GDBM -------------------------------------------------------------------------

void Gdbm_Fetch(benchmark::State& state) {
  Files& f = files();
  std::mt19937 rng(7);
  for (auto _ : state) {
    const std::string& key = f.keys[rng() % f.keys.size()];
    datum k{const_cast<char*>(key.data()), static_cast<int>(key.size())};
    datum v = gdbm_fetch(f.gdbm, k);
    if (v.dptr == nullptr) state.SkipWithError("fetch failed");
    benchmark::DoNotOptimize(v.dptr);
    std::free(v.dptr);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Gdbm_Fetch);

void Gdbm_Insert(benchmark::State& state) {
  Files& f = files();
  static int next = 0;
  for (auto _ : state) {
    const std::string key = key_of("N", next++);
    std::string data = record_of(key);
    datum k{const_cast<char*>(key.data()), static_cast<int>(key.size())};
    datum v{data.data(), static_cast<int>(data.size())};
    if (gdbm_store(f.gdbm, k, v, GDBM_INSERT) != 0) state.SkipWithError("store failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Gdbm_Insert)->Iterations(kInserts);

void Gdbm_FetchReplace(benchmark::State& state) {
  Files& f = files();
  std::mt19937 rng(11);
  for (auto _ : state) {
    const std::string& key = f.keys[rng() % f.keys.size()];
    datum k{const_cast<char*>(key.data()), static_cast<int>(key.size())};
    datum v = gdbm_fetch(f.gdbm, k);
    if (v.dptr == nullptr) {
      state.SkipWithError("fetch failed");
      break;
    }
    v.dptr[kRecordSize - 1] ^= 1;
    if (gdbm_store(f.gdbm, k, v, GDBM_REPLACE) != 0) state.SkipWithError("store failed");
    std::free(v.dptr);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Gdbm_FetchReplace);

}  // namespace
