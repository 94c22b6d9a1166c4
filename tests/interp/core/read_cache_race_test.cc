// The read-ahead cache of sequential READ KEY against writers in other
// processes: while they rewrite records in place, give them other lengths
// (so that tracks are compacted and records move to other tracks) and
// delete and insert them again, sequential scans of the same file must
// return only records as they were written whole, never a mix of two
// writes or of a record and the bytes around it. The amount of work is
// counted; nothing here depends on how fast it goes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "interp/core/file_statements.h"
#include "interp/core/machine.h"
#include "interp/core/runtime.h"
#include "interp/core/services.h"
#include "tests/interp/machine_tree_fixture.h"
#include "tests/support/lock_probe.h"
#include "tests/support/poll.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace {

using namespace interp::core;
using testsupport::Child;

constexpr int kFile = 3;
constexpr int kKeys = 48;
constexpr int kWriters = 3;
constexpr int kScanners = 2;
constexpr int kOperations = 3000;  // of each writer
constexpr int kMinScans = 20;      // of each scanner, however quick the writers

std::string key_of(int i) {
  char key[8];
  std::snprintf(key, sizeof key, "K%03d", i);
  return key;
}

// The record of (key, version, length): a header naming both, then bytes
// that depend on them and on their place, so that any mix of two writes, a
// shifted copy or a piece of another record shows.
std::string content(const std::string& key, unsigned version, std::size_t length) {
  char head[24];
  const int n = std::snprintf(head, sizeof head, "%s|%06u|", key.c_str(), version);
  std::string data(head, static_cast<std::size_t>(n));
  for (std::size_t i = data.size(); i < length; ++i)
    data.push_back(static_cast<char>('a' + (version * 7 + static_cast<unsigned>(key[3]) + i) % 26));
  return data;
}

// Whether `data` is a version of `key` as written whole.
bool written_whole(const std::string& key, const std::string& data) {
  if (data.size() < key.size() + 8 || data.compare(0, key.size(), key) != 0 || data[key.size()] != '|') return false;
  const unsigned version = static_cast<unsigned>(std::strtoul(data.c_str() + key.size() + 1, nullptr, 10));
  return data == content(key, version, data.size());
}

std::size_t length_for(std::mt19937& rng) { return 20 + rng() % 237; }

class ReadCacheRaceTest : public testsupport::MachineTreeTest {
 protected:
  // READ KEY of the file from this process; false when it failed or raised
  // a run-time error (`error` then says which).
  static bool guarded_read_key(std::string* error) {
    if (sigsetjmp(g_restart_point, 1) != 0) {
      g_restart_set = 0;
      *error = "a run-time error";
      return false;
    }
    g_restart_set = 1;
    const int ok = read_key(kFile);
    g_restart_set = 0;
    if (ok == 0 && page().status != kEndOfFile) *error = "STATUS " + std::to_string(page().status);
    return ok != 0;
  }

  // One sequential scan from REC 0 to the end of the file, as an IL loop of
  // READ KEY with an empty KEY runs it; the faults it met, one line each.
  static std::string scan(int* records) {
    std::string faults;
    page().rec = 0;
    for (;;) {
      page().key[0] = 0;
      std::string error;
      if (!guarded_read_key(&error)) {
        if (!error.empty()) faults += "the scan ended with " + error + "\n";
        return faults;
      }
      char key[24];
      hibit_to_str(page().key, key, sizeof key);
      const std::size_t length = page().length == 0 ? 256 : page().length;
      const std::string data(reinterpret_cast<const char*>(page().buf_r), length);
      if (!written_whole(key, data)) faults += std::string("record ") + key + ": " + data + "\n";
      ++*records;
    }
  }

  // A writer's share: kOperations changes of the keys w, w + kWriters, ...
  // as the library's record commands make them, each under the record lock.
  static void write_records(int w, Child::Link& link) {
    vurn::vurn_work.data.index_lock = vurn::IndexLockState{};
    vurn::vurn_work.rec_lock = vurn::rec_lock_ctx{};
    std::mt19937 rng(static_cast<unsigned>(77 + w));
    std::vector<unsigned> version(kKeys, 1);
    char buffer[512];
    int failures = 0;
    for (int op = 0; op < kOperations; ++op) {
      const int i = w + kWriters * static_cast<int>(rng() % (kKeys / kWriters));
      const std::string key = key_of(i);
      std::strcpy(c_key, key.c_str());
      c_rec = 0;
      if (c_rdkey(buffer, kFile, 0x40) != 1) {
        ++failures;
        continue;
      }
      const int rec = c_rec;
      const std::size_t now = c_strl == 0 ? 256 : static_cast<std::size_t>(c_strl);
      const unsigned next = ++version[static_cast<std::size_t>(i)];
      const unsigned kind = rng() % 100;
      if (kind < 50) {  // in place, the same length
        const std::string data = content(key, next, now);
        std::memcpy(buffer, data.data(), data.size());
        if (c_wrback(buffer) != 1) ++failures;
      } else if (kind < 85) {  // another length: compaction, moves
        const std::string data = content(key, next, length_for(rng));
        std::memcpy(buffer, data.data(), data.size());
        std::strcpy(c_key, key.c_str());
        c_rec = rec;
        if (c_wrrec(buffer, kFile, static_cast<int>(data.size()), 0) != 1) ++failures;
      } else {  // gone and back, maybe elsewhere
        c_rec = rec;
        const std::string data = content(key, next, length_for(rng));
        std::memcpy(buffer, data.data(), data.size());
        if (c_delete(kFile, 0) != 1) {
          ++failures;
          (void)cif_unlock();
          continue;
        }
        std::strcpy(c_key, key.c_str());
        c_rec = 0;
        if (c_wrkey(buffer, kFile, static_cast<int>(data.size()), 0) != 1) ++failures;
      }
    }
    EXPECT_EQ(failures, 0) << "writer " << w;
    link.send(1);
  }

  static constexpr int kEndOfFile = 2;
};

// A writer in the middle of rewriting a record in place holds the index
// lock of its track and has written half the new bytes: a scan that comes
// to that track waits for the lock, as a keyed read does, and returns the
// record as the writer finishes it, never the half-written one.
TEST_F(ReadCacheRaceTest, AScanWaitsForATrackWhoseIndexAWriterHolds) {
  testsupport::KeyedSpec spec;
  spec.key_length = 4;
  spec.index_sectors = 4;
  spec.tracks = 4;
  const std::string path = sysvol_.data_file("RACE", spec);
  run(testsupport::open_data("RACE", kFile));
  ASSERT_EQ(last_error(), "");
  for (int i = 0; i < 12; ++i) {
    const std::string data = content(key_of(i), 1, 200);
    std::strcpy(c_key, key_of(i).c_str());
    c_rec = 0;
    char buffer[256];
    std::memcpy(buffer, data.data(), data.size());
    ASSERT_EQ(c_wrkey(buffer, kFile, static_cast<int>(data.size()), 0), 1) << i;
  }
  const std::string old_version = content(key_of(7), 1, 200);
  const std::string new_version = content(key_of(7), 2, 200);
  const std::size_t at = testsupport::read_file(path).find(old_version);
  ASSERT_NE(at, std::string::npos);
  const std::int64_t track = static_cast<std::int64_t>(at / 8192);

  // The writer: the track's index lock, as a record command takes it
  // (bytes 7 to the end of the index sectors), then the first half.
  Child writer([&](Child::Link& link) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = track * 8192 + 7;
    lock.l_len = spec.index_sectors * 256 - 7;
    const bool locked = fd >= 0 && ::fcntl(fd, F_SETLKW, &lock) == 0;
    const auto off = static_cast<off_t>(at);
    const bool first = locked && ::pwrite(fd, new_version.data(), 100, off) == 100;
    link.send(first ? 1 : 0);
    (void)link.receive();
    const bool second = ::pwrite(fd, new_version.data() + 100, 100, off + 100) == 100;
    lock.l_type = F_UNLCK;
    link.send(second && ::fcntl(fd, F_SETLK, &lock) == 0 ? 1 : 0);
    ::close(fd);
  });
  ASSERT_EQ(writer.receive(), 1);
  const std::string scanned = sandbox_.path("scanned");
  Child scanner([&](Child::Link& link) {
    int records = 0;
    const std::string faults = scan(&records);
    (void)testsupport::write_file(scanned, faults + std::to_string(records) + " records\n");
    link.send(1);
  });
  // The scanner either waits at the writer's lock or has finished.
  EXPECT_TRUE(testsupport::poll_until(
      [&] { return testsupport::is_lock_waiter(scanner.pid()) || ::access(scanned.c_str(), F_OK) == 0; }));
  // A scan with NOWAIT (LOCK 1) ends there with STATUS 3 (busy) instead.
  page().lock = 1;
  int records = 0;
  EXPECT_EQ(scan(&records), "the scan ended with STATUS 3\n");
  page().lock = 0;
  writer.send(1);
  EXPECT_EQ(writer.receive(), 1);
  EXPECT_EQ(writer.join(), 0);
  EXPECT_EQ(scanner.receive(), 1);
  EXPECT_EQ(scanner.join(), 0);
  EXPECT_EQ(testsupport::read_file(scanned), "12 records\n");
}

TEST_F(ReadCacheRaceTest, ScansDuringRewritesAndMovesReturnOnlyWholeRecords) {
  // 28 index sectors leave 4 sectors of data a track: records that grow
  // do not fit where they were and go to other tracks.
  testsupport::KeyedSpec spec;
  spec.key_length = 4;
  spec.index_sectors = 28;
  spec.tracks = 10;
  spec.overflow_tracks = 2;
  sysvol_.data_file("RACE", spec);
  run(testsupport::open_data("RACE", kFile));
  ASSERT_EQ(last_error(), "");
  std::mt19937 rng(5);
  for (int i = 0; i < kKeys; ++i) {
    const std::string data = content(key_of(i), 1, length_for(rng));
    std::strcpy(c_key, key_of(i).c_str());
    c_rec = 0;
    char buffer[256];
    std::memcpy(buffer, data.data(), data.size());
    ASSERT_EQ(c_wrkey(buffer, kFile, static_cast<int>(data.size()), 0), 1) << i;
  }
  int records = 0;
  ASSERT_EQ(scan(&records), "");
  ASSERT_EQ(records, kKeys);

  // Scanners in processes of their own, each as the interpreter it was
  // forked from, scan until the writers are done (and at least kMinScans
  // times); the writers change the records meanwhile.
  const std::string writers_done = sandbox_.path("writers-done");
  std::vector<std::unique_ptr<Child>> scanners;
  for (int s = 0; s < kScanners; ++s)
    scanners.push_back(std::make_unique<Child>([&writers_done](Child::Link& link) {
      std::string faults;
      int scans = 0;
      int records = 0;
      for (; scans < kMinScans || ::access(writers_done.c_str(), F_OK) != 0; ++scans) faults += scan(&records);
      EXPECT_EQ(faults.substr(0, 2000), "") << "in " << scans << " scans of " << records << " records";
      link.send(1);
    }));
  std::vector<std::unique_ptr<Child>> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.push_back(std::make_unique<Child>([w](Child::Link& link) { write_records(w, link); }));
  // Generous limits: the work takes a few seconds on a loaded machine.
  for (auto& w : writers) {
    EXPECT_EQ(w->receive(600000), 1);
    EXPECT_EQ(w->join(), 0);
  }
  ASSERT_TRUE(testsupport::write_file(writers_done, ""));
  for (auto& s : scanners) {
    EXPECT_EQ(s->receive(600000), 1);
    EXPECT_EQ(s->join(), 0);
  }
  records = 0;
  EXPECT_EQ(scan(&records), "");
  EXPECT_EQ(records, kKeys);
}

}  // namespace
