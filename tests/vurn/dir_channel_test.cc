// Directory channels on a text file area's index: records by number, by
// name and in sequence, and what a missing host file gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/chan_fixture.h"
#include "tests/support/data_tree.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/l_vurnif.h"

namespace {

namespace fs = std::filesystem;
using testsupport::status_text;

class TfaDirectory : public testsupport::SysvolTreeTest {
 protected:
  void SetUp() override {
    SysvolTreeTest::SetUp();
    ASSERT_EQ(cif_opvol(0, "/SYSVOL"), 1) << status_text();
    dir_ = sysvol_.tfa("BOOKS", {{.name = "ALPHA", .type = 3, .content = std::string(1500, 'a')},
                                 {.name = "Jan/Report", .type = 4, .converted = true},
                                 {.name = "GAMMA", .type = 5, .content = "g"}});
    ASSERT_EQ(cif_opentfa(c_vol, "BOOKS"), 1) << status_text();
    ASSERT_EQ(cif_doptfa(kChan, c_tfa), 1) << status_text();
  }
  // "name rec hex-of-16-bytes", or the status.
  std::string record(int rc) {
    if (rc != 1) return "status " + std::to_string(c_status) + " " + std::to_string(c_errcode);
    std::string out = std::string(c_key) + " " + std::to_string(c_rec) + " ";
    for (int i = 0; i < 16; ++i) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(buffer_[i]));
      out += hex;
    }
    return out;
  }
  static constexpr int kChan = 6;
  std::string dir_;
  char buffer_[256] = {};
};

TEST_F(TfaDirectory, RecordsByNumberNameAndSequence) {
  // Each document heads its own chain here: blocks 1, 2, 3 in order.
  EXPECT_EQ(record(cif_rdrec(0, kChan, 0, buffer_)), "status 1 0");
  c_rec = 0;
  EXPECT_EQ(record(cif_rdrec(0, kChan, 1, buffer_)), "ALPHA 0 00000000000000000300020000000000");
  EXPECT_EQ(record(cif_rdrec(0, kChan, 2, buffer_)), "status 0 0");  // no record: 0 with status 0
  EXPECT_EQ(record(cif_rdrec(0, kChan, 13, buffer_)), "status 4 0");
  EXPECT_EQ(record(cif_rdrec(0x40, kChan, 1, buffer_)), "status 6 0");

  std::vector<std::string> listed;
  for (int rec = 0;;) {
    if (cif_rdkey(0, kChan, rec, "", buffer_) != 1) break;
    listed.push_back(record(1));
    rec = c_rec;
  }
  EXPECT_EQ(c_status, 2);
  EXPECT_EQ(listed, (std::vector<std::string>{"ALPHA 1 00000000000000000300020000000000",
                                              "Jan/Report 5 00000000000000008400000000000000",
                                              "GAMMA 9 00000000000000000500010000000000"}));
  EXPECT_EQ(record(cif_rdkey(0, kChan, 0, "GAMMA", buffer_)), "GAMMA 9 00000000000000000500010000000000");
  EXPECT_EQ(record(cif_rdkey(0, kChan, 9, "GAMMA", buffer_)), "status 0 0");  // no second GAMMA
  EXPECT_EQ(record(cif_rdkeytfadir(kChan, 40, "", buffer_)), "status 4 0");
  EXPECT_EQ(record(cif_rdkey(0, kChan, 40, "", buffer_)), "status 2 0");
}

TEST_F(TfaDirectory, MissingHostFileIsReportedButListedByRdkeytfadir) {
  fs::remove(dir_ + "/gamma");
  EXPECT_EQ(record(cif_rdkey(0, kChan, 0, "GAMMA", buffer_)), "status -2 114");
  EXPECT_EQ(record(cif_rdkeytfadir(kChan, 0, "GAMMA", buffer_)), "GAMMA 9 00000000000000000500000000000000");
}

}  // namespace
