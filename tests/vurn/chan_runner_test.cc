// The channel and protection commands as a program sees them: through the
// vurncall runner, with the answer lines it prints.
#include <gtest/gtest.h>
#include <sys/wait.h>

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

class ChannelRunner : public testsupport::SandboxTest {
 protected:
  void SetUp() override {
    fs::create_directories(sandbox_.data() + "/0.device/%sysvol");
    ASSERT_EQ(create_shm_ma(-1), 0);
  }
  void TearDown() override { remove_shm_ma(); }
};

TEST_F(ChannelRunner, OpenProtectAndCloseThroughTheRunner) {
  ASSERT_TRUE(testsupport::write_keyed_file(
      testsupport::element_path(sandbox_.data(), 0, "%sysvol", "cust", ".dat"),
      {testsupport::KeyedFileKind::kData, 9, 3, 0, 4, false}));
  const std::string out = run_script(sandbox_,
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
