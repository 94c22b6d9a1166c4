// SAVE and RESTORE (-253): which areas a snapshot holds, what a restore puts
// back and what it leaves, the ids, and pointers that must follow the
// partition when it has moved.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "interp/core/machine.h"
#include "interp/core/mem_segments.h"
#include "interp/core/saverestore.h"
#include "tests/interp/core/spine_fixture.h"

namespace {

using namespace interp::core;
using spinetest::SpineTest;

constexpr int kZ = 1280;

class SaveRestoreTest : public SpineTest {
 protected:
  struct Answer {
    int result;
    int id;
  };

  // One call with the parameter block: function, id, area list.
  Answer call(int function, int id, std::initializer_list<int> list) {
    std::uint8_t* z = part() + kZ;
    z[0] = static_cast<std::uint8_t>(function);
    z[1] = static_cast<std::uint8_t>(id >> 8);
    z[2] = static_cast<std::uint8_t>(id);
    std::memset(z + 3, 0xEE, 10);
    int i = 3;
    for (int code : list) z[i++] = static_cast<std::uint8_t>(code);
    EXPECT_TRUE(guarded([] { sys_saverestore(); }));
    return {part()[kZ], (part()[kZ + 1] << 8) | part()[kZ + 2]};
  }
  Answer save(std::initializer_list<int> list) { return call(1, 0, list); }

  void TearDown() override {
    save_free_all();
    SpineTest::TearDown();
  }
};

TEST_F(SaveRestoreTest, AreaListsThatSaveAndListsThatAreRefused) {
  struct Case {
    std::initializer_list<int> list;
    int result;
  };
  const Case cases[] = {
      {{0, 77, 77}, 0},                     // the default list; the rest is not read
      {{36, 37, 255}, 0},
      {{12, 35, 255}, 0},                   // register ranges save as area 2
      {{1, 1, 255}, 0},                     // twice: the second copy replaces the first
      {{255}, 1},                           // empty
      {{9, 255}, 1},                        // no such area
      {{2, 38, 255}, 1},
      {{1, 2, 3, 4, 5, 6, 7, 8, 36, 37}, 1}, // no end within the ten bytes
  };
  int next_id = 1;
  for (const Case& c : cases) {
    const Answer a = save(c.list);
    EXPECT_EQ(a.result, c.result) << *c.list.begin();
    EXPECT_EQ(a.id, c.result == 0 ? next_id : 0);  // a failed save uses up no id
    if (c.result == 0) ++next_id;
  }
  EXPECT_EQ(save_count(), 4);
  EXPECT_EQ(call(7, 0, {1, 255}).result, 1);  // no such function
}

TEST_F(SaveRestoreTest, DefaultListComesBackWholeAndTheParameterBlockStays) {
  page().n[0] = 11;
  page().rec = 12;
  page().rem = 13;
  str_to_hibit("KEYVAL", page().key, 20);
  str_to_hibit("ALPHA", page().a, 40);
  for (int i = 0; i < 256; ++i) part()[1024 + i] = static_cast<std::uint8_t>(i);  // R
  for (int i = 16; i < 256; ++i) part()[kZ + i] = static_cast<std::uint8_t>(i ^ 0x5A);
  page().flag[3] = 3;
  const Answer s = save({0});
  ASSERT_EQ(s.result, 0);
  const std::string before(reinterpret_cast<const char*>(part()), 2304);

  page().n[0] = page().rec = page().rem = -1;
  std::memset(page().key, 0, 20);
  std::memset(page().a, 0, 40);
  std::memset(part() + 1024, 0, 256);
  std::memset(part() + kZ + 16, 0, 240);
  page().flag[3] = 0;
  std::memset(part() + kZ + 13, 0x33, 3);  // Z bytes 13..15: not in any copy
  EXPECT_EQ(call(3, s.id, {0}).result, 0);
  std::string after(reinterpret_cast<const char*>(part()), 2304);
  // Z bytes 0..15 are the call's own: no restore writes them.
  for (int i = 13; i < 16; ++i) EXPECT_EQ(part()[kZ + i], 0x33);
  std::memcpy(after.data() + kZ, before.data() + kZ, 16);
  EXPECT_EQ(after, before);
}

TEST_F(SaveRestoreTest, SystemVariablesComeBackButNotTheProgramOrTheUser) {
  page().status = 7;
  page().flag[0] = 1;
  page().flag[9] = 9;
  page().user = 5;
  page().lib = 6;
  page().prog = 8;
  page().seg = 2;
  page().lang = 1;
  g_machine.when[0] = {3, 4, 5, 6, 7, 1};
  const Answer s = save({1, 255});
  ASSERT_EQ(s.result, 0);
  page().status = page().flag[0] = page().flag[9] = 0;
  page().user = 50;
  page().orig = 51;
  page().oper = 52;
  page().lang = 53;
  page().lib = 60;
  page().prog = 80;
  page().seg = 20;
  g_machine.when[0].volume = -1;
  ASSERT_EQ(call(2, s.id, {1, 255}).result, 0);
  EXPECT_EQ(page().status, 7);
  EXPECT_EQ(page().flag[0], 1);
  EXPECT_EQ(page().flag[9], 9);
  EXPECT_EQ(g_machine.when[0].volume, 3);
  EXPECT_EQ(g_machine.when[0].offset, 7);
  for (auto [got, want] : {std::pair{page().user, 50}, {page().orig, 51}, {page().oper, 52},
                           {page().lang, 53}, {page().lib, 60}, {page().prog, 80}, {page().seg, 20}})
    EXPECT_EQ(got, want);
  // Restored and discarded: the id is gone.
  EXPECT_EQ(call(3, s.id, {1, 255}).result, 1);
}

TEST_F(SaveRestoreTest, RegisterRangesRestoreFromTheirRegisterToN25) {
  for (int k = 0; k < 26; ++k) page().n[k] = 100 + k;
  page().rec = 1000;
  nreg_set(26, 2600);
  const Answer s = save({12, 255});
  ASSERT_EQ(s.result, 0);
  for (int k = 0; k < 26; ++k) page().n[k] = -k;
  page().rec = -1;
  nreg_set(26, -26);
  ASSERT_EQ(call(3, s.id, {12, 255}).result, 0);
  EXPECT_EQ(page().n[0], 0);
  EXPECT_EQ(page().n[1], -1);
  for (int k = 2; k < 26; ++k) EXPECT_EQ(page().n[k], 100 + k) << k;
  EXPECT_EQ(page().rec, -1);
  EXPECT_EQ(nreg_get(26), -26);
  // Restore and keep twice; area 2 from the same copy brings REC back too.
  EXPECT_EQ(call(3, s.id, {2, 255}).result, 0);
  EXPECT_EQ(call(3, s.id, {2, 255}).result, 0);
  EXPECT_EQ(page().rec, 1000);
}

TEST_F(SaveRestoreTest, RestoresThatFindNothingAreRefused) {
  const Answer s = save({2, 255});
  ASSERT_EQ(s.result, 0);
  page().n[3] = 99;
  page().flag[0] = 4;
  struct Case {
    int id;
    std::initializer_list<int> list;
  };
  const Case cases[] = {
      {s.id + 5, {2, 255}},    // never handed out
      {s.id, {4, 255}},        // area 4 not in this snapshot
      {s.id, {36, 255}},
      {s.id, {9, 255}},
      {s.id, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},  // no end
  };
  for (const Case& c : cases) EXPECT_EQ(call(3, c.id, c.list).result, 1) << *c.list.begin();
  // A restore that stops at a missing copy keeps what it put back before.
  page().n[3] = 99;
  EXPECT_EQ(call(3, s.id, {2, 36, 255}).result, 1);
  EXPECT_EQ(page().n[3], 0);
  // Id 0 is the newest snapshot.
  page().n[3] = 99;
  EXPECT_EQ(call(2, 0, {2, 255}).result, 0);
  EXPECT_EQ(page().n[3], 0);
  EXPECT_EQ(save_count(), 0);
}

TEST_F(SaveRestoreTest, IdsRunOutAfter65534AndAreNeverHandedOutTwice) {
  for (int i = 1; i <= 65534; ++i) {
    const Answer a = save({36, 255});
    if (a.id != i) FAIL() << "save " << i << " got id " << a.id;
  }
  EXPECT_EQ(save({36, 255}).result, 1);
  EXPECT_EQ(save({36, 255}).result, 1);  // every id is still in use
  page().flag[0] = 42;
  ASSERT_EQ(call(3, 40000, {36, 255}).result, 0);  // ids above 32767 are found
  ASSERT_EQ(call(2, 1, {36, 255}).result, 0);
  const Answer again = save({36, 255});
  EXPECT_EQ(again.result, 0);
  EXPECT_EQ(again.id, 1);
  save_free_all();
  EXPECT_EQ(save({36, 255}).id, 1);
}

TEST_F(SaveRestoreTest, LastSnapshotGoneStartsIdsAgain) {
  EXPECT_EQ(save({36, 255}).id, 1);
  EXPECT_EQ(save({36, 255}).id, 2);
  ASSERT_EQ(call(2, 2, {36, 255}).result, 0);
  EXPECT_EQ(save({36, 255}).id, 3);  // id 1 is still there
  ASSERT_EQ(call(2, 1, {36, 255}).result, 0);
  ASSERT_EQ(call(2, 3, {36, 255}).result, 0);
  EXPECT_EQ(save({36, 255}).id, 1);
}

TEST_F(SaveRestoreTest, BufferPointersFollowThePartitionAfterItMoved) {
  slot_set(0, 1024 + 4);
  slot_set(2, 1024 + 10);
  std::memcpy(part() + 1024, "0123456789ABCDEF", 16);
  const Answer s = save({4, 255});
  ASSERT_EQ(s.result, 0);
  for (int k = 0; k < 3; ++k) ASSERT_GE(mem_segment_alloc(kZ + 100), 0);
  slot_set(0, 1024);
  slot_set(2, 4096);
  std::memset(part() + 1024, 0, 16);
  ASSERT_EQ(call(2, s.id, {4, 255}).result, 0);
  EXPECT_EQ(buf_current(Buffer::kR), part() + 1024 + 10);
  EXPECT_EQ(slot_get(0), 1024 + 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf_current(Buffer::kR)), 6), "ABCDEF");
}

// The same through the routines from an IL program: save area 4, add a
// memory segment (the block grows and SYSTASK's answer overwrites the
// parameter block), restore area 4 and read through R.
TEST_F(SaveRestoreTest, SaveSegmentRestoreFromAProgram) {
  load(R"(
.program 1
        FIELD 4, #0x41424344
        FIELD= 4, R
        FIELD 4, #0x45464748
        FIELD= 4, R
        INIT RP
        6
        LET RP
        INIT ZP
        1
        FIELD= 1, Z
        0
        FIELD= 2, Z
        4
        FIELD= 1, Z
        FIELD 2, #-1
        FIELD= 1, Z
        FIELD 2, #-253
        GOSUB
        INIT ZP
        FIELD 1, Z
        N3=
        FIELD 2, Z
        N4=
        3
        LET F
        0
        LET STATUS
        FIELD 2, #-115
        GOSUB
        INIT RP
        INIT ZP
        2
        FIELD= 1, Z
        N4
        FIELD= 2, Z
        4
        FIELD= 1, Z
        FIELD 2, #-1
        FIELD= 1, Z
        FIELD 2, #-253
        GOSUB
        INIT ZP
        FIELD 1, Z
        N5=
        FIELD 2, R
        N6=
        ESC
)",
       2, 5);
  run(2, 5, 1);
  EXPECT_EQ(last_error(), "");
  EXPECT_EQ(page().n[3], 0);  // saved
  EXPECT_EQ(page().n[4], 1);  // as id 1
  EXPECT_EQ(mem_segment_count(), 1);
  EXPECT_EQ(page().n[5], 0);  // restored
  EXPECT_EQ(page().n[6], 0x4748);
  EXPECT_EQ(save_count(), 0);
}

}  // namespace
