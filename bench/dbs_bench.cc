// READ KEY of a DBS-managed file followed by Return Alpha of each of its 20
// fields, beside plain READ KEY of the same records, in the same run. Two
// data files hold the same 5,000 records of one 20-field layout (144 bytes:
// 8 names, 4 dates, 4 four-byte numbers, 2 six-byte amounts, 2 times; keys
// of 8 characters), each on a channel of this process; the first is opened
// for DBS with its access record from file 13. 16 keys spread over the
// files are read in turn, by the statement bodies the opcodes call.
//   Dbs_ReadKeyAndFields  field 255 := the key, 254 := 0, READ KEY, then
//                         Return Alpha of fields 1..20 into A
//   Dbs_ReadKey           the same without the field accesses
//   Plain_ReadKey         KEY := the key, REC := 0, READ KEY into R
// Read the items_per_second figures as ratios: each item is one record.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_tree.h"
#include "interp/core/dbs_port.h"
#include "interp/core/file_statements.h"
#include "interp/core/file_table.h"
#include "interp/dbs/dbs.h"

namespace {

using namespace interp::core;

constexpr int kDbsChan = 1, kPlainChan = 2, kAcrChan = 13;
constexpr int kRecords = 5000;
constexpr int kTableKeys = 16;
constexpr int kFields = 20;

using Bytes = std::vector<std::uint8_t>;

Bytes hibit(const std::string& text) {
  Bytes b;
  for (char c : text) b.push_back(static_cast<std::uint8_t>(c | 0x80));
  b.back() &= 0x7F;
  return b;
}

// The access record: 255 the key; 1-8 names (20), 9-12 dates, 13-16
// numbers of 4 bytes, 17-18 amounts of 6 bytes with two decimals, 19-20
// times.
Bytes access_record() {
  Bytes r{1, 0xFF, 0, kFields, 0, 0, 255, 0, 20};
  for (int f = 1; f <= 8; ++f) r.insert(r.end(), {static_cast<std::uint8_t>(f), 0, 20});
  for (int f = 9; f <= 12; ++f) r.insert(r.end(), {static_cast<std::uint8_t>(f), 32, 10});
  for (int f = 13; f <= 16; ++f) r.insert(r.end(), {static_cast<std::uint8_t>(f), 64 + 4, 9 << 3, 0x01});
  for (int f = 17; f <= 18; ++f) r.insert(r.end(), {static_cast<std::uint8_t>(f), 64 + 6, 11 << 3 | 2, 0x11});
  for (int f = 19; f <= 20; ++f) r.insert(r.end(), {static_cast<std::uint8_t>(f), 33, 0});
  return r;
}

Bytes record_of(int i) {
  Bytes r;
  for (int f = 1; f <= 8; ++f) {
    char name[16];
    std::snprintf(name, sizeof name, "N%d-%07d  ", f, i);  // 12 characters
    const Bytes text = hibit(name);
    r.insert(r.end(), text.begin(), text.end());
  }
  for (int f = 0; f < 4; ++f) {
    const int day = 40000 + i + f;
    r.insert(r.end(), {static_cast<std::uint8_t>(day >> 16), static_cast<std::uint8_t>(day >> 8),
                       static_cast<std::uint8_t>(day)});
  }
  for (int f = 0; f < 4; ++f) r.insert(r.end(), {0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i), 7});
  for (int f = 0; f < 2; ++f) r.insert(r.end(), {0, 0, 1, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i), 9});
  for (int f = 0; f < 2; ++f) r.insert(r.end(), {0, 0x44, 0xAA, 0x20});
  return r;
}

void put(int chan, const std::string& key, Bytes record) {
  if (cif_wrkey(0, chan, 0, key.c_str(), static_cast<int>(record.size()), reinterpret_cast<char*>(record.data())) != 1)
    std::abort();
}

struct DbsFiles {
  std::string dir;
  std::vector<std::string> table;
  DbsFiles() {
    std::string pattern = "/tmp/dbs_bench.XXXXXX";
    dir = ::mkdtemp(pattern.data());
    bench::make_data_file(dir + "/acr.dat", "acr", kAcrChan, 4, 0, 0);
    bench::make_data_file(dir + "/dbs.dat", "dbs", kDbsChan, 200, 0, 0);
    bench::make_data_file(dir + "/plain.dat", "plain", kPlainChan, 200, 0, 0);
    put(kAcrChan, "BENCH", access_record());
    for (int i = 0; i < kRecords; ++i) {
      put(kDbsChan, bench::record_key(i), record_of(i));
      put(kPlainChan, bench::record_key(i), record_of(i));
    }
    for (int j = 0; j < kTableKeys; ++j) table.push_back(bench::record_key((j * 1777) % kRecords));
    c_strmode = 1;
  }
  ~DbsFiles() { std::filesystem::remove_all(dir); }
};

const DbsFiles& files() {
  static DbsFiles f;
  return f;
}

std::uint8_t* date_register() { return page().date; }

// The machine, both files open as plain data files, the first managed.
bool set_up() {
  if (!bench::start_machine(".program 1\n        ESC\n", "dbs_bench")) return false;
  open_file_entry(kDbsChan).set_flags(0);
  open_file_entry(kPlainChan).set_flags(0);
  const Bytes name = hibit("BENCH");
  return dbs_open_acr(kDbsChan, kAcrChan, name.data(), &date_register) == 0;
}

void tear_down() {
  interp::dbs::dbs_close_all();
  seg_cache_free();
  machine_free();
}

// Field 255 := key, 254 := 0, READ KEY through DBS.
bool dbs_read(const std::string& key) {
  int kind = 0;
  std::int64_t zero = 0;
  str_to_hibit(key.c_str(), page().a, 20);
  if (dbs_call(kDbsChan, 255, 3, page().a, &zero, &kind) != 0) return false;
  if (dbs_call(kDbsChan, 254, 4, page().a, &zero, &kind) != 0) return false;
  return read_key(kDbsChan) == 1;
}

bool dbs_read_and_fields(const std::string& key) {
  if (!dbs_read(key)) return false;
  for (int field = 1; field <= kFields; ++field) {
    int kind = 0;
    std::int64_t number = 0;
    if (dbs_call(kDbsChan, field, 1, page().a, &number, &kind) != 0) return false;
    benchmark::DoNotOptimize(page().a);
  }
  return true;
}

bool plain_read(const std::string& key) {
  str_to_hibit(key.c_str(), page().key, 20);
  page().rec = 0;
  const bool ok = read_key(kPlainChan) == 1;
  benchmark::DoNotOptimize(page().buf_r);
  return ok;
}

// One record an iteration, by the next key of the table.
void read_records(benchmark::State& state, bool (*read_one)(const std::string&)) {
  const DbsFiles& f = files();
  if (!set_up()) {
    state.SkipWithError("set-up failed");
    return;
  }
  std::int64_t reads = 0;
  for (auto _ : state) {
    if (!read_one(f.table[static_cast<std::size_t>(reads++ % kTableKeys)])) {
      state.SkipWithError("a read or a field failed");
      break;
    }
  }
  state.SetItemsProcessed(reads);
  tear_down();
}

void Dbs_ReadKeyAndFields(benchmark::State& state) { read_records(state, &dbs_read_and_fields); }
BENCHMARK(Dbs_ReadKeyAndFields);

void Dbs_ReadKey(benchmark::State& state) { read_records(state, &dbs_read); }
BENCHMARK(Dbs_ReadKey);

void Plain_ReadKey(benchmark::State& state) { read_records(state, &plain_read); }
BENCHMARK(Plain_ReadKey);

}  // namespace
