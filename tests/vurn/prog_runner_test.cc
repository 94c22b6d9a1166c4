// Storing, loading, compacting and resizing programs as a program sees it:
// through the vurncall runner, with the answer lines it prints.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/object_file.h"
#include "tests/support/vurn_fixture.h"
#include "tests/support/vurncall_runner.h"

namespace {

namespace fs = std::filesystem;

class ProgramRunner : public testsupport::TablesTest {};

// One script does all the work because its steps depend on each other: the library opened on
// channel 3 stays open from doplib to the end, and each load sees what the commands before it
// left. Changing or moving one command can change the answers of those after it.
TEST_F(ProgramRunner, StoreLoadCompactAndResizeThroughTheRunner) {
  const std::string big = sandbox_.path("big.j");
  const std::string small = sandbox_.path("small.j");
  // The two objects are filled with different letters, so the start of a loaded buffer tells which
  // one was stored: "objb000" comes from the big file and "objs000" from the small one.
  ASSERT_TRUE(testsupport::write_object_file(big, {.sectors = 3}, testsupport::object_sectors('b', 3)));
  ASSERT_TRUE(testsupport::write_object_file(small, {.sectors = 1}, testsupport::object_sectors('s', 1)));
  // A library of two tracks with an index of 8-character names; program 7
  // is stored and then replaced by a shorter one, which leaves a gap that
  // compaction closes.
  const std::string out = testsupport::run_vurncall_script(sandbox_,
                                                           "createl 1 0 0 PAY 4 2 0x080005\n"
                                                           "doplib 3 0 PAY\n"
                                                           "protfile 3\n"
                                                           "keepobj 3 7 0 3 0 0 HELLO " +
                                                               big +
                                                               "\n"
                                                               "keepobj 3 9 0 1 0 0 BYE " +
                                                               small +
                                                               "\n"
                                                               "ldilseg 0 5 7 0\n"
                                                               "valprog 0 5 9\n"
                                                               "keepobj 3 7 0 1 0 0 HELLO " +
                                                               small +
                                                               "\n"
                                                               "libcomp 3 -1\n"
                                                               "ldilseg 0 5 9 0\n"
                                                               "libresize 3 1\n"
                                                               "libresize 3 3\n"
                                                               "ldilseg 0 5 7 1\n");
  // The runner adds an init line before and a finish line after the answers, which otherwise
  // follow the script one for one. The 5 in c_key is the library number that the load commands
  // use, and c_lockref 259 is 256 plus channel 3. Program 9 must still load after compaction.
  // Shrinking to one track is refused with status 4 and leaves the library usable, so the growth
  // to three tracks succeeds. The last load asks for segment 1 of program 7, now one sector long,
  // and fails.
  EXPECT_EQ(out,
            "init: result 1 status 0 errcode 0 io_errcode 0 c_vol=0 c_volslot=0\n"
            "createl: result 1 status 0 errcode 0 io_errcode 0 c_key=\".5.LIB\"\n"
            "doplib: result 1 status 0 errcode 0 io_errcode 0\n"
            "protfile: result 1 status 0 errcode 0 io_errcode 0 c_lockref=259\n"
            "keepobj: result 1 status 0 errcode 0 io_errcode 0\n"
            "keepobj: result 1 status 0 errcode 0 io_errcode 0\n"
            "ldilseg: result 1 status 0 errcode 0 io_errcode 0 c_eltype=0 buf=\"objb000\"\n"
            "valprog: result 1 status 0 errcode 0 io_errcode 0 c_eltype=0 c_numsecs=1 buf=\"objs000\"\n"
            "keepobj: result 1 status 0 errcode 0 io_errcode 0\n"
            "libcomp: result 1 status 0 errcode 0 io_errcode 0 c_numsecs=2\n"
            "ldilseg: result 1 status 0 errcode 0 io_errcode 0 c_eltype=0 buf=\"objs000\"\n"
            "libresize: result 0 status 4 errcode 0 io_errcode 0\n"
            "libresize: result 1 status 0 errcode 0 io_errcode 0\n"
            "ldilseg: result 0 status -2 errcode 113 io_errcode 0\n"
            "finish: result 1 status 0 errcode 0 io_errcode 0\n");
  // The size follows the resize that succeeded: three tracks of 8192 bytes and 20 bytes after
  // them, 24596 in all. The path is the host form of the names, with the slash as a percent sign
  // and capitals as small letters.
  EXPECT_EQ(fs::file_size(sandbox_.data() + "/0.device/%sysvol/pay.lib"), 3u * 8192 + 20);
}

}  // namespace
