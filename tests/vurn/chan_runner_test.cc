// The channel and protection commands as a program sees them: through the
// vurncall runner, with the answer lines it prints.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/element_builder.h"
#include "tests/support/vurn_fixture.h"
#include "tests/support/vurncall_runner.h"

namespace {

class ChannelRunner : public testsupport::TablesTest {};

// Channels 3 and 7 end up on one file, and the protection is taken through one and released
// through the other. It thus belongs to the file and not to the channel that asked for it.
TEST_F(ChannelRunner, OpenProtectAndCloseThroughTheRunner) {
  // Key 9, 3 index sectors and 4 tracks lead to the c_idxln=12 and c_numrecs=63 expected below: 9
  // + 3 = 12 and (3 * 256 - 7) / 12 = 63.
  ASSERT_TRUE(testsupport::write_keyed_file(
      testsupport::element_path(sandbox_.data(), 0, "%sysvol", "cust", ".dat"),
      {testsupport::KeyedFileKind::kData, 9, 3, 0, 4, false}));
  const std::string out = testsupport::run_vurncall_script(sandbox_,
                                                           "opdata 3 0 CUST\n"
                                                           "opdata 4 0 MISSING\n"
                                                           "dupchan 3 7\n"
                                                           "protfile 7\n"
                                                           "anylocks\n"
                                                           "unprot -1 288\n"
                                                           "unprot -1 259\n"
                                                           "anylocks\n"
                                                           "close 3\n"
                                                           "getname 7\n"
                                                           "getname 3\n"
                                                           "cleanup\n");
  // One line answers each command, with init and finish added around the script. A lock reference
  // is 256 plus the channel: protfile 7 gives 263, and 259 names channel 3. 288 would be channel
  // 32, one past the last, hence status -2. anylocks answers 3 although 7 was protected, the lower
  // of the two channels on the file, and -1 once nothing is held.
  EXPECT_EQ(out,
            "init: result 1 status 0 errcode 0 io_errcode 0 c_vol=0 c_volslot=0\n"
            "opdata: result 1 status 0 errcode 0 io_errcode 0 c_ftype=0 c_numsecs=3 c_idxln=12 "
            "c_keyln=9 c_numtrks=4 c_numrecs=63\n"
            "opdata: result 0 status 2 errcode 0 io_errcode 0\n"
            "dupchan: result 1 status 0 errcode 0 io_errcode 0 c_eltype=2 c_vol=0 c_key=\"CUST\"\n"
            "protfile: result 1 status 0 errcode 0 io_errcode 0 c_lockref=263\n"
            "anylocks: result 1 status 0 errcode 0 io_errcode 0 buf=\"3\"\n"
            "unprot: result 0 status -2 errcode 29 io_errcode 0\n"
            "unprot: result 1 status 0 errcode 0 io_errcode 0\n"
            "anylocks: result 1 status 0 errcode 0 io_errcode 0 buf=\"-1\"\n"
            "close: result 1 status 0 errcode 0 io_errcode 0\n"
            "getname: result 1 status 0 errcode 0 io_errcode 0 c_eltype=2 c_vol=0 c_key=\"CUST\"\n"
            "getname: result 0 status 2 errcode 0 io_errcode 0\n"
            "cleanup: result 1 status 0 errcode 0 io_errcode 0\n"
            "finish: result 1 status 0 errcode 0 io_errcode 0\n");
}

}  // namespace
