// Directory channels on a text file area's index: records by number, by
// name and in sequence, and what a missing host file gives.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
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

// Opens a directory channel on an area with three documents. The steps build on each other through
// globals: opening the volume sets c_vol, which opentfa needs, and opentfa sets c_tfa, which the
// channel is opened on.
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
    // The call under test is the argument, so it has finished and filled c_key, c_rec and buffer_
    // before this line runs.
    if (rc != 1) return "status " + std::to_string(c_status) + " " + std::to_string(c_errcode);
    std::string out = std::string(c_key) + " " + std::to_string(c_rec) + " ";
    for (int i = 0; i < 16; ++i) {
      char hex[4];
      // The cast keeps a byte such as 0x84 from being sign-extended, which would not fit the two
      // digits wanted.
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
  // Reading by number leaves c_rec alone: it is set to 0 here and the expected text still shows 0
  // for record 1.
  c_rec = 0;
  // Byte 8 holds the type and byte 10 the size. The 1500 bytes of ALPHA give 2, and the single
  // byte of GAMMA gives 1.
  EXPECT_EQ(record(cif_rdrec(0, kChan, 1, buffer_)), "ALPHA 0 00000000000000000300020000000000");
  EXPECT_EQ(record(cif_rdrec(0, kChan, 2, buffer_)), "status 0 0");  // no record: 0 with status 0
  // A block holds four records, so the three blocks start at records 1, 5 and 9, and 13 is the
  // first number past them.
  EXPECT_EQ(record(cif_rdrec(0, kChan, 13, buffer_)), "status 4 0");
  EXPECT_EQ(record(cif_rdrec(0x40, kChan, 1, buffer_)), "status 6 0");

  std::vector<std::string> listed;
  // An empty key asks for the next record after rec. Feeding c_rec back in walks the whole index
  // until the call fails with status 2.
  for (int rec = 0;;) {
    if (cif_rdkey(0, kChan, rec, "", buffer_) != 1) break;
    listed.push_back(record(1));
    rec = c_rec;
  }
  EXPECT_EQ(c_status, 2);
  // Jan/Report was marked converted, which shows as bit 7 on its type: 0x80 with 4 gives 84.
  EXPECT_EQ(listed, (std::vector<std::string>{"ALPHA 1 00000000000000000300020000000000",
                                              "Jan/Report 5 00000000000000008400000000000000",
                                              "GAMMA 9 00000000000000000500010000000000"}));
  EXPECT_EQ(record(cif_rdkey(0, kChan, 0, "GAMMA", buffer_)), "GAMMA 9 00000000000000000500010000000000");
  // The search starts after the given record, so starting at 9 passes over GAMMA itself.
  EXPECT_EQ(record(cif_rdkey(0, kChan, 9, "GAMMA", buffer_)), "status 0 0");  // no second GAMMA
  // The same start past the end is status 4 here but 2 from cif_rdkey.
  EXPECT_EQ(record(cif_rdkeytfadir(kChan, 40, "", buffer_)), "status 4 0");
  EXPECT_EQ(record(cif_rdkey(0, kChan, 40, "", buffer_)), "status 2 0");
}

TEST_F(TfaDirectory, MissingHostFileIsReportedButListedByRdkeytfadir) {
  fs::remove(dir_ + "/gamma");
  EXPECT_EQ(record(cif_rdkey(0, kChan, 0, "GAMMA", buffer_)), "status -2 114");
  // The record is still found, but its size byte is 00 where it was 01 while the file existed.
  EXPECT_EQ(record(cif_rdkeytfadir(kChan, 0, "GAMMA", buffer_)), "GAMMA 9 00000000000000000500000000000000");
}

// Device and volume directory channels over a fixture tree.
class StreamDirectory : public testsupport::SysvolTreeTest {
 protected:
  void SetUp() override {
    SysvolTreeTest::SetUp();
    ASSERT_EQ(cif_opvol(0, "/SYSVOL"), 1) << status_text();
    vol_ = c_vol;
    sysvol_.data_file("CUST", {.key_length = 9, .index_sectors = 3, .record_length = 64, .tracks = 4,
                               .overflow_tracks = 1});
    sysvol_.library("PAY", {.number = 5, .tracks = 2});
    sysvol_.tfa("BOOKS");
    // A stray host file that is no volume element; the listing must leave it out.
    testsupport::write_file(sysvol_.dir() + "/junk.txt", "x");
  }
  std::string bytes(int n) const {
    std::string out;
    for (int i = 0; i < n; ++i) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(buffer_[i]));
      out += hex;
    }
    return out;
  }
  static std::string hstr_hex(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02x",
                    static_cast<unsigned char>(text[i]) | (i + 1 < text.size() ? 0x80 : 0));
      out += hex;
    }
    return out;
  }
  static std::string date(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    struct tm tm {};
    ::localtime_r(&st.st_mtime, &tm);
    char text[32];
    // tm_mon counts from 0 and tm_year from 1900, so a tm_year of 124 prints as 24.
    std::snprintf(text, sizeof text, "%02d/%02d/%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100);
    return text;
  }
  int vol_ = 0;
  char buffer_[256] = {};
};

TEST_F(StreamDirectory, VolumeDirectoryListsElementsWithTheirRecords) {
  ASSERT_EQ(cif_dopvol(3, vol_), 1) << status_text();
  std::vector<std::string> listed;
  for (int rec = 0; cif_rdkey(0, 3, rec, "", buffer_) == 1; rec = c_rec)
    listed.push_back(std::string(c_key) + " " + bytes(c_strl));
  EXPECT_EQ(c_status, 2);
  // The elements come in the host directory's order, which is not fixed, so they are sorted before
  // the comparison.
  std::sort(listed.begin(), listed.end());
  // The 5 tracks of CUST are its 4 tracks plus 1 overflow track.
  EXPECT_EQ(listed, (std::vector<std::string>{
                        // no whole tracks; type 3
                        "BOOKS 000000000000000003000000000000000000000000",
                        // 5 tracks, type 2, 4 hash tracks, control bytes 3, 12 (E), 9
                        "CUST 00000000000000050200000004030c090000000000",
                        // 2 tracks, type 4, library control bytes 0-2 (number 5)
                        "PAY 000000000000000204000000020000050000000000",
                    }));
  EXPECT_EQ(cif_rdkey(0, 3, 0, "PAY", buffer_), 1);
  // Record numbers follow the listing order, so the number is taken from a search by name instead
  // of being written down.
  const int pay = c_rec;
  EXPECT_EQ(cif_rdrec(0, 3, pay, buffer_), 1);
  EXPECT_STREQ(c_key, "PAY");
  EXPECT_EQ(cif_rdrec(0x40, 3, pay, buffer_), 0);
  EXPECT_EQ(c_status, 6);
  EXPECT_EQ(cif_rdrec(0, 3, 9999, buffer_), 0);
  // Past the end this kind of channel reports 2, where the index of a text file area gives 4.
  EXPECT_EQ(c_status, 2);
  EXPECT_EQ(cif_close(3), 1);
}

TEST_F(StreamDirectory, DeviceDirectoryGivesTheDeviceAndItsVolumes) {
  const std::string devdir = sandbox_.data() + "/0.device";
  ASSERT_EQ(cif_dopdev(2, 0), 1) << status_text();
  ASSERT_EQ(cif_rdrec(0, 2, 0, buffer_), 1) << status_text();
  EXPECT_STREQ(c_key, "LABEL");
  EXPECT_EQ(c_strl, 80);
  // 8 bytes of name, one of kind, and two dates of 8 make 25. The other 55 bytes of the 80 are
  // zero, hence 110 digits from digit 50 on.
  EXPECT_EQ(bytes(25), hstr_hex("DEVICE00") + "20" + hstr_hex(date(devdir)) + hstr_hex("00/00/00"));
  EXPECT_EQ(bytes(80).substr(50), std::string(110, '0'));

  ASSERT_EQ(cif_rdkey(0, 2, 0, "/SYSVOL", buffer_), 1) << status_text();
  EXPECT_STREQ(c_key, "/SYSVOL");
  std::string kind = "LOCAL";
  // Padded before the conversion, so the clear bit 7 falls on the last space and not on the final
  // L.
  kind.resize(20, ' ');
  // The fields take 5, 20, 1, 8, 8 and 7 bytes, 49 in all, which leaves 31 zero bytes.
  EXPECT_EQ(bytes(80), hstr_hex("LABEL") + hstr_hex(kind) + "20" + hstr_hex(date(devdir + "/%sysvol")) +
                           hstr_hex("00/00/00") + hstr_hex("/SYSVOL") + std::string(2 * 31, '0'));
  EXPECT_EQ(cif_close(2), 1);
}

}  // namespace
