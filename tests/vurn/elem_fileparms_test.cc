/*
 * Reads and changes the parameters kept in the 20-byte control area of a keyed file, and compares
 * that area on disk after every call of the main sequence. Option 7 reads a parameter into
 * c_numsecs and option 6 changes it. The steps build on one another, so their order matters: each
 * expected area contains the effect of the changes before it. Further tests cover a damaged area,
 * unsuitable channels and a lock held by another process.
 */
#include "vurn/tree/elem_fileparms.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/chan_fixture.h"
#include "tests/support/data_tree.h"
#include "tests/support/lock_probe.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/host/sys_lock.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace {

using testsupport::Child;
using testsupport::FileBytes;
using testsupport::status_text;

class FileParameters : public testsupport::SysvolTreeTest {
 protected:
  void SetUp() override {
    SysvolTreeTest::SetUp();
    path_ = sysvol_.data_file("CUST", {.key_length = 9, .index_sectors = 3, .tracks = 4});
    ASSERT_EQ(c_opdata(3, "CUST"), 1) << status_text();
  }
  // Reads the file afresh on each call, so it shows what has reached the disk. The offset stays
  // right after the track count is lowered, because the file keeps its 4 tracks.
  std::string area() const { return FileBytes(path_).hex(4 * 8192, 20); }

  std::string path_;
};

// Each step in turn on one file: the call's result and the control area
// after it (bytes 0-11; 12-19 stay zero).
TEST_F(FileParameters, EachParameterReadAndChangedInTheControlArea) {
  struct Step {
    const char* name;
    int option, parameter, value;
    // status is 8 when the value is out of range and -2 when the option or the parameter itself is
    // unknown.
    int result, status, numsecs;  // numsecs: c_numsecs after a success
    const char* area;
  };
  // Byte 7 is inverted: 1 there means extension off. The maximum in bytes 9-10 is absolute while
  // the call gives tracks beyond the file, so 6 is stored as 4 + 6 = 10 and read back as 6, 0
  // lifts it, and 65532 + 4 = 65536 no longer fits. The increment in byte 8 takes 1 to 8, and a
  // stored 0 reads as 1. Parameter 3 ignores the value 99. Parameter 6 lowers the count in bytes
  // 3-4 and its complement in 5-6, from fb ff to fc ff.
  const Step steps[] = {
      {"extension allowed", 7, 0, 0, 1, 0, 1, "03 0c 09 04 00 fb ff 00 00 00 00 00"},
      {"switch extension off", 6, 0, 0, 1, 0, 0, "03 0c 09 04 00 fb ff 01 00 00 00 00"},
      {"extension off", 7, 0, 0, 1, 0, 0, "03 0c 09 04 00 fb ff 01 00 00 00 00"},
      {"extension value 2", 6, 0, 2, 0, 8, 0, "03 0c 09 04 00 fb ff 01 00 00 00 00"},
      {"switch extension on", 6, 0, 1, 1, 0, 0, "03 0c 09 04 00 fb ff 00 00 00 00 00"},
      {"maximum 6 more tracks", 6, 1, 6, 1, 0, 0, "03 0c 09 04 00 fb ff 00 00 0a 00 00"},
      {"maximum read", 7, 1, 0, 1, 0, 6, "03 0c 09 04 00 fb ff 00 00 0a 00 00"},
      {"maximum below the file", 6, 1, -1, 0, 8, 0, "03 0c 09 04 00 fb ff 00 00 0a 00 00"},
      {"maximum past 16 bits", 6, 1, 65532, 0, 8, 0, "03 0c 09 04 00 fb ff 00 00 0a 00 00"},
      {"no maximum", 6, 1, 0, 1, 0, 0, "03 0c 09 04 00 fb ff 00 00 00 00 00"},
      {"no maximum read", 7, 1, 0, 1, 0, 0, "03 0c 09 04 00 fb ff 00 00 00 00 00"},
      {"increment unset reads 1", 7, 2, 0, 1, 0, 1, "03 0c 09 04 00 fb ff 00 00 00 00 00"},
      {"increment 9", 6, 2, 9, 0, 8, 0, "03 0c 09 04 00 fb ff 00 00 00 00 00"},
      {"increment 0", 6, 2, 0, 0, 8, 0, "03 0c 09 04 00 fb ff 00 00 00 00 00"},
      {"increment 8", 6, 2, 8, 1, 0, 0, "03 0c 09 04 00 fb ff 00 08 00 00 00"},
      {"increment read", 7, 2, 0, 1, 0, 8, "03 0c 09 04 00 fb ff 00 08 00 00 00"},
      {"file tracks", 7, 3, 0, 1, 0, 4, "03 0c 09 04 00 fb ff 00 08 00 00 00"},
      {"file tracks, change option", 6, 3, 99, 1, 0, 4, "03 0c 09 04 00 fb ff 00 08 00 00 00"},
      {"option flag", 6, 4, 1, 1, 0, 0, "03 0c 09 04 00 fb ff 00 08 00 00 01"},
      {"option flag read", 7, 4, 0, 1, 0, 1, "03 0c 09 04 00 fb ff 00 08 00 00 01"},
      {"option flag 2", 6, 4, 2, 0, 8, 0, "03 0c 09 04 00 fb ff 00 08 00 00 01"},
      {"track count 3", 6, 6, 3, 1, 0, 0, "03 0c 09 03 00 fc ff 00 08 00 00 01"},
      {"area tracks", 7, 5, 0, 1, 0, 3, "03 0c 09 03 00 fc ff 00 08 00 00 01"},
      {"track count past the file", 6, 6, 5, 0, 8, 0, "03 0c 09 03 00 fc ff 00 08 00 00 01"},
      {"track count 0", 6, 6, 0, 0, 8, 0, "03 0c 09 03 00 fc ff 00 08 00 00 01"},
      {"track count reads 0", 7, 6, 0, 1, 0, 0, "03 0c 09 03 00 fc ff 00 08 00 00 01"},
      {"parameter 7", 7, 7, 0, 0, -2, 0, "03 0c 09 03 00 fc ff 00 08 00 00 01"},
      {"option 5", 5, 0, 0, 0, -2, 0, "03 0c 09 03 00 fc ff 00 08 00 00 01"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // -7 is a marker that none of the steps returns, so a failing call that writes c_numsecs is
    // caught.
    c_numsecs = -7;
    EXPECT_EQ(cif_fileparms(s.option, s.parameter, s.value, 3), s.result);
    EXPECT_EQ(c_status, s.status);
    EXPECT_EQ(c_numsecs, s.result == 1 ? s.numsecs : -7);
    // The eight bytes appended are offsets 12 to 19, compared on every step to catch a write
    // beyond the parameters.
    EXPECT_EQ(area(), std::string(s.area) + " 00 00 00 00 00 00 00 00");
  }
  // The new key area is in the head of track 0 and the channel too.
  EXPECT_EQ(FileBytes(path_).hex(5, 2), "03 00");
  // All three places must agree, or this channel would go on using 4 tracks where the file says 3.
  EXPECT_EQ(vurn::vurn_work.fcb[3].hash_tracks, 3);
}

TEST_F(FileParameters, AChangeToAnInvalidAreaRebuildsItAndKeepsTheChange) {
  // 0x1234 is not the complement of the count 4, which makes the area invalid. The stray byte at
  // offset 15 shows whether the area is rebuilt or just patched.
  ASSERT_TRUE(testsupport::poke_le16(path_, 4 * 8192 + 5, 0x1234));
  ASSERT_TRUE(testsupport::poke_byte(path_, 4 * 8192 + 15, 0x77));
  ASSERT_EQ(cif_fileparms(6, 2, 3, 3), 1) << status_text();
  // The complement is fb ff again, the stray byte is zero and the requested increment 3 is in byte
  // 8: the rebuild must come before the change, or it would wipe it.
  EXPECT_EQ(area(), "03 0c 09 04 00 fb ff 00 03 00 00 00 00 00 00 00 00 00 00 00");
}

TEST_F(FileParameters, RefusedOnOtherChannelsAndWhileAnotherProcessLocksTheFile) {
  sysvol_.library("PAY", {.number = 5, .index_key = 20});
  ASSERT_EQ(c_doplib(4, "PAY"), 1);
  // A library has a control area too, but with another layout, so its channel is refused.
  EXPECT_EQ(cif_fileparms(7, 0, 0, 4), 0);
  EXPECT_EQ(c_errcode, VE_NOT_PERMITTED);
  // Channel 9 is in range but closed and gives status 63; channel 32 is out of range and gives an
  // error code.
  EXPECT_EQ(cif_fileparms(7, 0, 0, 9), 0);
  EXPECT_EQ(c_status, 63);
  EXPECT_EQ(cif_fileparms(7, 0, 0, 32), 0);
  EXPECT_EQ(c_errcode, VE_FILE_RANGE);

  const std::string before = area();
  Child holder([&](Child::Link& link) {
    const int fd = ::open(path_.c_str(), O_RDWR);
    // A shared lock on 40 bytes of a record in track 2, far from the control area, is enough to
    // block the calls below.
    link.send(vurn::sys_lock_try(fd, vurn::LockKind::kRead, 2 * 8192 + 1000, 40) ? 1 : 0);
    (void)link.receive();
  });
  ASSERT_EQ(holder.receive(), 1);
  EXPECT_EQ(cif_fileparms(6, 2, 5, 3), 0);
  EXPECT_EQ(c_status, 7);
  // Reading is refused as well, although the other process holds just a shared lock, so callers
  // must expect status 7 from option 7 too.
  EXPECT_EQ(cif_fileparms(7, 2, 0, 3), 0);
  EXPECT_EQ(c_status, 7);
  EXPECT_EQ(area(), before);
  holder.send(0);
  EXPECT_EQ(holder.join(), 0);
}

}  // namespace
