// System routine -61: transfers to programs of other libraries and volumes
// (found by name on a real data tree), file sets described by a record of
// file 0, the open-file table pointer and entry copies.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "interp/core/file_table.h"
#include "interp/core/machine.h"
#include "interp/core/program_fn.h"
#include "interp/core/vurn_adapter.h"
#include "tests/interp/core/spine_fixture.h"
#include "tests/support/element_builder.h"
#include "tools/ilasm/ilasm_store.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"
#include "vurn/tables/shm_create.h"

namespace {

using namespace interp::core;
using spinetest::SpineTest;

class ProgramFnTest : public SpineTest {
 protected:
  std::string call(std::int32_t f, std::int64_t n0, std::int64_t n1) {
    nreg_set(10, f);
    nreg_set(0, n0);
    nreg_set(1, n1);
    return error_of([] { sys_program_fn(); });
  }
};

TEST_F(ProgramFnTest, FunctionNumbersOutsideOneToSevenAreErrors) {
  for (std::int32_t f : {0, 8, -1}) {
    page().status = 0;
    EXPECT_EQ(call(f, 0, 0), "GOSUB -61: function " + std::to_string(f) + " not implemented");
    EXPECT_EQ(page().status, 1);
    EXPECT_EQ(nreg_get(1), 1);
  }
  // The low word of N10 chooses.
  EXPECT_EQ(call(static_cast<std::int32_t>((std::int64_t{1} << 32) | 9), 0, 0), "GOSUB -61: function 9 not implemented");
}

TEST_F(ProgramFnTest, PointerSlotsAimAtTheOpenFileTable) {
  struct Case {
    std::int64_t n0;
    int slot;    // the slot that moved, -1 none
    int status;
  };
  const Case cases[] = {
      {0, 18, 0},     // W current pointer
      {2, 2, 0},      // R current pointer
      {68, 68, 0},    // S initial pointer
      {124, 124, 0},  // V current pointer
      {3, -1, 255},   // odd
      {20, -1, 255},  // not a pointer slot
      {126, -1, 255},
      {-2, -1, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n0);
    init_work_areas();
    slot_set(c.slot < 0 ? 2 : c.slot, static_cast<std::uint16_t>(slot_get(c.slot < 0 ? 2 : c.slot) + 7));
    const std::string before(reinterpret_cast<const char*>(part()), 126);
    ASSERT_EQ(call(4, c.n0, 0), "");
    EXPECT_EQ(page().status, c.status);
    std::string after(reinterpret_cast<const char*>(part()), 126);
    after[50] = before[50];  // STATUS
    if (c.slot >= 0)
      EXPECT_EQ(slot_get(c.slot), 2304);
    else
      EXPECT_EQ(after, before);
  }
}

TEST_F(ProgramFnTest, FileEntriesAreCopiedAndFileNumbersConverted) {
  struct Case {
    std::int64_t n0, n1;
    int status;
    std::int64_t n0_after, n1_after;
  };
  const Case cases[] = {
      {-1, -5, 0, 27, -5},     // -5 is file 27
      {-1, -31, 0, 1, -31},
      {-1, 0, 0, 0, 0},        // file 0 stays 0
      {-1, 3, 0, -1, 3},       // positive numbers need no conversion
      {9, 1, 255, 9, 1},
      {-2, 1, 255, -2, 1},
      {1, 32, 255, 1, 32},
      {1, -32, 255, 1, -32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n0 << " " << c.n1);
    ASSERT_EQ(call(7, c.n0, c.n1), "");
    EXPECT_EQ(page().status, c.status);
    EXPECT_EQ(nreg_get(0), c.n0_after);
    EXPECT_EQ(nreg_get(1), c.n1_after);
  }
  for (int i = 0; i < 16; ++i) file_entry(2)[i] = static_cast<std::uint8_t>(0xA0 + i);
  for (int i = 0; i < 16; ++i) file_entry(5)[i] = static_cast<std::uint8_t>(0x50 + i);
  ASSERT_EQ(call(7, 0, -30), "");  // page 8 (W), file 2
  EXPECT_EQ(std::memcmp(part() + 8 * 256, file_entry(2), 16), 0);
  EXPECT_EQ(nreg_get(1), 2);
  ASSERT_EQ(call(7, 4, 5), "");  // page 4 (R)
  EXPECT_EQ(std::memcmp(part() + 4 * 256, file_entry(5), 16), 0);
  EXPECT_EQ(part()[4 * 256 + 16], 0);
}

TEST_F(ProgramFnTest, Program512IsProgramZeroOfTheLibrary) {
  load(".program 0\n        FIELD 2, #77\n        N3=\n        ESC\n", 2, 63);
  load(R"(
.program 1
        FIELD 2, #1
        N10=
        FIELD 2, #63
        N=
        FIELD 2, #512
        N1=
        6
        LET F1
        FIELD 2, #-61
        GOSUB
        ESC
)",
       2, 5);
  run(2, 5, 1);
  EXPECT_EQ(last_error(), "");
  EXPECT_EQ(page().n[3], 77);
  EXPECT_EQ(page().lib, 63);
  EXPECT_EQ(page().prog, 0);
  EXPECT_EQ(page().n[0], 6);  // F1
  EXPECT_EQ(page().n[1], 0);  // STATUS
}

// The same with libraries and volumes found on a data tree.
class ProgramFnTreeTest : public ProgramFnTest {
 protected:
  void SetUp() override {
    ProgramFnTest::SetUp();
    std::filesystem::create_directories(sandbox_.data() + "/0.device/%sysvol");
    ASSERT_EQ(create_shm_ma(-1), 0);
    ASSERT_EQ(c_init(0), 1);
    vurn_string_mode_nul();
    ASSERT_EQ(c_opvol(0, "/SYSVOL"), 1);
    vol_ = c_vol;
    const std::string text = R"(
.library PAYROLL 7
.program 2
        N
        N8=
        FIELD 2, #72
        N3=
        RETURN
)";
    ilasm::Assembly a = ilasm::assemble(text);
    ASSERT_TRUE(a.ok()) << a.error;
    for (const ilasm::Library& lib : a.libraries) {
      std::string error;
      ASSERT_TRUE(ilasm::store_library(lib, 0, "/SYSVOL", sandbox_.kwe() + "/tmp", &error)) << lib.name << ": " << error;
    }
    load(text, vol_);
    c_vol = vol_;
    page().pvol = static_cast<std::uint8_t>(vol_);
    page().vol = static_cast<std::uint8_t>(vol_);
  }
  void TearDown() override {
    cif_finish();
    remove_shm_ma();
    ProgramFnTest::TearDown();
  }

  // Runs program 1 of library 5 that calls -61 function f (GOSUB or, with
  // by_goto, LOAD) with N0, N1 = 2 and F1 = 9, then sets N4 = 21. The error
  // text or "".
  std::string run_fn(int f, int n0, bool by_goto = false) {
    load(".program 1\n        FIELD 2, #" + std::to_string(f) + "\n        N10=\n        FIELD 2, #" +
             std::to_string(n0) + "\n        N=\n        2\n        N1=\n        9\n        LET F1\n" +
             "        FIELD 2, #-61\n        " + (by_goto ? "LOAD" : "GOSUB") +
             "\n        21\n        N4=\n        ESC\n",
         vol_, 5);
    EXPECT_TRUE(seg_cache_alloc());
    page().n[3] = page().n[4] = page().n[8] = 0;
    const std::size_t before = log().size();
    run(vol_, 5, 1);
    return log().size() == before ? "" : last_error();
  }

  int vol_ = 0;
};

TEST_F(ProgramFnTreeTest, LibrariesByNameAndNumber) {
  struct Case {
    const char* c2;
    int n0;
    std::int64_t n3;  // the program that ran
    int n1;           // STATUS after the call
  };
  const Case cases[] = {
      {"PAYROLL", -1, 72, 0},
      {"", 40, 0, 5},    // ".40": none (".n" is no name a library can be made with)
      {"NOSUCH", -1, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n0);
    str_to_hibit(c.c2, page().c2, 20);
    c_vol = 99;
    EXPECT_EQ(run_fn(1, c.n0), "");
    EXPECT_EQ(page().n[3], c.n3);
    EXPECT_EQ(page().n[4], 21);  // back after the GOSUB
    EXPECT_EQ(page().n[1], c.n1);
    EXPECT_EQ(page().lib, 5);
    EXPECT_EQ(c_vol, 99);  // the library's current volume is left as it was
  }
  EXPECT_EQ(page().n[8], 0);
  str_to_hibit("PAYROLL", page().c2, 20);
  ASSERT_EQ(run_fn(1, -1), "");
  EXPECT_EQ(page().n[8], 9);  // N0 := F1 for the program
  // Reached by LOAD, a missing library is an error.
  EXPECT_EQ(run_fn(1, 40, true), "GOSUB -61: Unable to get lib number of library .40");
}

TEST_F(ProgramFnTreeTest, VolumesByName) {
  str_to_hibit("PAYROLL", page().c2, 20);
  str_to_hibit("/SYSVOL", page().c1, 20);
  page().flag[0] = 0;  // device 0
  ASSERT_EQ(run_fn(5, -1), "");
  EXPECT_EQ(page().n[3], 72);
  EXPECT_EQ(page().flag[0], vol_);
  EXPECT_EQ(page().pvol, vol_);
  EXPECT_EQ(page().vol, vol_);

  str_to_hibit("/NOVOL", page().c1, 20);
  page().flag[0] = 0;
  ASSERT_EQ(run_fn(5, -1), "");
  EXPECT_EQ(page().n[3], 0);
  EXPECT_EQ(page().n[1], 3);
  EXPECT_EQ(page().vol, vol_);
  page().flag[0] = 0;
  EXPECT_EQ(run_fn(5, -1, true), "GOSUB -61: unable to open volume /NOVOL device 0");
}

// File sets: records of the data file open as file 0 under the set's name.
class FileSetTest : public ProgramFnTreeTest {
 protected:
  void SetUp() override {
    ProgramFnTreeTest::SetUp();
    for (const char* name : {"sets", "cust"})
      ASSERT_TRUE(testsupport::write_keyed_file(
          testsupport::element_path(sandbox_.data(), 0, "%sysvol", name, ".dat"), {}));
    c_vol = vol_;
    ASSERT_EQ(c_opdata(0, "SETS"), 1);
    file_entry_fill(c_ftype, kElementDataFile, 0);
    for (int f = 1; f < 32; ++f) open_file_entry(f).set_free();
    // PAY: file 1 the data file CUST, file 2 closed, file 3 a pseudo file.
    write_set("PAY", 0, {{5, "", "CUST"}, {-1, "", ""}, {6, "", ""}});
    write_set("NOF", 0, {{5, "", "NOPE"}});
    write_set("NOV", 0, {{2, "/NOVOL", "CUST"}});
    write_set("BAD", 1, {{5, "", "CUST"}});  // no set record: its first byte is 1
  }

  struct Entry {
    int type;
    const char* volume;
    const char* file;
  };

  static void field(std::string& r, const char* text) {
    std::uint8_t bytes[24];
    const int n = str_to_hibit(text, bytes, 20);
    r.append(reinterpret_cast<const char*>(bytes), n == 0 ? 1 : n);
  }

  // The set's record: its first byte, then ten entries (files 1.. as given,
  // the rest skipped; file 0's entry skipped as well).
  void write_set(const char* key, int first, const std::vector<Entry>& entries) {
    std::string r(1, static_cast<char>(first));
    for (int i = 0; i < 10; ++i) {
      const Entry e = i >= 1 && i - 1 < static_cast<int>(entries.size()) ? entries[i - 1] : Entry{0, "", ""};
      r += static_cast<char>(e.type);
      field(r, e.volume);
      r += '\0';
      field(r, e.file);
      field(r, "");
    }
    std::strcpy(c_key, key);
    c_rec = 0;
    c_vol = vol_;
    ASSERT_EQ(c_wrkey(r.data(), 0, static_cast<int>(r.size()), 0), 1) << key;
  }

  // Function 2 with KEY; STATUS.
  int open_set(const char* key) {
    str_to_hibit(key, page().key, 20);
    EXPECT_EQ(call(2, 0, 0), "");
    char text[24];
    hibit_to_str(page().key, text, sizeof text);
    EXPECT_STREQ(text, key);  // KEY is given back
    EXPECT_EQ(page().vol, vol_);
    EXPECT_EQ(nreg_get(1), page().status);
    return page().status;
  }
};

TEST_F(FileSetTest, SetsOpenTheirFilesAndStopAtTheFirstFailure) {
  open_file_entry(2).set_flags(0);  // "open": the set closes it
  ASSERT_EQ(open_set("PAY"), 0);
  EXPECT_EQ(file_entry(1)[0], c_ftype);
  EXPECT_EQ(file_entry(1)[3], kElementDataFile);
  EXPECT_EQ(file_entry(2)[0], 255);
  EXPECT_EQ(file_entry(3)[0], 2);  // pseudo file
  EXPECT_EQ(file_entry(3)[3], 0);
  EXPECT_EQ(file_entry(4)[0], 255);

  struct Case {
    const char* key;
    int status;
    std::int64_t rec;  // -1: not checked
  };
  const Case cases[] = {
      {"NOF", 2, 1},   // entry 1's file is missing
      {"NOV", 3, 1},   // entry 1's volume is missing
      {"ZZZ", 1, -1},  // no such record
      {"BAD", 1, -1},  // READ KEY would give the same record for ever
      {"", 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(open_set(c.key), c.status);
    if (c.rec >= 0) {
      EXPECT_EQ(page().rec, c.rec);
    }
  }
}

}  // namespace

namespace {

TEST_F(FileSetTest, TransfersWithAFileSet) {
  str_to_hibit("PAYROLL", page().c2, 20);
  str_to_hibit("/SYSVOL", page().c1, 20);
  struct Case {
    int f;
    const char* key;
    std::int64_t n3;  // the program that ran
    int n1;
    bool file1_open;
  };
  const Case cases[] = {
      {3, "PAY", 72, 0, true},   // library, transfer, then the set
      {6, "PAY", 72, 0, true},   // the set, the volume, the library, the transfer
      {6, "NOF", 0, 2, false},   // no transfer when the set fails
      {3, "NOF", 0, 2, false},  // the transfer happened; the failure comes back
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.f << " " << c.key);
    for (int f = 1; f < 32; ++f) open_file_entry(f).set_free();
    str_to_hibit(c.key, page().key, 20);
    page().flag[0] = 0;
    ASSERT_EQ(run_fn(c.f, -1), "");
    EXPECT_EQ(page().n[3], c.n3);
    EXPECT_EQ(page().n[4], 21);
    EXPECT_EQ(page().n[1], c.n1);
    EXPECT_EQ(file_entry(1)[0] != 255, c.file1_open);
  }
}

}  // namespace
