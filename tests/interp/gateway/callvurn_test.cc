// The system-call gateway run from assembled IL (GOSUB -96, SYSTASK 7, 17
// and 18) in a logged-on process: each function's registers and STATUS
// afterwards and what it did to the data tree, the requests it refuses
// without a library call, the labels of its error reports.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "interp/core/machine.h"
#include "interp/core/mem_segments.h"
#include "interp/core/partition.h"
#include "interp/gateway/volume_table.h"
#include "tests/interp/machine_tree_fixture.h"
#include "tests/support/data_tree.h"
#include "vurn/client/call_trace.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/host/sys_io.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace {

namespace fs = std::filesystem;
using namespace interp::core;

// Drives the gateway by setting page registers, running a short IL program and reading back the
// same registers, the user area and the host files. SetUp builds a small data tree with one keyed
// file, library, work file and text area. `call` and `systask` store the function numbers and run
// the GOSUB, so a test fills its other registers first. STATUS carries the request in and the
// result out, and must be checked before the next call. The tests cover successful functions,
// sector and track transfers, refusals, volume tables and, by making host calls fail one after
// another, the error reports.
class GatewayTest : public testsupport::MachineTreeTest {
 protected:
  void SetUp() override {
    MachineTreeTest::SetUp();
    testsupport::KeyedSpec cust;
    cust.key_length = 8;
    cust.index_sectors = 1;
    cust.tracks = 2;
    cust_ = sysvol_.data_file("CUST", cust);
    sysvol_.library("PAY", {.number = 5, .tracks = 2, .index_key = 8, .programs = {{1, 3}}});
    work_ = sysvol_.work_file("WORK", 3);
    sysvol_.tfa("DOCS", {{"NOTE", 3, false, "one\x8dtwo\x8d", 4711}});
  }

  std::string path(const std::string& name, const std::string& suffix) const {
    return sysvol_.path(name, suffix);
  }

  // GOSUB -96 with the function in STATUS.
  void call(int function) {
    page().status = static_cast<std::uint8_t>(function);
    run(testsupport::gosub(96));
  }
  // SYSTASK f with the sub-function in STATUS.
  void systask(int f, int sub) {
    // F0 is taken by the function number here, so the sub-function has to travel in STATUS.
    // Through `call`, STATUS holds the function and the sector and track functions take their
    // sub-function from F0 instead.
    page().flag[0] = static_cast<std::uint8_t>(f);
    page().status = static_cast<std::uint8_t>(sub);
    run(testsupport::gosub(115));
  }

  void set_key(const char* text) { str_to_hibit(text, page().key, 20); }
  std::string key() const {
    char text[24];
    hibit_to_str(page().key, text, sizeof text);
    return text;
  }
  // The parameter block of the sector and track functions.
  void set_z(int file, std::uint16_t address) {
    // Bytes 2 and 3 are the user-area address, low byte first: 0x0E00 is stored as 00 0E and means
    // offset 3584. Bytes 0 and 1 stay zero, as a track read with byte 1 set is refused. The cast
    // keeps a negative file number as its byte, so -28 becomes 228.
    page().buf_z[0] = page().buf_z[1] = 0;
    page().buf_z[2] = static_cast<std::uint8_t>(address);
    page().buf_z[3] = static_cast<std::uint8_t>(address >> 8);
    page().buf_z[4] = static_cast<std::uint8_t>(file);
  }

  // Host paths of the two files, kept so that tests can look at the files directly instead of
  // through the library they are testing.
  std::string cust_, work_;
};

// Expected contents of `count` consecutive sectors of one track, 256 bytes each, built from the
// same pattern the untouched test files show when read.
std::string sectors(int track, int first, int count) {
  std::string out;
  for (int s = first; s < first + count; ++s) {
    const std::vector<std::uint8_t> p = testsupport::sector_pattern(static_cast<std::uint32_t>(track),
                                                                    static_cast<std::uint32_t>(s));
    out.append(p.begin(), p.end());
  }
  return out;
}

// Offsets count from the start of the user area: 1024 is R, 1280 is Z, 1536 is X, 3584 is the V
// buffer and 4096 the first segment. There is no bounds check, so offset + n must stay within the
// current partition size.
std::string bytes_at(std::size_t offset, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(part() + offset), n);
}

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// ---- one row per function ----

TEST_F(GatewayTest, FunctionsReachTheLibraryWithTheirRegisters) {
  // The callables run late on purpose: the tree is rebuilt for each row, and globals such as
  // `c_tfa` have their value only after the row's own opens.
  struct Case {
    const char* name;
    std::string prepare;                // IL run before the registers are set
    std::function<void()> registers;    // then the call
    int function;
    int status;
    std::function<void()> check;
  };
  auto nothing = [] {};
  const std::string open_cust = testsupport::open_data("CUST", 3);
  // The library open as a directory on file 4, and protected by this
  // process as its resizing and compaction ask.
  const std::string open_pay = "        STR= KEY \"PAY\"\n        4\n        OPENDCOM OPEN DIR LIB ON nolib\n"
                               "        GO TO libok\nnolib:  TRAP\nlibok:  NOP\n";
  // Puts 4 in N0 and 95 in STATUS and goes through GOSUB -96, which is PROTECT ELEMENT on file 4.
  // Without this step LIBRARY COMPARE answers STATUS 3, as the unprotected row shows.
  const std::string protect_pay = open_pay + "        4\n        N=\n        FIELD 1 #95\n        LET STATUS\n" +
                                  testsupport::gosub(96);
  // File 3 protected, its key at the start of Z.
  const std::string protect_cust = "        3\n        N=\n        INIT ZP\n        FIELD 1 #95\n        LET STATUS\n" +
                                   testsupport::gosub(96);
  // Sizes in the checks follow from 8192-byte tracks plus 20 bytes: resizing PAY to 3 tracks must
  // give 3 * 8192 + 20 = 24596 bytes. File numbers may also be given minus 32, so -29 in N0 means
  // file 3.
  const Case cases[] = {
      {"DUP CHANNEL", open_cust, [&] { page().flag[0] = 3, page().flag[1] = 7; }, 28, 0,
       [&] { EXPECT_EQ(std::memcmp(file_entry(7), file_entry(3), kFileEntryBytes), 0); }},
      {"FILEPARMS: tracks of the file size", open_cust,
       [&] { page().n[0] = 3, page().flag[0] = 7, page().flag[2] = 3, page().n[1] = 99; }, 30, 0,
       [&] { EXPECT_EQ(page().n[1], 2); }},
      {"GET LIBRARY NUMBER", "", [&] { set_key("PAY"); }, 36, 0, [&] { EXPECT_EQ(page().n[0], 5); }},
      {"LIBRARY COMPARE, unprotected", open_pay, [&] { page().n[0] = 4, page().flag[0] = 255; }, 40, 3, nothing},
      {"LIBRARY COMPARE", protect_pay, [&] { page().n[0] = 4, page().flag[0] = 255; }, 40, 0, nothing},
      {"GET NEXT LIB NUMBER", "", [&] { page().n[0] = -1; }, 41, 0, [&] { EXPECT_EQ(page().n[0], 1); }},
      {"LIBRARY RESIZE", protect_pay, [&] { page().flag[0] = 4, page().n[0] = 3; }, 42, 0,
       [&] { EXPECT_EQ(fs::file_size(path("PAY", ".lib")), 3u * 8192 + 20); }},
      {"GET LIBRARY NAME", "", [&] { page().flag[0] = 5, set_key("X"); }, 44, 0,
       [&] { EXPECT_EQ(key(), "PAY"); }},
      {"CHANGE TEXT FILE TYPE: read", "",
       [&] {
         // The text area has to be open first, because `c_tfa` and the channel open below depend
         // on it. The type expected back in F1 is the 3 that SetUp gave NOTE.
         ASSERT_EQ(cif_opentfa(0, "DOCS"), 1);
         ASSERT_EQ(cif_openchan(0, 6, c_tfa, "NOTE", 0, nullptr), 1);
         page().n[0] = 6, page().flag[0] = 0, page().flag[1] = 0;
       },
       64, 0, [&] { EXPECT_EQ(page().flag[1], 3); }},
      {"ZERO FILL TEXT FILE at the end", "",
       [&] {
         ASSERT_EQ(cif_opentfa(0, "DOCS"), 1);
         ASSERT_EQ(cif_creatchan(6, c_tfa, 0, "ZEROS", 0, 0), 1);
         // Both registers carry an extra 256 that must not count: 262 stands for channel 6 and 266
         // for ten bytes, hence a file of exactly ten zeros.
         page().n[0] = 256 + 6, page().n[1] = 256 + 10, page().flag[0] = 2;
       },
       65, 0, [&] { EXPECT_EQ(testsupport::read_file(path("DOCS", ".tfa") + "/zeros"), std::string(10, '\0')); }},
      {"TEXT FILE COPY", "",
       [&] {
         ASSERT_EQ(cif_opentfa(0, "DOCS"), 1);
         ASSERT_EQ(cif_openchan(0, 6, c_tfa, "NOTE", 0, nullptr), 1);
         ASSERT_EQ(cif_creatchan(7, c_tfa, 0, "COPY", 0, 0), 1);
         // N1 is the source channel and N2 the target. Swapping them would aim the copy at NOTE
         // and leave COPY empty.
         page().n[1] = 6, page().n[2] = 7;
       },
       66, 0, [&] { EXPECT_EQ(testsupport::read_file(path("DOCS", ".tfa") + "/copy"), "one\x8dtwo\x8d"); }},
      {"CREATE DEVICE", "", [&] { page().vol = 7, page().n[0] = 0; }, 70, 0,
       [&] { EXPECT_TRUE(fs::is_directory(sandbox_.data() + "/7.device")); }},
      {"c_deldev", "", [&] {
         // The directory is made by hand because N0 = 1 deletes, while N0 = 0 in the row before
         // creates.
         fs::create_directories(sandbox_.data() + "/7.device");
         page().vol = 7, page().n[0] = 1;
       },
       70, 0, [&] { EXPECT_FALSE(fs::exists(sandbox_.data() + "/7.device")); }},
      {"CREATE VOLUME", "", [&] { page().vol = 0, page().n[0] = 1, page().rec = 0, set_key("/NEWVOL"); }, 71, 0,
       [&] { EXPECT_TRUE(fs::is_directory(sandbox_.data() + "/0.device/%newvol")); }},
      {"DELETE VOLUME of VOL", "",
       [&] {
         fs::create_directories(sandbox_.data() + "/0.device/%oldvol");
         ASSERT_EQ(c_opvol(0, "/OLDVOL"), 1);
         // Deletion through VOL works on an open volume, so the row opens and protects it first.
         // The row after this one deletes by name in KEY and needs neither step.
         ASSERT_EQ(cif_protdir(0, c_vol), 1);
         page().vol = static_cast<std::uint8_t>(c_vol), page().n[0] = 2;
       },
       71, 0, [&] { EXPECT_FALSE(fs::exists(sandbox_.data() + "/0.device/%oldvol")); }},
      {"DELETE VOLUME BY NAME", "",
       [&] {
         fs::create_directories(sandbox_.data() + "/0.device/%oldvol");
         page().vol = 0, page().n[0] = 3, set_key("/OLDVOL");
       },
       71, 0, [&] { EXPECT_FALSE(fs::exists(sandbox_.data() + "/0.device/%oldvol")); }},
      {"CREATE ELEMENT: a data file", "",
       [&] {
         set_key("NEWF"), page().flag[0] = 2, page().flag[1] = 0, page().rec = 3, page().n[0] = 0;
         const std::uint8_t control[] = {1, 11, 8};
         std::memcpy(page().buf_x + 10, control, 3);
         // The control bytes lie 10 bytes into X and X's pointer is set to 1546 to match, so the
         // row passes only if the gateway follows the pointer rather than taking the start of the
         // buffer.
         slot_set(10, static_cast<std::uint16_t>(1536 + 10));
       },
       72, 0, [&] { EXPECT_EQ(fs::file_size(path("NEWF", ".dat")), 3u * 8192 + 20); }},
      {"CREATE ELEMENT that exists, F1 1", "",
       [&] {
         // With F1 = 1 an existing element is answered with STATUS 1. F1 = 2 would re-initialise
         // it, which the last test of the file covers.
         set_key("CUST"), page().flag[0] = 2, page().flag[1] = 1, page().rec = 3, page().n[0] = 0;
         const std::uint8_t control[] = {1, 11, 8};
         std::memcpy(page().buf_x, control, 3);
       },
       72, 1, nothing},
      {"DELETE ELEMENT", "", [&] { set_key("CUST"), page().flag[0] = 2; }, 73, 0,
       [&] { EXPECT_FALSE(fs::exists(cust_)); }},
      {"RENAME ELEMENT", open_cust, [&] { page().n[0] = 3, str_to_hibit("RENAMED", page().c2, 20); }, 74, 0,
       [&] {
         EXPECT_FALSE(fs::exists(cust_));
         EXPECT_TRUE(fs::exists(path("RENAMED", ".dat")));
       }},
      {"TIMESTAMP ELEMENT: read", "        STR= KEY \"DOCS\"\n        0\n        LET VOL\n"
                                  "        OPENSCOM OPEN TEXT AREA bad\n        GO TO good\nbad:    TRAP\ngood:   NOP\n",
       [&] { set_key("NOTE"), page().flag[0] = 0, page().flag[1] = 1, page().n[0] = 0; }, 75, 0,
       [&] { EXPECT_EQ(le16(page().buf_z) | le16(page().buf_z + 2) << 16, 4711); }},
      {"OPEN WORK FILE", "", [&] { page().n[0] = 4, page().flag[0] = 6, set_key("WORK"); }, 85, 0,
       [&] {
         char sector[256];
         // Reading through the library shows that channel 4 is really open there, since the
         // interpreter's own file entry stays unfilled and could not show it.
         ASSERT_EQ(cif_rdsect(0, 4, 2, 5, 1, sector), 1);
         EXPECT_EQ(std::string(sector, 256), sectors(2, 5, 1));
         EXPECT_EQ(file_entry(4)[0], 255);  // no entry filled
       }},
      // Lock references: 256 + the channel of a file, the local volume
      // number of a volume.
      {"PROTECT ELEMENT", open_cust, [&] { page().n[0] = 3, slot_set(6, 1280 + 20); }, 95, 0,
       [&] { EXPECT_EQ(le16(page().buf_z + 20), 256 + 3); }},
      {"UNPROTECT ELEMENT with the key PROTECT ELEMENT gave", open_cust + protect_cust,
       [&] { page().n[0] = -1; }, 97, 0, [&] { EXPECT_EQ(le16(page().buf_z), 256 + 3); }},
      {"PROTECT DIRECTORY of VOL", "",
       [&] { page().n[0] = 0, page().vol = 0, std::memset(page().buf_z, 0xAA, 4); }, 96, 0,
       [&] { EXPECT_EQ(bytes_at(1280, 4), std::string(4, '\0')); }},
      {"GET ELEMENT NAME", open_cust, [&] { page().n[0] = 3, slot_set(6, 1280 + 30), set_key("X"); }, 111, 0,
       [&] {
         EXPECT_EQ(key(), "CUST");
         EXPECT_EQ(le16(page().buf_z + 30), 0);  // the volume
         EXPECT_EQ(le16(page().buf_z + 32), 2);  // a data file
       }},
      {"FILE STATUS into the page of R's pointer", open_cust,
       [&] { page().n[0] = -29, page().flag[0] = 2, page().flag[1] = 1, slot_set(2, 1024 + 77); }, 112, 0,
       [&] {
         // The pointer was set 77 bytes into R, yet the result must begin at offset 1024: byte 0
         // holds the finding and the statistics start at byte 1.
         EXPECT_EQ(slot_get(2), 1024) << "the pointer back to its page start";
         EXPECT_EQ(page().buf_r[0], 0) << "no finding";
         EXPECT_NE(bytes_at(1024 + 1, 20), std::string(20, '\0')) << "the statistics";
       }},
      {"FILE STATUS with an odd code", open_cust, [&] { page().n[0] = 3, page().flag[0] = 3; }, 112, 4, nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows delete, rename and protect things, so each starts from a fresh tree and machine. The
    // framework's own SetUp is undone by the first TearDown here, and the last row is left for the
    // framework to tear down.
    TearDown();
    SetUp();
    // The IL goes first because it uses KEY, N0 and STATUS itself and would overwrite registers
    // set before it.
    if (!c.prepare.empty()) run(c.prepare);
    ASSERT_EQ(last_error(), "");
    c.registers();
    call(c.function);
    EXPECT_EQ(last_error(), "");
    EXPECT_EQ(page().status, c.status);
    c.check();
  }
}

}  // namespace
namespace {

// ---- sectors and tracks ----

TEST_F(GatewayTest, SectorsAndTracksMoveBetweenTheFileAndTheUserArea) {
  page().n[0] = 4, page().flag[0] = 6, set_key("WORK");
  call(85);  // OPEN WORK FILE as file 4
  ASSERT_EQ(page().status, 0);

  // SYSTASK 7: two sectors from sector 2 of track 1 into the V buffer; the
  // file number in Z as -28.
  set_z(-28, 0x0E00);
  page().n[1] = 1;
  // N0 packs the first sector and the count as sector * 256 + count: 2 * 256 + 2 = 514 is two
  // sectors from sector 2. Their 512 bytes at 3584 end exactly at 4096, the end of the area
  // without segments.
  page().n[0] = 2 * 256 + 2;
  systask(7, 0);
  EXPECT_EQ(page().status, 0);
  EXPECT_EQ(bytes_at(3584, 512), sectors(1, 2, 2));
  // A negative N0 is its absolute value, and stays so.
  page().n[0] = -(5 * 256 + 1);
  // Function 87 takes its sub-function from F0, which still holds the 7 of the SYSTASK call. Z is
  // not set again, so file and address are those of the read before.
  page().flag[0] = 0;
  call(87);
  EXPECT_EQ(page().status, 0);
  EXPECT_EQ(page().n[0], 5 * 256 + 1);
  EXPECT_EQ(bytes_at(3584, 256), sectors(1, 5, 1));
  // Written back with unlock into sector 9 of track 2.
  std::memset(part() + 3584, 'w', 256);
  page().n[1] = 2;
  page().n[0] = 9 * 256 + 1;
  systask(18, 16);
  EXPECT_EQ(page().status, 0);
  // The work file has no header, so track 2, sector 9 starts at (2 * 32 + 9) * 256 = 18688.
  EXPECT_EQ(testsupport::read_file(work_).substr((2 * 32 + 9) * 256, 256), std::string(256, 'w'));

  // SYSTASK 17, N0 -1: a new segment (its number in N0, its start in Z)
  // holds track 2.
  page().n[0] = -1;
  page().n[1] = 2;
  // The address 0x1234 is no segment start on purpose. With N0 = -1 it is not used, and the call
  // replaces it with 0x1000, the 4096 where the new segment begins.
  set_z(4, 0x1234);
  systask(17, 1);
  EXPECT_EQ(page().status, 0);
  ASSERT_EQ(g_machine.part_size, 4096u + 8192);
  EXPECT_EQ(page().n[0], 0);
  EXPECT_EQ(bytes_at(1280, 4), std::string("\0\0\0\x10", 4));
  // Compared with the file as it is now, not with the original pattern, because sector 9 of this
  // track was overwritten above.
  const std::string track2 = testsupport::read_file(work_).substr(2 * 8192, 8192);
  EXPECT_EQ(bytes_at(4096, 8192), track2);
  // Changed and written with unlock (48): the file holds it, the segment
  // is given back.
  std::memset(part() + 4096 + 100, 'T', 50);
  // No registers are set again: the read left the segment's start in Z, the file byte is still 4
  // and N1 is still track 2.
  systask(17, 48);
  EXPECT_EQ(page().status, 0);
  EXPECT_EQ(g_machine.part_size, 4096u);
  EXPECT_EQ(testsupport::read_file(work_).substr(2 * 8192 + 100, 50), std::string(50, 'T'));

  // A read beyond the file: the condition in N0, STATUS 1, no segment.
  page().n[0] = -2;
  // WORK has three tracks, 0 to 2, so 3 is the first one beyond the end.
  page().n[1] = 3;
  systask(17, 0);
  EXPECT_EQ(last_error(), "");
  EXPECT_EQ(page().status, 1);
  EXPECT_EQ(page().n[0], 4);
  EXPECT_EQ(g_machine.part_size, 4096u);
  EXPECT_EQ(mem_segment_count(), 0);

  // Into a segment allocated before, through -96 (STATUS := F0 mod 32).
  ASSERT_EQ(mem_segment_alloc(1280), 0);
  // Only Z's file byte is filled in below, so its address has to come from this second allocation,
  // which is given Z's offset 1280. Segment 1 starts at 4096 + 8192 = 12288.
  ASSERT_EQ(mem_segment_alloc(1280), 1);
  page().buf_z[4] = 4;
  page().n[1] = 0;
  page().n[0] = 1;
  // 32 mod 32 is 0, a plain read, so the higher bit must not turn this into another sub-function.
  page().flag[0] = 32;
  call(88);
  EXPECT_EQ(page().status, 0);
  EXPECT_EQ(bytes_at(4096 + 8192, 8192), testsupport::read_file(work_).substr(0, 8192));
  EXPECT_EQ(last_error(), "");
}

// Refused requests: STATUS 253 (SYSTASK 17 and 18: 255), no library call,
// and nothing else in the user area changed.
TEST_F(GatewayTest, RefusedRequestsCallNothingAndChangeNothing) {
  page().n[0] = 4, page().flag[0] = 6, set_key("WORK");
  call(85);
  ASSERT_EQ(page().status, 0);
  ASSERT_EQ(mem_segment_alloc(700), 0);  // one segment: pages 16-47
  const std::string trace = sandbox_.path("trace");
  ::setenv("TRACELOG", trace.c_str(), 1);
  // From here library calls are written to the trace file, so the absence of that file after a
  // request shows that no call was made.
  vurn::trace_enable(0);

  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> call;
    int status;
  };
  // Addresses are counted back from the end of the area, 12288 with one segment. `at_end(255)` is
  // 12033, and a 256-byte sector from there would end one byte too far.
  auto at_end = [](std::size_t back) { return static_cast<std::uint16_t>(g_machine.part_size - back); };
  const Case cases[] = {
      {"STATUS 29", [] {}, [&] { call(29); }, 253},
      {"STATUS 113", [] {}, [&] { call(113); }, 253},
      {"STATUS 0", [] {}, [&] { call(0); }, 253},
      {"volume function 4", [&] { page().n[0] = 4; }, [&] { call(71); }, 253},
      {"sector sub-function 2", [&] { set_z(4, 0x0E00), page().n[0] = 1, page().flag[0] = 2; },
       [&] { call(87); }, 253},
      {"file 32 in Z", [&] { set_z(32, 0x0E00), page().n[0] = 1; }, [&] { systask(7, 0); }, 253},
      {"file -33 in Z", [&] { set_z(-33, 0x0E00), page().n[0] = 1; }, [&] { systask(18, 0); }, 255},
      {"track 65536", [&] { set_z(4, 0x0E00), page().n[1] = 65536, page().n[0] = 1; },
       [&] { systask(7, 0); }, 253},
      {"negative track", [&] { set_z(4, 0x1000), page().n[1] = -1; }, [&] { systask(17, 0); }, 255},
      {"two sectors into the last page", [&] { set_z(4, at_end(256)), page().n[1] = 0, page().n[0] = 2; },
       [&] { systask(7, 0); }, 253},
      {"a sector past the end", [&] { set_z(4, 0xFFFF), page().n[1] = 0, page().n[0] = 1; },
       [&] { systask(18, 1); }, 255},
      {"sectors written from past the end", [&] { set_z(4, at_end(255)), page().n[0] = 1; },
       [&] { systask(7, 16); }, 253},
      {"a track written from a byte into the segment", [&] { set_z(4, 0x1001); }, [&] { systask(17, 16); }, 255},
      {"a track written from the segment's second half", [&] { set_z(4, 0x2000); }, [&] { systask(17, 17); }, 255},
      {"a track read into no segment start", [&] { set_z(4, 0x0100), page().n[0] = 0; },
       [&] { systask(17, 0); }, 255},
      {"a track read 255 bytes into the segment", [&] { set_z(4, 0x10FF), page().n[0] = 0; },
       [&] { systask(17, 1); }, 255},
      {"a track read into a second segment", [&] { set_z(4, 0x3000), page().n[0] = 0; },
       [&] { systask(17, 0); }, 255},
      {"a track read with Z byte 1 set", [&] { set_z(4, 0x1000), page().buf_z[1] = 1, page().n[0] = 0; },
       [&] { systask(17, 0); }, 255},
      {"track sub-function 3", [&] { set_z(4, 0x1000); }, [&] { systask(17, 3); }, 255},
      {"PROTECT ELEMENT's key past the end", [&] { page().n[0] = 4, slot_set(6, at_end(1)); },
       [&] { call(95); }, 253},
      {"GET ELEMENT NAME's numbers past the end", [&] { page().n[0] = 4, slot_set(6, at_end(3)); },
       [&] { call(111); }, 253},
      {"FILE STATUS into a page beyond the segments",
       [&] { page().n[0] = 4, page().flag[0] = 4, slot_set(4, 0x3000); },
       [&] { call(112); }, 253},
      {"CREATE ELEMENT's control bytes past the end", [&] { page().n[0] = 0, slot_set(10, at_end(2)); },
       [&] { call(72); }, 253},
  };
  // The rows share one machine without a new SetUp, so a register that a row does not set keeps
  // the value of an earlier row. Moving or inserting rows can change what a later one tests.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    slot_set(6, 1280);  // Z's pointer where the sector functions rewind it to
    c.arrange();
    // Taken after the row's arrangement, so that only changes made by the refused call itself
    // count as differences.
    const std::string before(reinterpret_cast<const char*>(part()), g_machine.part_size);
    std::filesystem::remove(trace);
    c.call();
    EXPECT_EQ(last_error(), "");
    EXPECT_EQ(page().status, c.status);
    std::string after(reinterpret_cast<const char*>(part()), g_machine.part_size);
    // STATUS must change, as it carries the refusal, and was checked just above. It is copied over
    // so that the comparison covers the rest of the area.
    after[sv::kStatus] = before[sv::kStatus];
    after[sv::kF0] = before[sv::kF0];  // the SYSTASK function the test set
    EXPECT_TRUE(after == before) << "the user area changed";
    EXPECT_FALSE(std::filesystem::exists(trace)) << testsupport::read_file(trace);
  }
}

}  // namespace
namespace {

// ---- volume tables ----

TEST_F(GatewayTest, VolumeTableRecordsHoldTheSharedEntries) {
  ASSERT_EQ(c_systvol(0), 1);
  // Saved at once, as the globals are set by the library's opens and the next open could move
  // them.
  const int sysvol_slot = c_volslot;
  ASSERT_EQ(cif_opentfa(0, "DOCS"), 1);
  const int tfa = c_tfa;
  // High bit set on each character but the last, which marks the end: "DOCS" becomes C4 CF C3 53.
  // The text must not be empty, because the last character is modified.
  auto hibit = [](const std::string& text) {
    std::string out;
    for (char c : text) out += static_cast<char>(c | 0x80);
    out.back() = static_cast<char>(out.back() & 0x7F);
    return out;
  };
  struct Case {
    const char* name;
    int selector;
    std::function<void()> registers;
    int status;
    // Left empty where the contents are not compared, as for the refused selector.
    std::string record;  // the record's bytes afterwards
  };
  // A volume record is 22 bytes: 6 zeros, the 7 characters of the name and 9 zeros. The text-area
  // record expected below is 28 bytes: 4 + 13 + 1 + 10.
  const std::string sysvol = std::string(6, '\0') + hibit("/SYSVOL") + std::string(9, '\0');
  const Case cases[] = {
      {"GET VOLUME TABLE of VOL", 0, [] { page().vol = 0; }, 0, sysvol},
      {"GET GLOBAL VOLUME TABLE of slot N0", 1, [&] { page().n[0] = sysvol_slot; }, 0, sysvol},
      {"a slot nobody uses", 1, [] { page().n[0] = 100; }, 1, std::string(22, '\0')},
      {"GET TFA TABLE", 3,
       [&] { page().tfa = static_cast<std::uint8_t>(tfa); }, 0,
       hibit("DOCS") + std::string(13, '\0') + std::string(1, '\0') + std::string(10, '\0')},
      {"no such record", 2, [] {}, 253, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The record at R's current pointer, F0 naming it by its address mode.
    std::memset(page().buf_r, 0xEE, 256);
    // The selector sits in the record's first byte and is overwritten by the answer, so it has to
    // be stored again for each row.
    page().buf_r[40] = static_cast<std::uint8_t>(c.selector);
    slot_set(2, 1024 + 40);
    page().flag[0] = 2;
    c.registers();
    call(110);
    EXPECT_EQ(last_error(), "");
    EXPECT_EQ(page().status, c.status);
    if (!c.record.empty()) {
      EXPECT_EQ(bytes_at(1024 + 40, c.record.size()), c.record);
    }
    // Offset 28 is the first byte after the longer of the two record kinds, and must still hold
    // the 0xEE fill.
    EXPECT_EQ(page().buf_r[40 + 28], 0xEE) << "nothing beyond the record";
  }
  // The callable form for the other parts: a record too short is refused.
  std::uint8_t shorter[21] = {0};
  page().vol = 0;
  EXPECT_EQ(interp::gateway::vurn_volume_table(shorter), 253);
  std::uint8_t record[22] = {0};
  EXPECT_EQ(interp::gateway::vurn_volume_table(record), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record), 22), sysvol);
  // A record that does not fit where F0 places it is an error of the
  // program's, as for any operand.
  part()[4096 - 10] = 0;
  // Only 10 bytes remain from 4086 to the end of the area, too few for the 22 of the record.
  slot_set(2, 4096 - 10);
  page().flag[0] = 2;
  call(110);
  EXPECT_EQ(last_error(), "Buffer Overflow");
}

// ---- reports ----

class GatewayReportTest : public GatewayTest {
 protected:
  // The messages of the reports a call makes when its k-th host call
  // fails, for k = 1 up to the calls it makes (`arrange` before each run).
  std::vector<std::string> reports(const std::function<void()>& arrange, const std::function<void()>& call) {
    std::vector<std::string> out;
    for (long k = 1; k < 200; ++k) {
      // Runs before the failure is armed, so its own host calls are not counted, and it has to
      // restore whatever the previous round changed or deleted.
      arrange();
      const std::size_t before = log().size();
      vurn::sys_fail_nth(k, EIO);
      call();
      // Read before the failure is disarmed below, while the count still belongs to this call. A
      // count below k means that nothing failed in this round and that larger k would add nothing.
      const bool reached = vurn::sys_call_count() >= k;
      vurn::sys_fail_nth(0, 0);
      // The log is compared by size because `last_error` alone could still show the message of an
      // earlier round.
      if (log().size() != before) out.push_back(last_error());
      if (!reached) break;
    }
    return out;
  }
};

TEST_F(GatewayReportTest, HostFailuresAreReportedWithTheFunctionsLabelAndFile) {
  page().n[0] = 4, page().flag[0] = 6, set_key("WORK");
  call(85);
  ASSERT_EQ(page().status, 0);
  run(testsupport::open_data("CUST", 3));
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> call;
    const char* report;  // the first of them
  };
  // The 5 in the messages is EIO, the injected error. Reports that name a file begin with "UNIX
  // error", those without one with "UNIX Error", so the capital letter is part of what is checked.
  const Case cases[] = {
      {"a sector label and the file in Z",
       [&] { set_z(-28, 0x0E00), page().n[1] = 1, page().n[0] = 1; }, [&] { systask(7, 1); },
       "UNIX error 5 during READ AND LOCK SECTOR of file 4"},
      {"a track label", [&] { set_z(4, 0), page().n[1] = 1, page().n[0] = -1; }, [&] { systask(17, 0); },
       "UNIX error 5 during READ TRACK of file 4"},
      {"a function without a file", [&] { set_key("NOTHERE"), page().flag[0] = 2; }, [&] { call(73); },
       "UNIX Error 5 during DELETE ELEMENT"},
      {"the label of device deletion",
       [&] {
         // Made again before each round, since a round in which the deletion succeeds removes it.
         std::filesystem::create_directories(sandbox_.data() + "/9.device");
         page().vol = 9, page().n[0] = 1;
       },
       [&] { call(70); }, "UNIX Error 5 during c_deldev"},
      {"a file of N0", [&] { page().n[0] = -29, page().flag[0] = 7, page().flag[2] = 3; }, [&] { call(30); },
       "UNIX error 5 during FILEPARMS of file 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> seen = reports(c.arrange, c.call);
    ASSERT_FALSE(seen.empty());
    // The first report comes from the smallest k that caused one. Later failures may be reported
    // differently and are not compared.
    EXPECT_EQ(seen.front(), c.report);
  }
  // A READ TRACK into a new segment that fails gives the segment back
  // before it reports.
  mem_segments_release();
  set_z(4, 0), page().n[1] = 1, page().n[0] = -1;
  vurn::sys_fail_nth(1, EIO);
  systask(17, 0);
  vurn::sys_fail_nth(0, 0);
  EXPECT_EQ(last_error(), "UNIX error 5 during READ TRACK of file 4");
  EXPECT_EQ(mem_segment_count(), 0);
  EXPECT_EQ(g_machine.part_size, 4096u);
}

// CREATE ELEMENT with F1 2 on an element that exists re-initialises the one
// open as file N0 and reports under its own label.
TEST_F(GatewayReportTest, AnElementThatExistsIsReinitialisedUnderItsOwnLabel) {
  run(testsupport::open_data("CUST", 3));
  // Used for the successful call and again before each failing round: N0 names the open file 3, F1
  // = 2 asks for re-initialising, and X's pointer returns to the control bytes at 1536.
  auto arrange = [&] {
    set_key("CUST"), page().flag[0] = 2, page().flag[1] = 2, page().rec = 2, page().n[0] = 3;
    const std::uint8_t control[] = {1, 11, 8};
    std::memcpy(page().buf_x, control, 3);
    slot_set(10, 1536);
  };
  // One run without a failure first, to show that the request itself is valid before its reports
  // are judged.
  arrange();
  call(72);
  EXPECT_EQ(last_error(), "");
  EXPECT_EQ(page().status, 0);
  std::set<std::string> labels;
  // Cuts " of file 3" off so that equal labels fall together in the set. A report without a file
  // is kept whole, as `find` then returns npos.
  for (const std::string& r : reports(arrange, [&] { call(72); })) labels.insert(r.substr(0, r.find(" of file")));
  EXPECT_TRUE(labels.count("UNIX error 5 during REINITIALIZE ELEMENT")) << ::testing::PrintToString(labels);
}

}  // namespace
