// Logon, the shared tables and the device and volume commands as a program
// sees them: through the vurncall runner, one process per logged-on user,
// in the test's own IPC namespace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/ipc_probe.h"
#include "tests/support/sandbox.h"
#include "tests/support/tallyd_standin.h"
#include "tests/support/vurn_fixture.h"
#include "vurn/tables/shm_create.h"
#include "vurn/format/shm_format.h"

namespace {

namespace fs = std::filesystem;
using testsupport::find_ipc;

// One vurncall process, driven a line at a time.
class Runner {
 public:
  // Starts the tool with its standard input and output on two pipes. dup2 copies do not carry
  // close-on-exec, so descriptors 0 to 2 survive the exec while the originals do not.
  explicit Runner(const char* user = "0") {
    int in[2], out[2];
    // Close-on-exec, so no other runner holds this one's pipes open.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      for (int fd : {in[0], in[1], out[0], out[1], null}) ::close(fd);
      const std::string tool = std::string(MOKAL_BINARY_DIR) + "/tools/vurncall/vurncall";
      ::execl(tool.c_str(), "vurncall", "-u", user, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  ~Runner() {
    // A test that stops early on a failed ASSERT never reaches end(), so the child is ended and
    // reaped here.
    if (pid_ > 0 && !ended_) (void)end();
    if (from_ != nullptr) std::fclose(from_);
  }
  // A copy would close the same streams and wait for the same process a second time.
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // The next answer line, without its newline ("" at the end).
  std::string line() {
    char buf[4096];
    // Blocks until the child writes a line or closes its output, so a call without an expected
    // answer would hang unless the child ends.
    if (std::fgets(buf, sizeof buf, from_) == nullptr) return "";
    std::string s = buf;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  // Sends one script line and returns its answer.
  std::string call(const std::string& script_line) {
    std::fprintf(to_, "%s\n", script_line.c_str());
    // The stream to a pipe is buffered. Without the flush the line would stay in this process and
    // line() would wait for an answer that cannot come.
    std::fflush(to_);
    return line();
  }
  // Ends the script; the runner logs off. Its exit status.
  int end() {
    // Closing the pipe is what the child sees as the end of its script. It must come before
    // waitpid, or both processes would wait for each other.
    if (to_ != nullptr) std::fclose(to_);
    to_ = nullptr;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    ended_ = true;
    // A child killed by a signal gives -1, which no normal exit status can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
  // Set once the child is reaped, so the destructor does not wait for it again.
  bool ended_ = false;
};

constexpr char kOk[] = "result 1 status 0 errcode 0 io_errcode 0";

class RunnerTest : public testsupport::SandboxTest {
 protected:
  // This directory is the host side of /SYSVOL; without it a logon ends with errcode 51.
  void SetUp() override { fs::create_directories(sandbox_.data() + "/0.device/%sysvol"); }
  void TearDown() override {
    // Clears tables left by a test that stopped before its own cleanup. Size 0 with no create flag
    // only looks up an existing segment, so nothing is made here.
    for (key_t key : {kVolTableKey, kTfaTableKey}) {
      const int id = ::shmget(key, 0, 0);
      if (id >= 0) ::shmctl(id, IPC_RMID, nullptr);
    }
  }
  std::string dev1() const { return sandbox_.data() + "/1.device"; }
};

TEST_F(RunnerTest, LogonFailuresEndTheRunnerWithTheirError) {
  struct Case {
    const char* name;
    // Breaks one condition of a sandbox that would otherwise allow a logon.
    void (*spoil)(const testsupport::Sandbox&);
    bool tables;  // the tables exist before the logon
    const char* answer;
  };
  const Case cases[] = {
      {"HOME unset", [](const testsupport::Sandbox&) { ::unsetenv("HOME"); }, true,
       "init: result 0 status -2 errcode 50"},
      {"no /SYSVOL",
       [](const testsupport::Sandbox& s) { fs::remove_all(s.data() + "/0.device/%sysvol"); }, true,
       "init: result 0 status -2 errcode 51"},
      {"no lock file directory", [](const testsupport::Sandbox& s) { fs::remove_all(s.kwe() + "/tmp"); },
       true, "init: result 0 status -2 errcode 54"},
      {"server makes no tables", [](const testsupport::Sandbox&) {}, false,
       "init: result 0 status -2 errcode 52"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own tree, so the damage done by one does not reach the next.
    testsupport::Sandbox fresh;
    fs::create_directories(fresh.data() + "/0.device/%sysvol");
    testsupport::TallydOnPath idle(fresh, testsupport::TallydStandin::kIdle);
    if (c.tables) {
      ASSERT_EQ(create_shm_ma(-1), 0);
    }
    // Must run before the Runner starts, since the child inherits its environment, HOME included,
    // at that moment.
    c.spoil(fresh);
    Runner runner;
    // rfind with position 0 compares only the start of the line, so whatever follows the errcode
    // is left open.
    EXPECT_EQ(runner.line().rfind(c.answer, 0), 0u);
    EXPECT_EQ(runner.end(), 3);
    // The last case needs the tables to be absent, so they cannot be left over from the one
    // before.
    remove_shm_ma();
  }
}

TEST_F(RunnerTest, TheFirstLogonStartsTheServerAndOthersShareItsTables) {
  testsupport::TallydOnPath server(sandbox_, testsupport::TallydStandin::kCreate);
  fs::create_directories(dev1() + "/vola");
  Runner first;
  EXPECT_EQ(first.line(), std::string("init: ") + kOk + " c_vol=0 c_volslot=0");
  auto vol = find_ipc("shm", kVolTableKey);
  auto tfa = find_ipc("shm", kTfaTableKey);
  ASSERT_TRUE(vol && tfa);
  // An 8-byte header and 128 entries of 20 bytes, 2568 in all.
  EXPECT_EQ(vol->size, 8u + 20u * 128u);
  EXPECT_EQ(tfa->size, 2564u);

  Runner second;
  EXPECT_EQ(second.line(), std::string("init: ") + kOk + " c_vol=0 c_volslot=0");
  EXPECT_EQ(first.call("opvol 1 VOLA"), std::string("opvol: ") + kOk + " c_vol=1 c_volslot=1");
  EXPECT_EQ(second.call("opvol 1 VOLA"), std::string("opvol: ") + kOk + " c_vol=1 c_volslot=1");
  // Opening the volume again in the same process reuses its number and does not raise the shared
  // count, which is why the count below is 2 and not 3.
  EXPECT_EQ(second.call("opvol 1 VOLA"), std::string("opvol: ") + kOk + " c_vol=1 c_volslot=1");
  testsupport::TableView<vol_table> table(kVolTableKey);
  EXPECT_EQ(table->entries()[0].opncnt, 2);  // /SYSVOL
  EXPECT_EQ(table->entries()[1].opncnt, 2);  // VOLA, once per process
  EXPECT_EQ(first.call("systvol 1"),
            std::string("systvol: ") + kOk + " c_vol=1 c_volslot=1 c_key=\"VOLA\"");
  EXPECT_EQ(first.end(), 0);
  // The first runner's logoff gave back its one use of VOLA, and the second still holds the other.
  EXPECT_EQ(table->entries()[1].opncnt, 1);
  EXPECT_EQ(second.end(), 0);
  // Both entries are free; the mark came down only for the top one, which
  // went last.
  EXPECT_EQ(table->entries()[0].vtname[0], '\0');
  EXPECT_EQ(table->entries()[1].vtname[0], '\0');
  EXPECT_EQ(table->hivol, 1);
}

TEST_F(RunnerTest, VolumeCommandsReportWhatTheyDid) {
  ASSERT_EQ(create_shm_ma(-1), 0);
  fs::create_directories(dev1());
  Runner r;
  r.line();
  EXPECT_EQ(r.call("mkvol 1 2 NEW"), "mkvol: result 0 status -2 errcode 40 io_errcode 0");
  EXPECT_FALSE(fs::exists(dev1() + "/new"));
  EXPECT_EQ(r.call("mkvol 1 1 MP"), std::string("mkvol: ") + kOk);
  // MP holds nothing but its marker, so a plain open reports 2. Device 129 is device 1 with 128
  // added, the mount-aware form, and reports 9 instead.
  EXPECT_EQ(r.call("opvol 1 MP"), "opvol: result 0 status 2 errcode 0 io_errcode 0");
  EXPECT_EQ(r.call("opvol 129 MP"), "opvol: result 0 status 9 errcode 0 io_errcode 0");
  EXPECT_EQ(r.call("mkvol 1 0 TEXTS"), std::string("mkvol: ") + kOk);
  // The area's host directory is made by hand, because opentfa creates the index inside an area
  // but needs the area to exist.
  fs::create_directories(dev1() + "/texts/letters.tfa");
  // 255 searches all devices and finds TEXTS on device 1.
  EXPECT_EQ(r.call("opvol 255 TEXTS"), std::string("opvol: ") + kOk + " c_vol=1 c_volslot=1");
  EXPECT_EQ(r.call("opentfa 1 LETTERS"), std::string("opentfa: ") + kOk + " c_tfa=0");
  EXPECT_EQ(fs::file_size(dev1() + "/texts/letters.tfa/.tfa.dir"), 54u);
  EXPECT_EQ(r.call("systfa 0"), std::string("systfa: ") + kOk + " c_vol=1 c_volslot=1 c_key=\"LETTERS\"");
  EXPECT_EQ(r.call("delvolbyname 1 MP"), std::string("delvolbyname: ") + kOk);
  // MP was not empty on the host, as it held the marker, yet delvolbyname removed both.
  EXPECT_FALSE(fs::exists(dev1() + "/mp"));
  EXPECT_EQ(r.end(), 0);
  remove_shm_ma();
}

TEST_F(RunnerTest, TheVolumeBeyondTheTableIsRefused) {
  ASSERT_EQ(create_shm_ma(-1), 0);
  // All 128 directories exist, so the refusal of the last one comes from the full table and not
  // from a missing volume.
  for (int i = 1; i <= 128; ++i) fs::create_directories(dev1() + "/v" + std::to_string(i));
  Runner r;
  r.line();
  // /SYSVOL has entry 0 since the logon, which leaves 127 of the 128 entries: V1 to V127 take
  // numbers 1 to 127.
  for (int i = 1; i < 128; ++i)
    ASSERT_EQ(r.call("opvol 1 V" + std::to_string(i)),
              std::string("opvol: ") + kOk + " c_vol=" + std::to_string(i) +
                  " c_volslot=" + std::to_string(i));
  EXPECT_EQ(r.call("opvol 1 V128"), "opvol: result 0 status 1 errcode 0 io_errcode 0");
  EXPECT_EQ(r.end(), 0);
  remove_shm_ma();
}

}  // namespace
