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
    page().buf_z[0] = page().buf_z[1] = 0;
    page().buf_z[2] = static_cast<std::uint8_t>(address);
    page().buf_z[3] = static_cast<std::uint8_t>(address >> 8);
    page().buf_z[4] = static_cast<std::uint8_t>(file);
  }

  std::string cust_, work_;
};

std::string sectors(int track, int first, int count) {
  std::string out;
  for (int s = first; s < first + count; ++s) {
    const std::vector<std::uint8_t> p = testsupport::sector_pattern(static_cast<std::uint32_t>(track),
                                                                    static_cast<std::uint32_t>(s));
    out.append(p.begin(), p.end());
  }
  return out;
}

std::string bytes_at(std::size_t offset, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(part() + offset), n);
}

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// ---- one row per function ----

TEST_F(GatewayTest, FunctionsReachTheLibraryWithTheirRegisters) {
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
  const std::string protect_pay = open_pay + "        4\n        N=\n        FIELD 1 #95\n        LET STATUS\n" +
                                  testsupport::gosub(96);
  // File 3 protected, its key at the start of Z.
  const std::string protect_cust = "        3\n        N=\n        INIT ZP\n        FIELD 1 #95\n        LET STATUS\n" +
                                   testsupport::gosub(96);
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
         ASSERT_EQ(cif_opentfa(0, "DOCS"), 1);
         ASSERT_EQ(cif_openchan(0, 6, c_tfa, "NOTE", 0, nullptr), 1);
         page().n[0] = 6, page().flag[0] = 0, page().flag[1] = 0;
       },
       64, 0, [&] { EXPECT_EQ(page().flag[1], 3); }},
      {"ZERO FILL TEXT FILE at the end", "",
       [&] {
         ASSERT_EQ(cif_opentfa(0, "DOCS"), 1);
         ASSERT_EQ(cif_creatchan(6, c_tfa, 0, "ZEROS", 0, 0), 1);
         page().n[0] = 256 + 6, page().n[1] = 256 + 10, page().flag[0] = 2;
       },
       65, 0, [&] { EXPECT_EQ(testsupport::read_file(path("DOCS", ".tfa") + "/zeros"), std::string(10, '\0')); }},
      {"TEXT FILE COPY", "",
       [&] {
         ASSERT_EQ(cif_opentfa(0, "DOCS"), 1);
         ASSERT_EQ(cif_openchan(0, 6, c_tfa, "NOTE", 0, nullptr), 1);
         ASSERT_EQ(cif_creatchan(7, c_tfa, 0, "COPY", 0, 0), 1);
         page().n[1] = 6, page().n[2] = 7;
       },
       66, 0, [&] { EXPECT_EQ(testsupport::read_file(path("DOCS", ".tfa") + "/copy"), "one\x8dtwo\x8d"); }},
      {"CREATE DEVICE", "", [&] { page().vol = 7, page().n[0] = 0; }, 70, 0,
       [&] { EXPECT_TRUE(fs::is_directory(sandbox_.data() + "/7.device")); }},
      {"c_deldev", "", [&] {
         fs::create_directories(sandbox_.data() + "/7.device");
         page().vol = 7, page().n[0] = 1;
       },
       70, 0, [&] { EXPECT_FALSE(fs::exists(sandbox_.data() + "/7.device")); }},
      {"CREATE VOLUME", "", [&] { page().vol = 0, page().n[0] = 1, page().rec = 0, set_key("/NEWVOL"); }, 71, 0,
       [&] { EXPECT_TRUE(fs::is_directory(sandbox_.data() + "/0.device/%newvol")); }},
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
         slot_set(10, static_cast<std::uint16_t>(1536 + 10));
       },
       72, 0, [&] { EXPECT_EQ(fs::file_size(path("NEWF", ".dat")), 3u * 8192 + 20); }},
      {"CREATE ELEMENT that exists, F1 1", "",
       [&] {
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
         EXPECT_EQ(slot_get(2), 1024) << "the pointer back to its page start";
         EXPECT_EQ(page().buf_r[0], 0) << "no finding";
         EXPECT_NE(bytes_at(1024 + 1, 20), std::string(20, '\0')) << "the statistics";
       }},
      {"FILE STATUS with an odd code", open_cust, [&] { page().n[0] = 3, page().flag[0] = 3; }, 112, 4, nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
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
