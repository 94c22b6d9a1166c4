// Element and library commands as a program sees them: through the vurncall
// runner, with the answer lines it prints.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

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

class ElementRunner : public testsupport::SandboxTest {
 protected:
  void SetUp() override {
    fs::create_directories(volume());
    ASSERT_EQ(create_shm_ma(-1), 0);
  }
  void TearDown() override { remove_shm_ma(); }
  std::string volume() const { return sandbox_.data() + "/0.device/%sysvol"; }
};

TEST_F(ElementRunner, CreateInstallRenameAndDeleteThroughTheRunner) {
  const std::string out = run_script(sandbox_,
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
  EXPECT_TRUE(fs::is_empty(volume()));
}

}  // namespace
