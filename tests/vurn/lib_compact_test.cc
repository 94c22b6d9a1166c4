#include "vurn/lib/lib_compact.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/support/chan_fixture.h"
#include "tests/support/data_tree.h"
#include "tests/support/library_probe.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"
#include "vurn/format/library_codec.h"
#include "vurn/host/sys_io.h"
#include "vurn/engine/vurn_work.h"

namespace {

using testsupport::FileBytes;
using testsupport::LibraryProgram;
using testsupport::LibrarySpec;
using testsupport::Peer;
using testsupport::program_contents;
using testsupport::status_text;
using testsupport::stored_programs;

constexpr int kChan = 3;

// The library header agrees with the control area and the file's size, as
// the first access of a channel checks it.
bool header_matches_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.size() < vurn::kLibHeaderSize + vurn::kControlAreaSize) return false;
  const auto* bytes = reinterpret_cast<const std::byte*>(text.data());
  const std::uint64_t tracks = vurn::whole_tracks(text.size());
  vurn::lib_control_area area;
  if (vurn::lib_control_area::decode(std::span(bytes + tracks * 8192, vurn::kControlAreaSize), area) !=
      vurn::FormatFault::kOk)
    return false;
  const vurn::library_info info =
      vurn::library_info::decode(std::span<const std::byte, vurn::kLibInfoSize>(bytes + vurn::kLibInfo, vurn::kLibInfoSize));
  return vurn::libhdr_matches(info, area, static_cast<std::uint32_t>(tracks));
}

// Library PAY, number 5, two tracks (64 sectors), no name index:
//   sectors  4-5   free
//   program 10     6-10
//   program 255   11-13   (state 2)
//   program 20    14-21
//   sectors 22-24  free
//   program 30    25-27   (state 1)
//   program 40    28-57
//   sectors 58-63  free; next free 58
// Compacting it moves programs over their own old places (10, 20, 40) and
// over the set-aside program, with too little room at the end to copy them
// there whole: the file has to grow for a while.
LibrarySpec gapped_library() {
  return {.number = 5,
          .tracks = 2,
          .programs = {LibraryProgram{.number = 10, .sectors = 5, .first = 6},
                       LibraryProgram{.number = 255, .sectors = 3, .state = 2},
                       LibraryProgram{.number = 20, .sectors = 8},
                       LibraryProgram{.number = 30, .sectors = 3, .state = 1, .first = 25},
                       LibraryProgram{.number = 40, .sectors = 30}}};
}

class LibraryCompaction : public testsupport::SysvolTreeTest {
 protected:
  // Opens library `name` of /SYSVOL on `chan`. A library without a name
  // index opens with status 1.
  static void open_library(const char* name, int chan) {
    c_vol = 0;
    const int result = c_doplib(chan, name);
    ASSERT_TRUE(result == 1 || c_status == 1) << status_text();
  }
  // And protects it, as compaction requires.
  static void open_protected(const char* name, int chan = kChan) {
    open_library(name, chan);
    ASSERT_EQ(cif_protfile(chan), 1) << status_text();
  }

  // Every program of `expected` loads through the loader with exactly its
  // bytes, and nothing stored later could land on one: the next free sector
  // lies behind all of them.
  void expect_loadable(const std::map<int, std::string>& expected, const std::string& path) {
    for (const auto& [prog, bytes] : expected) {
      SCOPED_TRACE("program " + std::to_string(prog));
      std::vector<char> buffer(bytes.size() + 1, '#');
      ASSERT_EQ(cif_loadmach(0, 5, prog, static_cast<int>(bytes.size() / 256), buffer.data()), 1)
          << status_text();
      EXPECT_EQ(std::string(buffer.data(), bytes.size()), bytes);
    }
    const FileBytes file(path);
    for (const auto& [prog, p] : stored_programs(path))
      EXPECT_LE(p.first + p.size, file.le16(vurn::kLibInfo + vurn::kLiNextFree)) << "program " << prog;
  }
};

TEST_F(LibraryCompaction, ProgramsEndUpWhereTheChooserPutsThemWithTheirOwnBytes) {
  struct Case {
    int set_aside;
    const char* directory;
    int gained;
  };
  // Worked out by hand from the gaps and extents of gapped_library().
  const Case cases[] = {
      {255, "10@4 20@12 30@9 40@20 255@50", 5},
      {-1, "10@4 20@12 30@20 40@23 255@9", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("set aside " + std::to_string(c.set_aside));
    const std::string path = sysvol_.library("PAY", gapped_library());
    const auto before = stored_programs(path);
    const FileBytes old_file(path);
    open_protected("PAY");

    ASSERT_EQ(cif_libcomp(kChan, c.set_aside), 1) << status_text();
    EXPECT_EQ(c_numsecs, c.gained);
    const auto after = stored_programs(path);
    EXPECT_EQ(testsupport::directory_text(after), c.directory);
    EXPECT_EQ(program_contents(after), program_contents(before));
    // State bits stay, but the set-aside program is placed loadable.
    EXPECT_EQ(after.at(30).state, 1u);
    EXPECT_EQ(after.at(255).state, c.set_aside == 255 ? 0u : 2u);

    const FileBytes file(path);
    EXPECT_EQ(file.le16(vurn::kLibInfo + vurn::kLiNextFree), 53);
    // The file is back at its size, with its control area, track count and
    // compress flag as they were.
    EXPECT_EQ(file.size(), old_file.size());
    EXPECT_EQ(file.hex(2 * 8192, 20), old_file.hex(2 * 8192, 20));
    EXPECT_EQ(file.le16(vurn::kLibInfo + vurn::kLiTracks), 2);
    EXPECT_EQ(file.u8(vurn::kLibInfo + vurn::kLiCompress), old_file.u8(vurn::kLibInfo + vurn::kLiCompress));
    EXPECT_TRUE(header_matches_file(path));
    expect_loadable(program_contents(before), path);
    ASSERT_EQ(cif_close(kChan), 1);
  }
}

TEST_F(LibraryCompaction, SettingAsideAMissingProgramGivesItNoEntry) {
  const std::string path = sysvol_.library(
      "PAY", {.number = 5,
              .programs = {LibraryProgram{.number = 1, .sectors = 2, .first = 8},
                           LibraryProgram{.number = 2, .sectors = 3}}});
  open_protected("PAY");
  ASSERT_EQ(cif_libcomp(kChan, 255), 1) << status_text();
  EXPECT_EQ(c_numsecs, 4);
  EXPECT_EQ(testsupport::directory_text(stored_programs(path)), "1@7 2@4");
  const FileBytes file(path);
  EXPECT_EQ(file.hex(255 * 2, 2), "00 00");
  EXPECT_EQ(file.le16(vurn::kLibInfo + vurn::kLiNextFree), 9);
}

TEST_F(LibraryCompaction, RefusalsChangeNothing) {
  const std::string path = sysvol_.library("PAY", gapped_library());
  sysvol_.library("ODD", {.number = 6,
                          .programs = {LibraryProgram{.number = 1, .sectors = 5, .first = 6},
                                       LibraryProgram{.number = 2, .sectors = 2, .first = 9}}});
  make_keyed("cust", {testsupport::KeyedFileKind::kData, 9, 3, 0, 2});
  open_library("PAY", 4);             // open, not protected
  ASSERT_EQ(c_opdata(5, "CUST"), 1);  // not a library
  ASSERT_EQ(cif_protfile(5), 1);
  open_protected("ODD", 6);           // two programs sharing sectors 9-10
  const FileBytes before(path);
  struct Case {
    const char* name;
    int chan, prog;
    int status, errcode;
  };
  const Case cases[] = {
      {"channel 32", 32, -1, -2, VE_FILE_RANGE},
      {"program 256", 4, 256, -2, VE_PROG_RANGE},
      {"program -2", 4, -2, -2, VE_PROG_RANGE},
      {"closed channel", 7, -1, 2, 0},
      {"data file", 5, -1, 1, 0},
      {"library not protected", 4, -1, 3, 0},
      {"programs sharing sectors", 6, -1, -2, VE_FCA_CORRUPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cif_libcomp(c.chan, c.prog), 0);
    EXPECT_EQ(c_status, c.status);
    if (c.status < 0) {
      EXPECT_EQ(c_errcode, c.errcode);
    }
  }
  EXPECT_EQ(FileBytes(path).dump(0, before.size()), before.dump(0, before.size()));
}

// Failing each host call of a compaction in turn, from the first on, until
// one runs through: whatever had been done when the call failed, every
// program still loads with its own bytes.
TEST_F(LibraryCompaction, FailureAtAnyHostCallLeavesEveryProgramLoadable) {
  const std::string path = sysvol_.library("PAY", gapped_library());
  const auto expected = program_contents(stored_programs(path));
  open_protected("PAY");
  bool done = false;
  long failures = 0;
  for (long n = 1; !done && n < 500; ++n) {
    SCOPED_TRACE("host call " + std::to_string(n));
    sysvol_.library("PAY", gapped_library());  // the same file, rewritten
    vurn::sys_fail_nth(n, EIO);
    done = cif_libcomp(kChan, 255) == 1;
    vurn::sys_fail_nth(0, 0);
    if (!done) {
      ++failures;
      EXPECT_EQ(c_status, -1);
    }
    expect_loadable(expected, path);
  }
  EXPECT_TRUE(done);
  EXPECT_GT(failures, 20);
  EXPECT_EQ(testsupport::directory_text(stored_programs(path)), "10@4 20@12 30@9 40@20 255@50");
}

// A library of 40 tracks with 24 programs behind small gaps and little room
// at the end: compaction copies about a thousand sectors, several programs
// by way of the end of a grown file.
LibrarySpec crowded_library() {
  LibrarySpec spec{.number = 5, .tracks = 40};
  std::uint32_t next = 4;
  for (int k = 0; k < 24; ++k) {
    const int sectors = 20 + (k * 37) % 33;
    next += 1 + static_cast<std::uint32_t>(k % 3);
    spec.programs.push_back(LibraryProgram{.number = k == 11 ? 255 : k + 1,
                                           .sectors = sectors,
                                           .first = static_cast<int>(next)});
    next += static_cast<std::uint32_t>(sectors);
  }
  return spec;
}

// A compaction killed before each of its host calls in turn, in a second
// process: each time the library left behind loads every program with its
// original bytes.
TEST_F(LibraryCompaction, KilledAtAnyHostCallLeavesEveryProgramLoadable) {
  const std::string path = sysvol_.library("PAY", crowded_library());
  const auto expected = program_contents(stored_programs(path));
  ASSERT_EQ(expected.size(), 24u);

  // The host calls of one compaction.
  open_protected("PAY");
  vurn::sys_fail_nth(0, 0);
  ASSERT_EQ(cif_libcomp(kChan, 255), 1) << status_text();
  const long calls = vurn::sys_call_count();
  const auto compacted = stored_programs(path);
  EXPECT_EQ(program_contents(compacted), expected);
  ASSERT_EQ(cif_unprot(0, 0), 1);
  ASSERT_EQ(cif_close(kChan), 1);
  ASSERT_GT(calls, 20);

  int cut_short = 0;
  for (long n = 1; n <= calls && !HasFailure(); ++n) {
    SCOPED_TRACE("killed at host call " + std::to_string(n) + " of " + std::to_string(calls));
    sysvol_.library("PAY", crowded_library());
    Peer compactor([&](Peer&) {
      c_vol = 0;
      if ((c_doplib(kChan, "PAY") != 1 && c_status != 1) || cif_protfile(kChan) != 1) ::_exit(2);
      vurn::sys_fail_nth(n, vurn::kSysKill);
      ::_exit(cif_libcomp(kChan, 255) == 1 ? 0 : 3);
    });
    ASSERT_EQ(compactor.join(), 128 + SIGKILL);
    if (stored_programs(path) != compacted) ++cut_short;
    expect_loadable(expected, path);
  }
  // The kills fell all through the work, not only before or after it.
  EXPECT_GT(cut_short, calls / 2);
}

TEST_F(LibraryCompaction, ResizeMovesTheControlAreaAndRefusesToCutProgramsOff) {
  const std::string path = sysvol_.library("PAY", gapped_library());
  const std::string control = FileBytes(path).hex(2 * 8192, 20);
  open_protected("PAY");
  open_library("PAY", 4);  // a second channel on the same descriptor
  ASSERT_EQ(vurn::vurn_work.fcb[4].fd, vurn::vurn_work.fcb[kChan].fd);
  const auto programs = stored_programs(path);

  // Next free is 58: one track (32 sectors) would cut programs off.
  const std::string before = FileBytes(path).dump(0, 2 * 8192 + 20);
  EXPECT_EQ(cif_libresize(kChan, 1), 0);
  EXPECT_EQ(c_status, 4);
  EXPECT_EQ(FileBytes(path).dump(0, 2 * 8192 + 20), before);

  ASSERT_EQ(cif_libresize(kChan, 4), 1) << status_text();
  FileBytes grown(path);
  EXPECT_EQ(grown.size(), 4u * 8192 + 20);
  EXPECT_EQ(grown.hex(4 * 8192, 20), control);
  EXPECT_EQ(grown.le16(vurn::kLibInfo + vurn::kLiTracks), 4);
  EXPECT_EQ(vurn::vurn_work.fcb[kChan].tracks, 4);
  EXPECT_EQ(vurn::vurn_work.fcb[4].tracks, 4);
  std::array<char, 256> sector{};
  EXPECT_EQ(cif_rdsect(0, 4, 3, 31, 1, sector.data()), 1) << status_text();  // the new last sector

  // Back to two tracks: exactly what the programs need.
  ASSERT_EQ(cif_libresize(kChan, 2), 1) << status_text();
  FileBytes shrunk(path);
  EXPECT_EQ(shrunk.size(), 2u * 8192 + 20);
  EXPECT_EQ(shrunk.hex(2 * 8192, 20), control);
  EXPECT_EQ(shrunk.le16(vurn::kLibInfo + vurn::kLiTracks), 2);
  EXPECT_EQ(stored_programs(path), programs);
  EXPECT_TRUE(header_matches_file(path));

  struct Case {
    const char* name;
    int chan, tracks;
    int status, errcode;
  };
  open_library("PAY", 6);
  ASSERT_EQ(cif_unprot(0, 0), 1);
  const Case cases[] = {
      {"channel 32", 32, 3, -2, VE_FILE_RANGE},
      {"no tracks", kChan, 0, -2, VE_BAD_FILE_SIZE},
      {"closed channel", 7, 3, 1, 0},
      {"not protected", 6, 3, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cif_libresize(c.chan, c.tracks), 0);
    EXPECT_EQ(c_status, c.status);
    if (c.status < 0) {
      EXPECT_EQ(c_errcode, c.errcode);
    }
  }
}

}  // namespace
