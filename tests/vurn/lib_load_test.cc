/*
 * Checks how a library's program sectors are loaded: one segment at a time, as a run of machine
 * sectors, or through validation, which can also fetch segment 0. The fixture builds one library
 * with known sector numbers, and the expected content is a pattern computed from a sector's
 * position, so a buffer shows which sector was read. Calls report through process globals for
 * status, error code, state and size, so a test reads these before its next call. Refused segment
 * loads are checked from two sides: the status reported and a buffer that keeps its filler.
 */
#include "vurn/lib/lib_load.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/chan_fixture.h"
#include "tests/support/data_tree.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"
#include "vurn/client/stub_pattern.h"

namespace {

using testsupport::LibraryProgram;
using testsupport::loaded_segment;
using testsupport::sector_pattern;
using testsupport::status_text;

// Sectors are numbered from the start of the file, 32 to a track, while the pattern is asked for
// by track and sector. Sector 139 becomes track 4, sector 11.
std::string sector_text(std::uint32_t sector) {
  const std::vector<std::uint8_t> p = sector_pattern(sector / 32, sector % 32);
  return std::string(p.begin(), p.end());
}

// Library PAY, number 5, on /SYSVOL (local volume 0):
//   program  1: sectors 4-6
//   program  7: sectors 7-8
//   program  9: sector 9, directory state 2
//   program 12: sectors 10-139 (130 sectors, across four track bounds)
class ProgramLoading : public testsupport::SysvolTreeTest {
 protected:
  void SetUp() override {
    SysvolTreeTest::SetUp();
    // Programs lie one behind another from sector 4, so a changed size moves those after it: 4 + 3
    // = 7, 7 + 2 = 9, 9 + 1 = 10. Six tracks give 192 sectors, enough for the last one used, 139.
    sysvol_.library("PAY", {.number = 5,
                            .tracks = 6,
                            .programs = {LibraryProgram{.number = 1, .sectors = 3},
                                         LibraryProgram{.number = 7, .sectors = 2},
                                         LibraryProgram{.number = 9, .sectors = 1, .state = 2},
                                         LibraryProgram{.number = 12, .sectors = 130}}});
  }
};

TEST_F(ProgramLoading, SegmentIsExactlyTheSectorAtTheProgramsFirstSectorPlusTheSegment) {
  struct Case {
    int prog;
    int seg;
    std::uint32_t sector;
  };
  // Program 12 starts at sector 10, so segment 22 is sector 32, the first of track 1, and segment
  // 129 is sector 139, the program's last.
  for (const Case c : {Case{1, 0, 4}, Case{1, 2, 6}, Case{7, 0, 7}, Case{7, 1, 8}, Case{12, 0, 10},
                       Case{12, 22, 32}, Case{12, 129, 139}}) {
    SCOPED_TRACE("program " + std::to_string(c.prog) + " segment " + std::to_string(c.seg));
    EXPECT_EQ(loaded_segment(5, c.prog, c.seg), sector_text(c.sector));
    EXPECT_EQ(c_eltype, 0);
  }
  // Through the wrapper and the process defaults.
  c_vol = 0;
  c_lib = 5;
  c_prog = 12;
  c_seg = 3;
  std::array<char, 256> buffer{};
  // The wrapper gets only the buffer; volume, library, program and segment come from the four
  // globals, which must be set first. Here 10 + 3 gives sector 13.
  ASSERT_EQ(c_ldilseg(buffer.data()), 1) << status_text();
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), sector_text(13));
}

TEST_F(ProgramLoading, NeverReadsSectorsThatAreNotTheProgramsOwn) {
  struct Case {
    const char* name;
    int pvol, lib, prog, seg;
    int status, errcode;
  };
  // Program 1 owns segments 0 to 2 and program 12 segments 0 to 129, so 3 and 130 are the first to
  // be refused. State 2 gives the positive status 1, and no error code is compared for it.
  const Case cases[] = {
      {"program without an entry, segment 0", 0, 5, 2, 0, -2, VE_NO_PROGRAM},
      // Sector 5 (0 + 5) belongs to program 1.
      {"program without an entry, segment 5", 0, 5, 2, 5, -2, VE_NO_PROGRAM},
      {"segment behind the program's size", 0, 5, 1, 3, -2, VE_NO_PROGRAM},
      {"last segment plus one", 0, 5, 12, 130, -2, VE_NO_PROGRAM},
      {"program 256", 0, 5, 256, 0, -2, VE_PROG_RANGE},
      {"program -1", 0, 5, -1, 0, -2, VE_PROG_RANGE},
      {"library without a file", 0, 9, 1, 0, -2, VE_NO_LIBRARY},
      {"volume not open here", 3, 5, 1, 0, -2, VE_VOL_CLOSED},
      {"volume 128", 128, 5, 1, 0, -2, VE_VOL_RANGE},
      {"program in state 2", 0, 5, 9, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<char, 256> buffer;
    buffer.fill('#');
    // Cleared so that a code left by the case before cannot satisfy the check.
    c_errcode = 0;
    EXPECT_EQ(cif_ldilseg(c.pvol, c.lib, c.prog, c.seg, buffer.data()), 0);
    EXPECT_EQ(c_status, c.status);
    if (c.status < 0) {
      EXPECT_EQ(c_errcode, c.errcode);
    }
    EXPECT_EQ(buffer[0], '#');
  }
}

TEST_F(ProgramLoading, ProgramNotLoadableReportsItsStateInThePacket) {
  std::array<char, 256> buffer{};
  vurn_packet pk = vurn::new_packet(Cmd::kLdilseg);
  pk.pk_pvol = 0;
  pk.pk_lib = 5;
  pk.pk_prog = 9;
  pk.pk_buffer = buffer.data();
  vurn::libmng_ldilseg(pk);
  EXPECT_EQ(pk.pk_status, 1);
  // The status only says that the program is not loadable; its directory state, 2, travels in
  // pk_code2.
  EXPECT_EQ(pk.pk_code2, 2);
  // A failed call sets no return global.
  c_eltype = 77;
  c_lib = 5;
  c_prog = 9;
  c_seg = 0;
  EXPECT_EQ(c_ldilseg(buffer.data()), 0);
  EXPECT_EQ(c_status, 1);
  // The 77 set before the call is still there, so the failed load did not store state 2 in
  // c_eltype.
  EXPECT_EQ(c_eltype, 77);
}

TEST_F(ProgramLoading, MachineSectorsComeWholeFromTheFirstSector) {
  // Room for three sectors though two are asked for, so a read that ran on would overwrite the
  // filler in the third.
  std::vector<char> buffer(3 * 256, '#');
  ASSERT_EQ(cif_loadmach(0, 5, 7, 2, buffer.data()), 1) << status_text();
  EXPECT_EQ(std::string(buffer.data(), 256), sector_text(7));
  EXPECT_EQ(std::string(buffer.data() + 256, 256), sector_text(8));
  EXPECT_EQ(buffer[512], '#');
  // No state check, but the sectors must be the program's.
  ASSERT_EQ(cif_loadmach(0, 5, 9, 1, buffer.data()), 1) << status_text();
  // Program 7 owns two sectors; a count of 3 would run into sector 9, which belongs to program 9.
  EXPECT_EQ(cif_loadmach(0, 5, 7, 3, buffer.data()), 0);
  EXPECT_EQ(c_errcode, VE_NO_PROGRAM);
  EXPECT_EQ(cif_loadmach(0, 5, 3, 1, buffer.data()), 0);
  EXPECT_EQ(c_errcode, VE_NO_PROGRAM);
}

TEST_F(ProgramLoading, ValidationGivesStateAndSignWidenedSizeAndSegmentZero) {
  std::array<char, 256> buffer{};
  ASSERT_EQ(cif_valprog(0, 5, 12, buffer.data()), 1) << status_text();
  EXPECT_EQ(c_eltype, 0);
  EXPECT_EQ(c_numsecs, 130 - 256);  // the size byte comes back widened with its sign
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), sector_text(10));

  buffer.fill('#');
  ASSERT_EQ(cif_valprog(0, 5, 9, buffer.data()), 1) << status_text();
  EXPECT_EQ(c_eltype, 2);
  EXPECT_EQ(c_numsecs, 1);
  EXPECT_EQ(buffer[0], '#');  // not loadable: nothing read

  // A null buffer is accepted, and the size still comes back.
  ASSERT_EQ(cif_valprog(0, 5, 1, nullptr), 1) << status_text();
  EXPECT_EQ(c_numsecs, 3);

  EXPECT_EQ(cif_valprog(0, 5, 2, buffer.data()), 0);
  // Validation tells a missing program (1) from a missing library (2) by status, where the segment
  // load gives -2 for both.
  EXPECT_EQ(c_status, 1);
  EXPECT_EQ(cif_valprog(0, 9, 1, buffer.data()), 0);
  EXPECT_EQ(c_status, 2);  // a missing library
  EXPECT_EQ(cif_valprog(0, 5, 300, buffer.data()), 0);
  EXPECT_EQ(c_errcode, VE_PROG_RANGE);
}

TEST_F(ProgramLoading, InstalledLibraryIsValidatedFromTheDirectoryReadAtOpen) {
  sysvol_.library("SYS", {.number = 0,
                          .installed = true,
                          .programs = {LibraryProgram{.number = 4, .sectors = 2}}});
  std::array<char, 256> buffer{};
  ASSERT_EQ(cif_valprog(0, 0, 4, buffer.data()), 1) << status_text();
  EXPECT_EQ(c_eltype, 0);
  EXPECT_EQ(c_numsecs, 2);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), sector_text(4));
}

}  // namespace
