// Several object keepers (libstow) and assemblers (ilasm) store versions of
// programs into one program library at once, larger and smaller ones, new
// programs, with compactions to make room, while some of them are killed
// partway: a run is armed to die by SIGKILL at a host call chosen at random
// (its progress, not the clock, picks the moment). A reader process loads
// every program in a loop meanwhile. Every program it loads is one version
// stored whole: each sector carries the program, the version and its own
// number, so a mix or a tear shows. A load that meets a store under way
// (loading takes no lock) sees a mix and is tried again; one that never
// comes out whole is a fault. Afterwards every program loads whole, the
// header passes its check, the name index names each program once, and one
// compaction brings the next free sector down to the programs' sizes.
//
// A fixed amount of work by default; MOKAL_SOAK_SECONDS runs the keepers
// for that long instead (a longer soak by hand).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/crash_points.h"
#include "tests/support/library_probe.h"
#include "tests/support/mokal_run_fixture.h"
#include "tests/support/object_file.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/format/library_codec.h"
#include "vurn/format/library_format.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace {

constexpr int kLib = 2;
constexpr const char* kLibName = "SOAK";
constexpr int kFirstProgram = 10;
constexpr int kPrograms = 8;
constexpr int kKeepers = 3;         // libstow processes; one more runs ilasm
constexpr int kDefaultRuns = 40;    // stores each keeper tries
constexpr int kLoadAttempts = 2000; // loads of one program that may meet stores

// Version v of program p: 1 to 10 sectors, each "P010 V0001000003 S002 "
// and a fill of both.
std::uint32_t size_of(int p, unsigned v) { return 1 + (v * 7u + static_cast<unsigned>(p) * 3u) % 10u; }
std::string sector_of(int p, unsigned v, unsigned s) {
  char head[40];
  const int n = std::snprintf(head, sizeof head, "P%03d V%010u S%03u ", p, v, s);
  std::string sector(head, static_cast<std::size_t>(n));
  for (std::size_t i = sector.size(); i < vurn::kSectorSize; ++i)
    sector.push_back(static_cast<char>('a' + (static_cast<unsigned>(p) * 31u + v * 17u + s * 7u + i) % 26u));
  return sector;
}
std::string name_of(int p) { return "PRG" + std::to_string(p); }

// The version of program p whose whole code `code` is, or -1.
long version_in(int p, const std::string& code) {
  int prog = -1;
  unsigned version = 0, sector = 0;
  if (code.size() < vurn::kSectorSize || std::sscanf(code.c_str(), "P%3d V%10u S%3u ", &prog, &version, &sector) != 3)
    return -1;
  if (prog != p || code.size() != size_of(p, version) * vurn::kSectorSize) return -1;
  for (unsigned s = 0; s < size_of(p, version); ++s)
    if (code.compare(s * vurn::kSectorSize, vurn::kSectorSize, sector_of(p, version, s)) != 0) return -1;
  return version;
}

struct Counts {
  long stores = 0, kills = 0, refused = 0;  // keepers' runs
  long loads = 0, retries = 0, absent = 0;  // the reader's
  std::vector<std::string> faults;
};

class LibrarySoak : public testsupport::MokalRunTest {
 protected:
  void SetUp() override {
    MokalRunTest::SetUp();
    if (HasFatalFailure()) return;
    // Five tracks with a name index of 8-character keys: 128 sectors for
    // programs of 1-10 sectors, so relocations and staging fill it up.
    run_tool("vurncall", "-u 3", "opvol 0 /SYSVOL\ncreatel 1 0 0 SOAK 4 5 0x080002\n");
  }

  std::string library_file() const { return sandbox_.data() + "/0.device/%sysvol/.2.lib"; }

  // One keeper's work: `runs` stores (or until `deadline`), each of a
  // random program in a new version, a third of them armed to be killed.
  void keeper(int me, bool assembler, int runs, std::chrono::steady_clock::time_point deadline,
              bool timed) {
    std::mt19937 rng(static_cast<unsigned>(100 + me));
    std::FILE* log = std::fopen(sandbox_.path("keeper." + std::to_string(me)).c_str(), "w");
    for (int i = 0; timed ? std::chrono::steady_clock::now() < deadline : i < runs; ++i) {
      const int p = kFirstProgram + static_cast<int>(rng() % kPrograms);
      const unsigned v = static_cast<unsigned>(me) * 1000000u + static_cast<unsigned>(i) + 1u;
      const std::uint32_t n = size_of(p, v);
      testsupport::Arming arming;
      if (rng() % 3 == 0) arming = testsupport::kill_at(1 + static_cast<long>(rng() % 300));
      const std::string base = sandbox_.path("k" + std::to_string(me));
      std::vector<std::string> args;
      std::string program;
      if (assembler) {
        std::string text = ".library " + std::string(kLibName) + " " + std::to_string(kLib) + "\n.program " +
                           std::to_string(p) + " " + name_of(p) + "\n";
        for (unsigned s = 0; s < n; ++s) {
          text += ".segment " + std::to_string(s) + "\n";
          const std::string sector = sector_of(p, v, s);
          for (std::size_t b = 0; b < sector.size(); b += 16) {
            text += ".byte ";
            for (std::size_t k = b; k < b + 16; ++k)
              text += std::to_string(static_cast<unsigned char>(sector[k])) + (k + 1 < b + 16 ? ", " : "\n");
          }
        }
        if (!testsupport::write_file(base + ".il", text)) std::fprintf(log, "E cannot write the source\n");
        program = std::string(MOKAL_BINARY_DIR) + "/tools/ilasm/ilasm";
        args = {"ilasm", "--store", "0", "/SYSVOL", base + ".il"};
      } else {
        const auto header = testsupport::object_header(
            {.sectors = static_cast<int>(n), .title = name_of(p), .library = kLibName, .name = name_of(p), .number = p});
        std::string object(header.begin(), header.end());
        for (unsigned s = 0; s < n; ++s) object += sector_of(p, v, s);
        if (!testsupport::write_file(base + ".j", object)) std::fprintf(log, "E cannot write the object\n");
        program = std::string(MOKAL_BINARY_DIR) + "/tools/libstow/libstow";
        args = {"libstow", "-k", std::string("0:/SYSVOL:") + kLibName, "-o", base + ".j"};
      }
      const pid_t pid = testsupport::run_in_child([&] {
        if (!arming.first.empty()) ::setenv(arming.first.c_str(), arming.second.c_str(), 1);
        const int quiet = ::open((base + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(quiet, 1);
        ::dup2(quiet, 2);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        return 127;
      });
      const int status = testsupport::wait_child(pid, 120000);
      if (status == 0)
        std::fprintf(log, "S %d %u\n", p, v);
      else if (status == 128 + SIGKILL && !arming.first.empty())
        std::fprintf(log, "K %d %u\n", p, v);
      else if (status > 0 && status < 128)
        std::fprintf(log, "R %d\n", status);  // the library was busy with another keeper
      else
        std::fprintf(log, "E run ended with %d\n", status);
      std::fflush(log);
    }
    std::fclose(log);
  }

  // Loads program p (its size from valprog, then each segment) until it
  // comes out whole; the version, -1 when absent, -2 when it never does.
  static long load_whole(int p, long& retries) {
    std::array<char, 256> segment{};
    for (int attempt = 0; attempt < kLoadAttempts; ++attempt) {
      if (cif_valprog(0, kLib, p, segment.data()) != 1) {
        if (c_status == 1) return -1;  // not stored (yet)
        ++retries;
        continue;
      }
      const int size = c_numsecs;
      std::string code(segment.begin(), segment.end());
      bool read = size > 0;
      for (int s = 1; s < size && read; ++s) {
        read = cif_ldilseg(0, kLib, p, s, segment.data()) == 1;
        code.append(segment.begin(), segment.end());
      }
      const long version = read ? version_in(p, code) : -1;
      if (version >= 0) return version;
      ++retries;  // met a store under way: its sectors of two versions
    }
    return -2;
  }

  // The reader's loop until the test closes the other end of `stop`, then
  // one pass more.
  static void reader(int stop, const std::string& out) {
    Counts c;
    if (c_init(0) != 1 || c_opvol(0, "/SYSVOL") != 1) c.faults.push_back("logon or volume");
    for (bool last = false; !last;) {
      pollfd pf{stop, POLLIN, 0};
      last = ::poll(&pf, 1, 0) != 0;
      for (int p = kFirstProgram; p < kFirstProgram + kPrograms; ++p) {
        const long version = load_whole(p, c.retries);
        if (version == -2) c.faults.push_back("program " + std::to_string(p) + " never loaded whole");
        if (version == -1) ++c.absent;
        if (version >= 0) ++c.loads;
      }
    }
    (void)c_finish();
    std::FILE* f = std::fopen(out.c_str(), "w");
    std::fprintf(f, "%ld %ld %ld\n", c.loads, c.retries, c.absent);
    for (const std::string& fault : c.faults) std::fprintf(f, "E %s\n", fault.c_str());
    std::fclose(f);
  }

  // The header against the control area and the file's size.
  bool header_passes() const {
    const std::string bytes = testsupport::read_file(library_file());
    const auto image = std::as_bytes(std::span(bytes.data(), bytes.size()));
    if (bytes.size() < vurn::kTrackSize + vurn::kControlAreaSize) return false;
    const std::size_t tracks = bytes.size() / vurn::kTrackSize;
    vurn::lib_control_area area;
    if (vurn::lib_control_area::decode(image.subspan(tracks * vurn::kTrackSize), area) != vurn::FormatFault::kOk)
      return false;
    return vurn::libhdr_matches(
        vurn::library_info::decode(image.subspan(vurn::kLibInfo).first<vurn::kLibInfoSize>()), area,
        static_cast<std::uint32_t>(tracks));
  }
};

TEST_F(LibrarySoak, KilledKeepersLeaveEveryProgramWholeForTheLoader) {
  int seconds = 0;
  if (const char* s = std::getenv("MOKAL_SOAK_SECONDS")) seconds = std::atoi(s);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);

  int stop[2];
  ASSERT_EQ(::pipe(stop), 0);
  const std::string reader_out = sandbox_.path("reader");
  const pid_t reader_pid = testsupport::run_in_child([&] {
    ::close(stop[1]);
    reader(stop[0], reader_out);
    return 0;
  });
  ::close(stop[0]);
  std::vector<pid_t> keepers;
  for (int k = 0; k <= kKeepers; ++k)
    keepers.push_back(testsupport::run_in_child([&, k] {
      keeper(k, k == kKeepers, kDefaultRuns, deadline, seconds > 0);
      return 0;
    }));
  for (const pid_t pid : keepers) EXPECT_EQ(testsupport::wait_child(pid, (seconds + 900) * 1000L), 0);
  ::close(stop[1]);
  ASSERT_EQ(testsupport::wait_child(reader_pid, 600000), 0);

  Counts c;
  for (int k = 0; k <= kKeepers; ++k) {
    std::istringstream log(testsupport::read_file(sandbox_.path("keeper." + std::to_string(k))));
    for (std::string line; std::getline(log, line);) {
      if (line[0] == 'S') ++c.stores;
      if (line[0] == 'K') ++c.kills;
      if (line[0] == 'R') ++c.refused;
      if (line[0] == 'E') ADD_FAILURE() << "keeper " << k << ": " << line;
    }
  }
  {
    std::istringstream in(testsupport::read_file(reader_out));
    in >> c.loads >> c.retries >> c.absent;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) ADD_FAILURE() << "reader: " << line;
  }
  EXPECT_GT(c.stores, 0);
  EXPECT_GT(c.kills, 0);
  EXPECT_GT(c.loads, 0);

  // Afterwards: the open mends what a killed store left of the header's
  // copies; every stored program loads whole and has one name.
  ASSERT_EQ(c_init(0), 1);
  ASSERT_EQ(c_opvol(0, "/SYSVOL"), 1);
  ASSERT_EQ(c_doplib(3, kLibName), 1) << c_status;
  EXPECT_TRUE(header_passes());
  std::map<int, std::uint32_t> sizes;
  long retries = 0;
  for (int p = kFirstProgram; p < kFirstProgram + kPrograms; ++p) {
    const long version = load_whole(p, retries);
    EXPECT_NE(version, -2) << "program " << p;
    if (version >= 0) sizes[p] = size_of(p, static_cast<unsigned>(version));
  }
  EXPECT_EQ(retries, 0) << "nothing stores now";
  std::map<int, std::set<std::string>> names;
  std::array<char, 256> record{};
  for (int rec = 0; cif_rdkey(0, 3, rec, "", record.data()) == 1; rec = c_rec)
    names[static_cast<std::uint8_t>(record[0])].insert(c_key);
  for (const auto& [p, size] : sizes) EXPECT_EQ(names[p], (std::set<std::string>{name_of(p)})) << p;

  // One compaction gives back every sector a killed store took.
  int lockref = 0;
  ASSERT_EQ(c_protfile(3, &lockref), 1) << c_status;
  ASSERT_EQ(cif_libcomp(3, -1), 1) << c_status;
  std::uint32_t used = vurn::kLibFirstSectorIndexed;
  for (const auto& [p, size] : sizes) used += size;
  const auto programs = testsupport::stored_programs(library_file());
  const std::string bytes = testsupport::read_file(library_file());
  const auto next_free = static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[vurn::kLibInfo + vurn::kLiNextFree]) |
                                                    static_cast<std::uint8_t>(bytes[vurn::kLibInfo + vurn::kLiNextFree + 1]) << 8);
  EXPECT_EQ(next_free, used);
  for (const auto& [p, size] : sizes) {
    EXPECT_EQ(version_in(p, programs.at(p).bytes) >= 0, true) << "program " << p << " after the compaction";
  }
  (void)c_unprot(0, lockref);
  (void)c_finish();

  std::printf("library soak: %ld stores, %ld kills, %ld refused while the library was busy, %ld loads "
              "whole, %ld loads tried again, %zu programs stored\n",
              c.stores, c.kills, c.refused, c.loads, c.retries, sizes.size());
  RecordProperty("stores", static_cast<int>(c.stores));
  RecordProperty("kills", static_cast<int>(c.kills));
  RecordProperty("loads", static_cast<int>(c.loads));
}

}  // namespace
