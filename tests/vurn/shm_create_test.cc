/*
 * Checks that the shared memory tables are made with the right keys, sizes, mode and first bytes,
 * and that removal takes away only what this process created. The tests call create_shm_ma, look
 * at the System V segments through find_ipc and as raw bytes, and then call remove_shm_ma. The
 * segments outlive the code that made them, so a test that left one behind would change what the
 * next one finds.
 */
#include "vurn/tables/shm_create.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/support/ipc_probe.h"
#include "vurn/l_vurnif.h"

namespace {

using testsupport::find_ipc;
using testsupport::shm_bytes;

// Puts the lowest byte first: c8 00 00 00 gives 200. The top byte is made unsigned before the
// shift, so a value of 0x80 or more does not overflow int.
std::int32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                   static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Every 20-byte entry from `first` on: ten name bytes and a device or volume
// word of 0, the protector -1 and the count 0.
void expect_empty_entries(const std::vector<std::uint8_t>& b, std::size_t first, int count) {
  static const std::uint8_t kEmpty[20] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0};
  // With first 8, entry 1 starts at byte 28. A mismatch ends this function but not the test that
  // called it.
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(std::memcmp(&b[first + 20 * static_cast<std::size_t>(i)], kEmpty, 20), 0)
        << "entry " << i;
  }
}

TEST(ShmCreate, VolumeTableEntriesAreClampedTo128Through65535) {
  struct Case {
    int asked;
    int made;
  };
  const Case cases[] = {{-1, 128},      {0, 128},       {50, 128},      {127, 128},
                        {128, 128},     {129, 129},     {65535, 65535}, {65536, 65535},
                        {1000000, 65535}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    ASSERT_EQ(create_shm_ma(c.asked), 0);
    auto vol = find_ipc("shm", kVolTableKey);
    ASSERT_TRUE(vol.has_value());
    // Eight bytes of header and 20 for each entry: asking for 50 makes 128 entries, 2568 bytes.
    EXPECT_EQ(vol->size, 8u + 20u * static_cast<unsigned>(c.made));
    EXPECT_EQ(le32(shm_bytes(kVolTableKey), 0), c.made);
    // Without this the next, larger table would meet a segment too small for it.
    remove_shm_ma();
  }
}

TEST(ShmCreate, TablesHaveTheirKeysSizesModeAndInitialBytes) {
  ASSERT_EQ(create_shm_ma(200), 0);

  // The keys stand here as plain numbers, so a changed constant makes the look-up fail.
  auto vol = find_ipc("shm", 0x00766f6c);
  ASSERT_TRUE(vol.has_value());
  EXPECT_EQ(vol->size, 8u + 20u * 200u);
  EXPECT_EQ(vol->mode, 0660u);
  std::vector<std::uint8_t> vb = shm_bytes(0x00766f6c);
  EXPECT_EQ(le32(vb, 0), 200);  // numvols
  EXPECT_EQ(le32(vb, 4), 0);    // hivol
  expect_empty_entries(vb, 8, 200);

  auto tfa = find_ipc("shm", 0x00544641);
  ASSERT_TRUE(tfa.has_value());
  // Four bytes for tfhi and 128 entries of 20 bytes.
  EXPECT_EQ(tfa->size, 2564u);
  EXPECT_EQ(tfa->mode, 0660u);
  std::vector<std::uint8_t> tb = shm_bytes(0x00544641);
  EXPECT_EQ(le32(tb, 0), 0);  // tfhi
  expect_empty_entries(tb, 4, 128);

  remove_shm_ma();
  EXPECT_FALSE(find_ipc("shm", kVolTableKey).has_value());
  EXPECT_FALSE(find_ipc("shm", kTfaTableKey).has_value());
}

TEST(ShmCreate, StaleTableIsFoundAndReinitialised) {
  // A server that died left a used table behind; the next one starts it afresh.
  int id = ::shmget(kVolTableKey, vol_table_size(128), IPC_CREAT | 0660);
  ASSERT_NE(id, -1);
  void* addr = ::shmat(id, nullptr, 0);
  // Any byte the start-up fails to set again stays 0x41 and shows in the checks below.
  std::memset(addr, 0x41, vol_table_size(128));
  ::shmdt(addr);

  ASSERT_EQ(create_shm_ma(128), 0);
  std::vector<std::uint8_t> vb = shm_bytes(kVolTableKey);
  EXPECT_EQ(le32(vb, 0), 128);
  EXPECT_EQ(le32(vb, 4), 0);
  expect_empty_entries(vb, 8, 128);
  remove_shm_ma();
}

TEST(ShmCreate, SegmentTooSmallForTheTableGivesTheGetError) {
  struct Case {
    key_t key;
    int error;
  };
  for (const Case c : {Case{kVolTableKey, VE_SHM_VOL_GET}, Case{kTfaTableKey, VE_SHM_TFA_GET}}) {
    SCOPED_TRACE(c.error);
    // shmget refuses a size larger than that of an existing segment, so 16 bytes make the chosen
    // step fail.
    int id = ::shmget(c.key, 16, IPC_CREAT | 0660);
    ASSERT_NE(id, -1);
    EXPECT_EQ(create_shm_ma(128), c.error);
    // Leaves the small segment, which create_shm_ma did not make; the test has to delete it
    // itself.
    remove_shm_ma();
    ::shmctl(id, IPC_RMID, nullptr);
  }
  // The failed TFA step still removed the volume table it had made.
  EXPECT_FALSE(find_ipc("shm", kVolTableKey).has_value());
}

TEST(ShmCreate, RemoveLeavesTablesThisProcessDidNotCreate) {
  int id = ::shmget(kTfaTableKey, sizeof(tfa_table), IPC_CREAT | 0660);
  ASSERT_NE(id, -1);
  remove_shm_ma();
  EXPECT_TRUE(find_ipc("shm", kTfaTableKey).has_value());
  ::shmctl(id, IPC_RMID, nullptr);
}

}  // namespace
