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

#include <cstdint>
#include <cstring>

#include "bench/bench_tree.h"

namespace {

using namespace interp::core;

using bench::KeyTableFile;


const KeyTableFile& data_file() { return bench::key_table_file("read_key_bench"); }

// The machine as start-up leaves it, file 1 open on the data file, the key
// table in X.
bool set_up_machine() {
  if (!bench::start_machine(bench::kReadKeyLoop, "read_key_bench")) return false;
  data_file().put_in_machine();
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
  const KeyTableFile& d = data_file();
  const std::int64_t reads = 100000;
  char buffer[256];
  for (auto _ : state) {
    for (std::int64_t i = 0; i < reads; ++i) {
      std::strcpy(c_key, d.table[static_cast<std::size_t>(i % KeyTableFile::kTableKeys)].c_str());
      c_rec = 0;
      if (c_rdkey(buffer, KeyTableFile::kChan, 0) != 1) {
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
