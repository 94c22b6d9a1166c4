// Automatic extension: files that run out of room grow at their end when
// KWE_EXTEND is set, within the limits of their control area; the first
// growth is logged and starts the hook.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/element_builder.h"
#include "tests/support/record_fixture.h"
#include "vurn/format/element_format.h"
#include "vurn/names/path_settings.h"
#include "vurn/host/sys_io.h"

namespace {

using testsupport::hex_at;
using testsupport::KeyedFileKind;
using testsupport::KeyedSpec;

// A data area of 512 bytes: two records of 256 fill a track.
KeyedSpec tiny(std::uint16_t tracks) { return {KeyedFileKind::kData, 9, 30, 0, tracks, false}; }

// Lets record writes run a small file out of room. A tiny() file has 30 index sectors of 256
// bytes, 7680 in all, which leaves 8192 - 7680 = 512 bytes of a track for data, so the third
// record of 256 no longer fits.
class Extension : public testsupport::RecordTest {
 protected:
  void SetUp() override {
    RecordTest::SetUp();
    // The log is expected with mode 0660; a mask that takes group bits, such as 022, would make it
    // 0640.
    saved_umask_ = ::umask(007);
  }
  void TearDown() override {
    ::unsetenv("KWE_EXTEND");
    // The settings are read from the environment by this call, so unsetting the variable alone
    // would leave growth switched on for later tests.
    cif_init_paths();
    vurn::sys_fail_nth(0, 0);
    ::umask(saved_umask_);
    RecordTest::TearDown();
  }
  // A null value switches growth off. An empty one still switches it on, without naming a hook.
  static void extension(const char* value) {
    if (value == nullptr)
      ::unsetenv("KWE_EXTEND");
    else
      ::setenv("KWE_EXTEND", value, 1);
    cif_init_paths();
  }
  // The division drops the control area: (2 * 8192 + 20) / 8192 is 2.
  std::uint64_t tracks() const { return std::filesystem::file_size(path_) / 8192; }
  // Control area bytes 7-10 of a file of `whole` tracks.
  void set_limits(std::uint64_t whole, std::uint8_t flags, std::uint8_t increment,
                  std::uint16_t maximum) {
    // `whole` must be the file's present track count, because the control area starts right behind
    // the last track. The check bytes cover the key area's count alone, so these changes leave the
    // area valid.
    ASSERT_TRUE(testsupport::poke_byte(path_, whole * 8192 + 7, flags));
    ASSERT_TRUE(testsupport::poke_byte(path_, whole * 8192 + 8, increment));
    ASSERT_TRUE(testsupport::poke_le16(path_, whole * 8192 + 9, maximum));
  }
  // Writes 256-byte records until one fails or the file grows.
  testsupport::CallResult fill_until_growth() {
    const std::uint64_t before = tracks();
    testsupport::CallResult w;
    for (int i = 0; i < 1000; ++i) {
      // next_key_ runs on over calls and files, so each write brings a new key and takes up room
      // instead of rewriting an old record.
      w = wrkey("K" + std::to_string(next_key_++), std::string(256, 'r'));
      if (w.result != 1 || tracks() != before) break;
    }
    return w;
  }
  std::string log_text() const { return testsupport::read_file(sandbox_.kwe() + "/log/kwe_extend"); }

  int next_key_ = 0;
  mode_t saved_umask_ = 0;
};

TEST_F(Extension, WithoutKweExtendAFullFileStaysFull) {
  extension(nullptr);
  open_keyed(tiny(1));
  const auto w = fill_until_growth();
  EXPECT_EQ(w.result, 0);
  EXPECT_EQ(w.status, 2);
  // K0 and K1 were stored and K2 was refused; the counter had moved on for the refused key too.
  EXPECT_EQ(next_key_, 3) << "two records filled the file";
  EXPECT_EQ(std::filesystem::file_size(path_), 8192u + 20);
  EXPECT_EQ(log_text(), "");
}

TEST_F(Extension, GrowsByTheIncrementWithinTheMaximum) {
  struct Case {
    const char* name;
    std::uint16_t tracks;
    std::uint8_t flags, increment;
    std::uint16_t maximum;
    std::uint64_t grown;   // tracks after the first growth (tracks: none)
    std::uint64_t final_;  // tracks once the file is full for good (0: not tried)
  };
  // With 11 tracks and increment 4 the file would reach 15, but the maximum cuts that to 12. From
  // 2 tracks with increment 2 and maximum 6 it goes to 4, then 6, then stays full. Rows with
  // maximum 0 are not filled to the end, since that value does not hold growth back.
  const Case cases[] = {
      {"increment 0 counts as 1", 1, 0, 0, 0, 2, 0},
      {"increment 9 counts as 1", 1, 0, 9, 0, 2, 0},
      {"increment 3", 1, 0, 3, 0, 4, 0},
      {"maximum cuts the increment", 11, 0, 4, 12, 12, 12},
      {"increment up to the maximum", 2, 0, 2, 6, 4, 6},
      {"switched off", 1, 1, 1, 0, 1, 1},
  };
  extension("");
  int file = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new file for each row, since growth moves the control area and would upset the next row's
    // starting size.
    open_keyed(tiny(c.tracks), "file" + std::to_string(file++));
    set_limits(c.tracks, c.flags, c.increment, c.maximum);
    const auto first = fill_until_growth();
    EXPECT_EQ(tracks(), c.grown);
    char key_area[8];
    std::snprintf(key_area, sizeof key_area, "%02x %02x", c.tracks & 0xFF, c.tracks >> 8);
    // The control area has moved to the new end, but its bytes 3-4 still give the old count: 0b 00
    // for 11 tracks after growth to 12.
    EXPECT_EQ(hex_at(path_, tracks() * 8192 + 3, 2), key_area)
        << "the key area keeps its size";
    if (c.final_ != 0) {
      // Each pass ends at a growth or at the final refusal. With growth switched off the first
      // write that finds no room has already failed, and the loop is not entered.
      testsupport::CallResult last = first;
      while (last.result == 1) last = fill_until_growth();
      EXPECT_EQ(last.status, 2);
      EXPECT_EQ(tracks(), c.final_);
    }
    EXPECT_TRUE(report().sound()) << fault_text(report());
  }
}

TEST_F(Extension, TheFirstGrowthIsLoggedOnceAndStartsTheHookOnce) {
  const std::string out = sandbox_.path("hook.out");
  const std::string hook = sandbox_.path("hook.sh");
  // The script appends, so a second start would show up as a second line.
  ASSERT_TRUE(testsupport::write_file(hook, "#!/bin/sh\necho \"$1|$2|$#\" >> " + out + "\n"));
  ASSERT_EQ(::chmod(hook.c_str(), 0755), 0);
  extension(hook.c_str());
  open_keyed(tiny(1));
  // The hook runs on as an orphan; this process adopts it, so that it can
  // wait for every hook started to have finished.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  ASSERT_EQ(fill_until_growth().result, 1);
  ASSERT_EQ(tracks(), 2u);
  ASSERT_EQ(fill_until_growth().result, 1);
  ASSERT_EQ(tracks(), 3u);
  // waitpid() fails with ECHILD once no child is left, which ends the loop; an interrupted wait is
  // tried again. Without this the output could be read before the hook has written it.
  while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
  }
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 0), 0);

  const std::string log = log_text();
  const std::string prefix = path_ + "  \"";
  ASSERT_EQ(log.compare(0, prefix.size(), prefix), 0) << log;
  // The 24 characters are the ctime text without its newline, and the 4 are the closing quote, two
  // spaces and the newline. A second entry would make the log longer.
  ASSERT_EQ(log.size(), prefix.size() + 24 + 4) << "one line: path, the ctime date, quotes";
  EXPECT_EQ(log.substr(log.size() - 4), "\"  \n");
  const std::string date = log.substr(prefix.size(), 24);
  struct stat st {};
  ASSERT_EQ(::stat((sandbox_.kwe() + "/log/kwe_extend").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);

  EXPECT_EQ(testsupport::read_file(out), path_ + "|" + date + "|2\n")
      << "two arguments, given as they are, once";
}

TEST_F(Extension, TheLogIsNotWrittenThroughALink) {
  const std::string target = sandbox_.path("elsewhere");
  ASSERT_TRUE(testsupport::write_file(target, ""));
  // The link stands where the log belongs and its target exists, so a log opened through the link
  // would leave text in the target.
  ASSERT_EQ(::symlink(target.c_str(), (sandbox_.kwe() + "/log/kwe_extend").c_str()), 0);
  extension("");
  open_keyed(tiny(1));
  ASSERT_EQ(fill_until_growth().result, 1);
  EXPECT_EQ(tracks(), 2u) << "the file grew all the same";
  EXPECT_EQ(testsupport::read_file(target), "");
}

TEST_F(Extension, AFailureOnTheWayLeavesNoTrackWithoutItsHead) {
  extension("");
  open_keyed(tiny(1));
  ASSERT_EQ(wrkey("A", std::string(256, 'a')).result, 1);
  ASSERT_EQ(wrkey("B", std::string(256, 'b')).result, 1);
  const std::string image = testsupport::read_file(path_);
  bool saw_no_space = false;
  for (long n = 1;; ++n) {
    SCOPED_TRACE("failing call " + std::to_string(n));
    ASSERT_LT(n, 200);
    // Every round starts again from the same full file of one track, whatever the failed round
    // before it left.
    ASSERT_TRUE(testsupport::write_file(path_, image));
    vurn::sys_fail_nth(n, ENOSPC);
    const auto w = wrkey("C", std::string(256, 'c'));
    vurn::sys_fail_nth(0, 0);
    const auto report = this->report();
    // A failed write may leave a mark behind, and that fault is accepted; a fault of another kind
    // fails the round.
    for (const std::string& fault : report.faults)
      EXPECT_NE(fault.find("left marked"), std::string::npos) << fault;
    // A remainder of 20 means whole tracks followed by a complete control area, with no partly
    // written track between them.
    EXPECT_EQ(std::filesystem::file_size(path_) % 8192, 20u);
    EXPECT_EQ(rdkey("A").data, std::string(256, 'a'));
    EXPECT_EQ(rdkey("B").data, std::string(256, 'b'));
    if (w.result == 1) {
      EXPECT_TRUE(report.sound());
      EXPECT_EQ(tracks(), 2u);
      EXPECT_EQ(rdkey("C").data, std::string(256, 'c'));
      break;
    }
    if (w.status == 3) {
      saw_no_space = true;
      EXPECT_EQ(tracks(), 1u) << "cut back to its old size";
    }
  }
  // Without this the size check for status 3 could pass simply by never having been reached.
  EXPECT_TRUE(saw_no_space) << "a failed write of the new track reports no space";
}

}  // namespace
