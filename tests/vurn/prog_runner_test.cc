// Storing, loading, compacting and resizing programs as a program sees it:
// through the vurncall runner, with the answer lines it prints.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/object_file.h"
#include "tests/support/sandbox.h"
#include "vurn/shm_create.h"

namespace {

namespace fs = std::filesystem;

std::string run_script(const testsupport::Sandbox& sandbox, const std::string& script) {
  const std::string script_path = sandbox.path("script");
  EXPECT_TRUE(testsupport::write_file(script_path, script));
  const std::string command = std::string(MOKAL_BINARY_DIR) + "/tests/support/vurncall < " +
                              script_path + " 2>/dev/null";
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, got);
  EXPECT_EQ(::pclose(pipe), 0);
  return out;
}

class ProgramRunner : public testsupport::SandboxTest {
 protected:
  void SetUp() override {
    fs::create_directories(sandbox_.data() + "/0.device/%sysvol");
    ASSERT_EQ(create_shm_ma(-1), 0);
  }
  void TearDown() override { remove_shm_ma(); }
};

TEST_F(ProgramRunner, StoreLoadCompactAndResizeThroughTheRunner) {
  const std::string big = sandbox_.path("big.j");
  const std::string small = sandbox_.path("small.j");
  ASSERT_TRUE(testsupport::write_object_file(big, {.sectors = 3}, testsupport::object_sectors('b', 3)));
  ASSERT_TRUE(testsupport::write_object_file(small, {.sectors = 1}, testsupport::object_sectors('s', 1)));
  // A library of two tracks with an index of 8-character names; program 7
  // is stored and then replaced by a shorter one, which leaves a gap that
  // compaction closes.
  const std::string out = run_script(sandbox_,
                                     "createl 1 0 0 PAY 4 2 0x080005\n"
                                     "doplib 3 0 PAY\n"
                                     "protfile 3\n"
                                     "keepobj 3 7 0 3 0 0 HELLO " + big + "\n"
                                     "keepobj 3 9 0 1 0 0 BYE " + small + "\n"
                                     "ldilseg 0 5 7 0\n"
                                     "valprog 0 5 9\n"
                                     "keepobj 3 7 0 1 0 0 HELLO " + small + "\n"
                                     "libcomp 3 -1\n"
                                     "ldilseg 0 5 9 0\n"
                                     "libresize 3 1\n"
                                     "libresize 3 3\n"
                                     "ldilseg 0 5 7 1\n");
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
  EXPECT_EQ(fs::file_size(sandbox_.data() + "/0.device/%sysvol/pay.lib"), 3u * 8192 + 20);
}

}  // namespace
