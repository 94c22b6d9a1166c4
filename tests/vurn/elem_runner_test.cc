// Element and library commands as a program sees them: through the vurncall
// runner, with the answer lines it prints.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/vurn_fixture.h"
#include "tests/support/vurncall_runner.h"

namespace {

namespace fs = std::filesystem;

// Adds the path needed to look behind the runner's text: a test runs a script in the base
// fixture's sandbox and can then inspect what the commands left on disk.
class ElementRunner : public testsupport::TablesTest {
 protected:
  std::string volume() const { return device_dir(0) + "/%sysvol"; }
};

// The commands build on each other: the script makes a library and a data file, uses both and then
// removes them, so moving a line changes the answers after it. A refused command does not end the
// script; the answers of the later ones still follow.
TEST_F(ElementRunner, CreateInstallRenameAndDeleteThroughTheRunner) {
  const std::string out = testsupport::run_vurncall_script(sandbox_,
                                                           "createl 1 0 0 PAY 4 2 0x140005\n"
                                                           "createl 1 0 0 CUST 2 4 0x030c09\n"
                                                           "createl 0 0 0 CUST 2 4 0x030c09\n"
                                                           "doplib 3 0 PAY\n"
                                                           "getlibno 0 PAY\n"
                                                           "instlib 1 3\n"
                                                           "protfile 3\n"
                                                           "instlib 1 3\n"
                                                           "instlib 0 3\n"
                                                           "renamel 3 WAGES\n"
                                                           "getlibname 0 5\n"
                                                           "opdata 4 0 CUST\n"
                                                           "fileparms 6 2 5 4\n"
                                                           "fileparms 7 2 0 4\n"
                                                           "deletel 0 - 99\n");
  // The whole output is compared, so the 15 commands need 17 lines, with init and finish around
  // them. instlib 1 3 fails before protfile 3 and succeeds after it. Library 5 is found as WAGES
  // after the rename, so its number outlives its name. The 63 records of opdata follow from the
  // 0x030c09 given to createl: 3 sectors less a 7-byte head hold (768 - 7) / 12 entries.
  EXPECT_EQ(out,
            "init: result 1 status 0 errcode 0 io_errcode 0 c_vol=0 c_volslot=0\n"
            "createl: result 1 status 0 errcode 0 io_errcode 0 c_key=\".5.LIB\"\n"
            "createl: result 1 status 0 errcode 0 io_errcode 0 c_key=\"CUST.DAT\"\n"
            "createl: result 0 status 1 errcode 0 io_errcode 0\n"
            "doplib: result 1 status 0 errcode 0 io_errcode 0\n"
            "getlibno: result 1 status 0 errcode 0 io_errcode 0 c_lib=5\n"
            "instlib: result 0 status 1 errcode 0 io_errcode 0\n"
            "protfile: result 1 status 0 errcode 0 io_errcode 0 c_lockref=259\n"
            "instlib: result 1 status 0 errcode 0 io_errcode 0 c_eltype=0\n"
            "instlib: result 1 status 0 errcode 0 io_errcode 0 c_eltype=1\n"
            "renamel: result 1 status 0 errcode 0 io_errcode 0\n"
            "getlibname: result 1 status 0 errcode 0 io_errcode 0 c_key=\"WAGES\"\n"
            "opdata: result 1 status 0 errcode 0 io_errcode 0 c_ftype=0 c_numsecs=3 c_idxln=12 "
            "c_keyln=9 c_numtrks=4 c_numrecs=63\n"
            "fileparms: result 1 status 0 errcode 0 io_errcode 0 c_numsecs=0\n"
            "fileparms: result 1 status 0 errcode 0 io_errcode 0 c_numsecs=5\n"
            "deletel: result 1 status 0 errcode 0 io_errcode 0\n"
            "finish: result 1 status 0 errcode 0 io_errcode 0\n");
  // is_empty throws for a missing path, so the directory itself must still exist while nothing of
  // either element remains in it.
  EXPECT_TRUE(fs::is_empty(volume()));
}

}  // namespace
