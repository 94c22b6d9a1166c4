// The record, sector and track commands as a program sees them: through the
// vurncall runner, with the answer lines it prints.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/element_builder.h"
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

class RecordRunner : public testsupport::SandboxTest {
 protected:
  void SetUp() override {
    fs::create_directories(sandbox_.data() + "/0.device/%sysvol");
    ASSERT_EQ(create_shm_ma(-1), 0);
  }
  void TearDown() override { remove_shm_ma(); }
};

TEST_F(RecordRunner, WriteLockRewriteAndDeleteThroughTheRunner) {
  // One key-area track of 63 entries: every key's home is track 0.
  ASSERT_TRUE(testsupport::write_keyed_file(
      testsupport::element_path(sandbox_.data(), 0, "%sysvol", "cust", ".dat"),
      {testsupport::KeyedFileKind::kData, 9, 3, 0, 1, false}));
  const std::string out = run_script(sandbox_,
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
