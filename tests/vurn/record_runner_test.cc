// The record, sector and track commands as a program sees them: through the
// vurncall runner, with the answer lines it prints.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/element_builder.h"
#include "tests/support/vurn_fixture.h"
#include "tests/support/vurncall_runner.h"

namespace {

// Adds nothing to its base; the test uses the inherited sandbox_ both to place the file and to run
// the script.
class RecordRunner : public testsupport::TablesTest {};

// The commands share one runner session, so their order matters: a lock taken by one line decides
// how later lines are answered.
TEST_F(RecordRunner, WriteLockRewriteAndDeleteThroughTheRunner) {
  // One key-area track of 63 entries: every key's home is track 0.
  ASSERT_TRUE(testsupport::write_keyed_file(
      testsupport::element_path(sandbox_.data(), 0, "%sysvol", "cust", ".dat"),
      {testsupport::KeyedFileKind::kData, 9, 3, 0, 1, false}));
  // Flag 64 asks for the lock. The second locking read is refused with code 86 while the first
  // lock is held, yet that lock survives, so wrback still works. The write-back then ends it,
  // which is why wrrec gets code 88, while delete succeeds without a lock held beforehand.
  const std::string out = testsupport::run_vurncall_script(sandbox_,
                                                           "opdata 3 0 CUST\n"
                                                           "wrkey 0 3 0 SMITH 5 hello\n"
                                                           "rdkey 64 3 0 SMITH\n"
                                                           "rdkey 64 3 0 SMITH\n"
                                                           "wrback HELLO\n"
                                                           "rdrec 0 3 1\n"
                                                           "wrrec 0 3 1 SMITH 3 bye\n"
                                                           "delete 0 3 1\n"
                                                           "rdkey 0 3 0 SMITH\n"
                                                           "rdsect 0 3 0 0 1\n");
  EXPECT_EQ(out,
            "init: result 1 status 0 errcode 0 io_errcode 0 c_vol=0 c_volslot=0\n"
            "opdata: result 1 status 0 errcode 0 io_errcode 0 c_ftype=0 c_numsecs=3 c_idxln=12 "
            "c_keyln=9 c_numtrks=1 c_numrecs=63\n"
            "wrkey: result 1 status 0 errcode 0 io_errcode 0 c_rec=1\n"
            "rdkey: result 1 status 0 errcode 0 io_errcode 0 c_rec=1 c_strl=5 c_keyln=9 "
            "c_key=\"SMITH\" buf=\"hello\"\n"
            "rdkey: result 0 status -2 errcode 86 io_errcode 0\n"
            "wrback: result 1 status 0 errcode 0 io_errcode 0\n"
            "rdrec: result 1 status 0 errcode 0 io_errcode 0 c_strl=5 c_keyln=9 c_key=\"SMITH\" "
            "buf=\"HELLO\"\n"
            "wrrec: result 0 status -2 errcode 88 io_errcode 0\n"
            "delete: result 1 status 0 errcode 0 io_errcode 0\n"
            "rdkey: result 0 status 0 errcode 0 io_errcode 0\n"
            // Track 0's head: free position 768 + 5, I 3, E 12, key 9 with the
            // gap flag the delete left, hash tracks 1.
            "rdsect: result 1 status 0 errcode 0 io_errcode 0 buf=\"\\x05\\x03\\x03\\x0cI\\x01\"\n"
            "finish: result 1 status 0 errcode 0 io_errcode 0\n");
}

}  // namespace
