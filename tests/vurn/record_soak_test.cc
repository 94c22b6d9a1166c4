// Several processes insert, rewrite (longer and shorter, so records move to
// the overflow area and back into compacted tracks), read and delete records
// of one file under record locks for a bounded time. Afterwards every record
// reads back as it was written last, the file is sound, and nothing is lost.
// A second run does the same while writers are killed at random.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/element_builder.h"
#include "tests/support/lock_probe.h"
#include "tests/support/poll.h"
#include "tests/support/record_fixture.h"
#include "vurn/keyed/keyed_search.h"
#include "vurn/names/path_settings.h"

namespace {

using testsupport::Child;
using testsupport::KeyedFileKind;
using testsupport::KeyedSpec;

constexpr int kProcesses = 4;
constexpr int kKeys = 240;
// Operations of each process: a fixed amount of work, however fast the
// machine. MOKAL_SOAK_SECONDS runs by time instead (a longer soak by hand).
constexpr long kDefaultOperations = 20000;
// Writers killed in the killed-writers run; MOKAL_SOAK_SECONDS kills for that
// long instead.
constexpr int kDefaultKills = 24;

std::string key_of(int i) {
  char key[16];
  std::snprintf(key, sizeof key, "S%03d", i);
  return key;
}
bool permanent(int i) { return i % 5 == 0; }  // never deleted: readers must always find it

// The record of (key, version, length): a header naming both, then a fill
// that depends on them, so that any mix-up or tear shows.
std::string content(const std::string& key, unsigned version, std::size_t length) {
  char head[32];
  const int n = std::snprintf(head, sizeof head, "%-9s|%08u|", key.c_str(), version);
  std::string data(head, static_cast<std::size_t>(n));
  const char fill = static_cast<char>('a' + (version * 7 + key[3]) % 26);
  data.resize(length, fill);
  return data;
}

// The version of an intact record of `key`, or -1.
long version_of(const std::string& key, const std::string& data) {
  if (data.size() < 19 || data.compare(0, 9, content(key, 0, 9)) != 0 || data[9] != '|') return -1;
  const unsigned version = static_cast<unsigned>(std::strtoul(data.substr(10, 8).c_str(), nullptr, 10));
  return data == content(key, version, data.size()) ? static_cast<long>(version) : -1;
}

class RecordSoak : public testsupport::RecordTest {
 protected:
  void TearDown() override {
    ::unsetenv("KWE_EXTEND");
    cif_init_paths();
    RecordTest::TearDown();
  }

  // One process's share of the load; its writes go to `log`: "W key
  // version length", "D key version", or "E what" for a fault.
  void work(int me, long operations, int seconds, std::ofstream& log) {
    forget_inherited_locks();
    std::mt19937 rng(static_cast<unsigned>(1000 + me));
    std::map<int, bool> mine_present;   // own deletable keys: present now?
    std::map<int, unsigned> mine_version;  // version of an own absent key's deletion
    for (int i = me; i < kKeys; i += kProcesses) mine_present[i] = true;
    auto length = [&] { return static_cast<std::size_t>(24 + rng() % 233); };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (long done = 0; seconds > 0 ? std::chrono::steady_clock::now() < deadline : done < operations;
         ++done) {
      const unsigned op = rng() % 100;
      const int i = static_cast<int>(rng() % kKeys);
      const std::string key = key_of(i);
      if (op < 40) {  // read without a lock
        const auto r = rdkey(key);
        if (r.result == 1) {
          if (version_of(key, r.data) < 0 || r.key != key) log << "E read " << key << " got " << r.data << "\n";
        } else if (r.status != 0 || permanent(i)) {
          log << "E read " << key << " status " << r.status << " " << r.errcode << "\n";
        }
      } else if (op < 75) {  // rewrite under the lock
        const auto r = rdkey(key, 0, kLock);
        if (r.result != 1) {
          if (r.status != 0 || permanent(i)) log << "E lock " << key << " status " << r.status << "\n";
          continue;
        }
        const long v = version_of(key, r.data);
        if (v < 0) {
          log << "E locked read " << key << " got " << r.data << "\n";
          (void)cif_unlock();
          continue;
        }
        const std::size_t len = length();
        const auto w = wrrec(r.rec, content(key, static_cast<unsigned>(v + 1), len), key);
        if (w.result != 1) {
          log << "E rewrite " << key << " status " << w.status << " " << w.errcode << "\n";
          (void)cif_unlock();
          continue;
        }
        log << "W " << key << " " << v + 1 << " " << len << "\n";
      } else if (op < 95) {  // insert or delete one of this process's keys
        const int own = me + kProcesses * static_cast<int>(rng() % (kKeys / kProcesses));
        if (permanent(own)) continue;
        const std::string k = key_of(own);
        if (mine_present[own]) {
          const auto r = rdkey(k, 0, kLock);
          const long v = r.result == 1 ? version_of(k, r.data) : -1;
          if (v < 0) {
            log << "E own " << k << " status " << r.status << "\n";
            continue;
          }
          const auto d = del(r.rec);
          if (d.result != 1) {
            log << "E delete " << k << " status " << d.status << "\n";
            continue;
          }
          log << "D " << k << " " << v + 1 << "\n";
          mine_present[own] = false;
          mine_version[own] = static_cast<unsigned>(v + 1);
        } else {
          const unsigned v = mine_version[own] + 1;
          const std::size_t len = length();
          const auto w = wrkey(k, content(k, v, len));
          if (w.result != 1) {
            log << "E insert " << k << " status " << w.status << " " << w.errcode << "\n";
            continue;
          }
          log << "W " << k << " " << v << " " << len << "\n";
          mine_present[own] = true;
        }
      } else {  // a stretch in record order
        int rec = static_cast<int>(rng() % 200);
        for (int step = 0; step < 10; ++step) {
          const auto r = rdkey("", rec);
          if (r.result != 1) {
            if (r.status != 2 && r.status != 0) log << "E walk status " << r.status << "\n";
            break;
          }
          if (version_of(r.key, r.data) < 0) log << "E walk " << r.key << " got " << r.data << "\n";
          rec = r.rec;
        }
      }
    }
  }
};

TEST_F(RecordSoak, ConcurrentRewritesMovesAndDeletesLoseNothing) {
  int seconds = 0;
  if (const char* s = std::getenv("MOKAL_SOAK_SECONDS")) seconds = std::atoi(s);
  ::setenv("KWE_EXTEND", "", 1);
  cif_init_paths();
  // 84 entries and 7168 data bytes per track, 3 tracks to start with: too
  // few for all the keys, so the file grows under the load.
  open_keyed(KeyedSpec{KeyedFileKind::kData, 9, 4, 0, 3, false});
  ASSERT_TRUE(testsupport::poke_byte(path_, 3 * 8192 + 8, 2));  // grow by 2 tracks
  for (int i = 0; i < kKeys; ++i) ASSERT_EQ(wrkey(key_of(i), content(key_of(i), 1, 100)).result, 1);

  std::vector<std::unique_ptr<Child>> workers;
  for (int p = 0; p < kProcesses; ++p)
    workers.push_back(std::make_unique<Child>([&, p](Child::Link& link) {
      std::ofstream log(sandbox_.path("soak." + std::to_string(p)));
      work(p, kDefaultOperations, seconds, log);
      log.close();
      link.send(1);
    }));
  for (auto& w : workers) {
    // A generous limit: the work takes a few seconds on a loaded machine.
    EXPECT_EQ(w->receive((seconds + 600) * 1000), 1);
    EXPECT_EQ(w->join(), 0);
  }

  // The last word on every key, by version.
  struct Last {
    unsigned version = 1;
    bool present = true;
    std::size_t length = 100;
  };
  std::map<std::string, Last> last;
  for (int i = 0; i < kKeys; ++i) last[key_of(i)] = Last{};
  std::size_t writes = 0;
  for (int p = 0; p < kProcesses; ++p) {
    std::istringstream log(testsupport::read_file(sandbox_.path("soak." + std::to_string(p))));
    std::string line;
    while (std::getline(log, line)) {
      std::istringstream in(line);
      std::string op, key;
      unsigned version = 0;
      std::size_t length = 0;
      in >> op >> key >> version >> length;
      ASSERT_NE(op, "E") << "process " << p << ": " << line;
      Last& l = last[key];
      if (version > l.version) l = Last{version, op == "W", length};
      ++writes;
    }
  }
  EXPECT_GT(writes, 100u) << "the load ran";
  std::size_t present = 0;
  for (const auto& [key, l] : last) {
    SCOPED_TRACE(key);
    const auto r = rdkey(key);
    if (!l.present) {
      EXPECT_EQ(r.result, 0);
      continue;
    }
    ++present;
    ASSERT_EQ(r.result, 1) << r.status;
    EXPECT_EQ(r.data, content(key, l.version, l.length));
  }
  const auto report = this->report();
  EXPECT_TRUE(report.sound()) << fault_text(report);
  EXPECT_EQ(report.orphans, 0u);
  EXPECT_EQ(report.records.size(), present) << "each record once";
  EXPECT_GT(report.tracks, 3u) << "the file grew";
  std::size_t moved = 0;
  for (const auto& r : report.records) moved += r.moved;
  RecordProperty("moved_records", static_cast<int>(moved));
  RecordProperty("tracks", static_cast<int>(report.tracks));
}

// ---- Killed writers -------------------------------------------------------------
//
// Each worker writes only its own keys (key i belongs to worker i % writers)
// and reads everybody's. Its ledger is a file of lines written whole before
// and after every change: "P key version length" (length 0: a delete) before
// the command, "C key" once it returned success, "A key" when a new worker
// found the command of a killed one had not taken effect, "R key status
// code" for a read that failed and was tried again, "E text" for a fault.
// A worker killed between "P" and "C" leaves the outcome open; the worker
// started in its place reads the key and settles it. A record that reads as
// neither its committed nor its pending value is lost or torn; a read that
// fails (a status, not a value) is retried, and only one that keeps failing
// is a fault of its own.

struct KeyState {
  bool present = true;
  unsigned version = 1;
  std::size_t length = 100;
};

struct SlotLedger {
  std::map<std::string, KeyState> committed;
  std::map<std::string, KeyState> pending;  // changes whose outcome is open
  long changes = 0;                         // "C" lines
  long retries = 0;                         // "R" lines
  std::vector<std::string> faults;
};

SlotLedger read_ledger(const std::string& path, int slot, int writers) {
  SlotLedger l;
  for (int i = slot; i < kKeys; i += writers) l.committed[key_of(i)] = KeyState{};
  std::istringstream in(testsupport::read_file(path));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string op, key;
    words >> op >> key;
    if (op == "E") {
      l.faults.push_back(line);
    } else if (op == "R") {
      ++l.retries;
    } else if (op == "P") {
      unsigned version = 0;
      std::size_t length = 0;
      if (words >> version >> length) l.pending[key] = KeyState{length > 0, version, length};
    } else if ((op == "C" || op == "A") && l.pending.count(key) != 0) {
      if (op == "C") {
        l.committed[key] = l.pending[key];
        ++l.changes;
      }
      l.pending.erase(key);
    }
  }
  return l;
}

// Appends whole lines with one write each, so a kill loses at most the line
// being written.
class LedgerFile {
 public:
  explicit LedgerFile(const std::string& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600)) {
    // A line a kill cut short ends here, so the next one starts clean.
    const std::string text = testsupport::read_file(path);
    if (!text.empty() && text.back() != '\n') line("");
  }
  ~LedgerFile() { ::close(fd_); }
  void line(const std::string& text) {
    const std::string whole = text + "\n";
    (void)!::write(fd_, whole.data(), whole.size());
  }

 private:
  int fd_;
};

// What a read of a key by key found: a record, no record, or a failure
// (status and code) that says nothing about the record.
struct Seen {
  bool failed = false;
  bool present = false;
  std::string data;
  int status = 0;
  int errcode = 0;
  bool is(const std::string& key, const KeyState& state) const {
    if (failed) return false;
    if (!state.present) return !present;
    return present && data == content(key, state.version, state.length);
  }
};

// Reads that fail are tried again this often before the failure counts.
constexpr int kReadAttempts = 200;

class RecordKillSoak : public RecordSoak {
 protected:
  // Writers at work at once; MOKAL_SOAK_WRITERS overrides.
  int writers_ = kProcesses;

  // Reads `key` until the read gives a record or none, each failed try
  // noted through `retried` (status, code).
  Seen read_key(const std::string& key, const std::function<void(const Seen&)>& retried = nullptr) {
    Seen seen;
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
      const auto r = rdkey(key);
      seen = Seen{r.result != 1 && r.status != 0, r.result == 1, r.data, r.status, r.errcode};
      if (!seen.failed) return seen;
      if (retried) retried(seen);
    }
    return seen;
  }

  // One worker's life: settle what a killed predecessor left open, then
  // change its own keys and read everybody's until told to stop.
  // The worker stops once the test closes the other end of `stop`.
  static bool stopped(int stop) {
    pollfd p{stop, POLLIN, 0};
    return ::poll(&p, 1, 0) != 0;
  }

  void killable_work(int slot, int stop, unsigned seed) {
    forget_inherited_locks();
    const std::string path = sandbox_.path("kill." + std::to_string(slot));
    SlotLedger l = read_ledger(path, slot, writers_);
    LedgerFile log(path);
    auto note_retry = [&](const std::string& key) {
      return [&log, key](const Seen& seen) {
        log.line("R " + key + " " + std::to_string(seen.status) + " " + std::to_string(seen.errcode));
      };
    };
    for (const auto& [key, pending] : l.pending) {
      const Seen seen = read_key(key, note_retry(key));
      if (seen.failed) {
        log.line("E read " + key + " kept failing: status " + std::to_string(seen.status) + " " +
                 std::to_string(seen.errcode));
      } else if (seen.is(key, pending)) {
        log.line("C " + key);
        l.committed[key] = pending;
      } else if (seen.is(key, l.committed[key])) {
        log.line("A " + key);
      } else {
        log.line("E lost " + key + ": neither committed nor pending value, reads " +
                 (seen.present ? seen.data : "nothing"));
      }
    }
    std::mt19937 rng(seed);
    std::vector<std::string> mine;
    for (const auto& [key, unused] : l.committed) mine.push_back(key);
    while (!stopped(stop)) {
      const unsigned op = rng() % 100;
      if (op < 40) {  // anybody's record, read without a lock
        const std::string key = key_of(static_cast<int>(rng() % kKeys));
        const auto r = rdkey(key);
        if (r.result == 1 && (version_of(key, r.data) < 0 || r.key != key))
          log.line("E torn " + key + " read " + r.data);
        else if (r.result != 1 && r.status != 0)
          log.line("R " + key + " " + std::to_string(r.status) + " " + std::to_string(r.errcode));
        continue;
      }
      const std::string key = mine[rng() % mine.size()];
      KeyState& now = l.committed[key];
      KeyState next{true, now.version + 1, static_cast<std::size_t>(24 + rng() % 233)};
      int rec = 0;
      if (now.present) {
        const auto r = rdkey(key, 0, kLock);
        if (r.result != 1 && r.status != 0) {
          log.line("R " + key + " " + std::to_string(r.status) + " " + std::to_string(r.errcode));
          (void)cif_unlock();
          continue;
        }
        if (r.result != 1 || r.data != content(key, now.version, now.length)) {
          log.line("E lost " + key + " locked read " + (r.result == 1 ? r.data : "nothing"));
          (void)cif_unlock();
          continue;
        }
        rec = r.rec;
        // Deletes of keys that readers count on are never made.
        if (op >= 85 && !permanent(std::atoi(key.c_str() + 1))) next = KeyState{false, now.version + 1, 0};
      }
      log.line("P " + key + " " + std::to_string(next.version) + " " + std::to_string(next.length));
      const auto w = !next.present ? del(rec)
                     : now.present ? wrrec(rec, content(key, next.version, next.length), key)
                                   : wrkey(key, content(key, next.version, next.length));
      if (w.result != 1) {
        log.line("E change " + key + " status " + std::to_string(w.status) + " " +
                 std::to_string(w.errcode));
        (void)cif_unlock();
        continue;
      }
      log.line("C " + key);
      now = next;
    }
  }
};

TEST_F(RecordKillSoak, KilledWritersLeaveNoTornOrLostRecord) {
  int seconds = 0;
  if (const char* s = std::getenv("MOKAL_SOAK_SECONDS")) seconds = std::atoi(s);
  if (const char* w = std::getenv("MOKAL_SOAK_WRITERS")) writers_ = std::max(1, std::atoi(w));
  ::setenv("KWE_EXTEND", "", 1);
  cif_init_paths();
  open_keyed(KeyedSpec{KeyedFileKind::kData, 9, 4, 0, 3, false});
  ASSERT_TRUE(testsupport::poke_byte(path_, 3 * 8192 + 8, 2));  // grow by 2 tracks
  for (int i = 0; i < kKeys; ++i) ASSERT_EQ(wrkey(key_of(i), content(key_of(i), 1, 100)).result, 1);

  int stop[2];
  ASSERT_EQ(::pipe(stop), 0);
  unsigned seed = 1;
  auto spawn = [&](int slot) {
    const unsigned my_seed = seed++;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(stop[1]);
      killable_work(slot, stop[0], my_seed);
      ::_exit(0);
    }
    return pid;
  };
  std::vector<pid_t> workers;
  for (int slot = 0; slot < writers_; ++slot) workers.push_back(spawn(slot));
  // The killer: one worker dies once it has logged 1 to 40 more ledger
  // lines (its progress, not the clock, picks the moment) and another takes
  // its place, a fixed number of times (or for MOKAL_SOAK_SECONDS).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::mt19937 rng(99);
  int kills = 0;
  auto ledger_lines = [&](int slot) {
    std::ifstream in(sandbox_.path("kill." + std::to_string(slot)));
    return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
  };
  while (seconds > 0 ? std::chrono::steady_clock::now() < deadline : kills < kDefaultKills) {
    const int slot = static_cast<int>(rng() % static_cast<unsigned>(writers_));
    const auto target = ledger_lines(slot) + 1 + static_cast<long>(rng() % 40);
    ASSERT_TRUE(testsupport::poll_until([&] { return ledger_lines(slot) >= target; }))
        << "worker " << slot << " made no progress";
    ::kill(workers[static_cast<std::size_t>(slot)], SIGKILL);
    int status = 0;
    ::waitpid(workers[static_cast<std::size_t>(slot)], &status, 0);
    if (WIFSIGNALED(status)) ++kills;
    workers[static_cast<std::size_t>(slot)] = spawn(slot);
  }
  ::close(stop[1]);
  for (const pid_t pid : workers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ::close(stop[0]);

  // Every key against its worker's ledger; nobody else is at work now, so a
  // read has no reason to fail, and reading them all takes no pause.
  long changes = 0, retries = 0;
  int torn = 0, lost = 0, open = 0, failed = 0;
  std::size_t present = 0;
  const long pauses = vurn::gettrak_marked_pauses();
  for (int slot = 0; slot < writers_; ++slot) {
    const SlotLedger l = read_ledger(sandbox_.path("kill." + std::to_string(slot)), slot, writers_);
    for (const std::string& fault : l.faults) ADD_FAILURE() << "worker " << slot << ": " << fault;
    changes += l.changes;
    retries += l.retries;
    for (const auto& [key, state] : l.committed) {
      // A name of its own for the lambda: clang 14 captures no structured
      // binding.
      const auto& name = key;
      const Seen seen = read_key(key, [&](const Seen& s) {
        ADD_FAILURE() << name << ": a read failed with status " << s.status << " " << s.errcode;
      });
      if (seen.failed) {
        ++failed;
        continue;
      }
      if (seen.present && version_of(key, seen.data) < 0) {
        ++torn;
        continue;
      }
      const auto pending = l.pending.find(key);
      const bool as_pending = pending != l.pending.end() && seen.is(key, pending->second);
      open += pending != l.pending.end();
      if (!as_pending && !seen.is(key, state)) {
        ++lost;
        ADD_FAILURE() << key << " reads " << (seen.present ? seen.data : "nothing");
      }
      present += seen.present;
    }
  }
  EXPECT_EQ(vurn::gettrak_marked_pauses(), pauses) << "a read waited for a marked entry";
  const auto report = this->report();
  EXPECT_TRUE(report.sound()) << fault_text(report);
  EXPECT_EQ(report.records.size(), present) << "each record once";
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(failed, 0);
  EXPECT_GT(kills, 0);
  EXPECT_GT(changes, 0);
  std::printf("killed writers: %ld changes committed, %d kills, %d torn, %d lost, %d open, "
              "%ld reads retried, %u overflow entries left without a home%s\n",
              changes, kills, torn, lost, open, retries, report.orphans,
              report.unfinished_track ? ", a last track left unfinished" : "");
  RecordProperty("changes", static_cast<int>(changes));
  RecordProperty("kills", kills);
  RecordProperty("orphans", static_cast<int>(report.orphans));
}

}  // namespace

