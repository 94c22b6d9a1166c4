// SYSTASK 9, the device channel: the function codes with no device, a disk
// work file copying element files track for track, and a tape driven
// through the stand-in kwe_tape script.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/interp/devices/printer_fixture.h"
#include "tests/support/lock_probe.h"
#include "vurn/client/cif_stubs.h"

namespace {

using interp::core::page;
using interp::devices::devc_error_flag;
using testsupport::read_file;

constexpr int kTracks = 3;

class DeviceControlTest : public devicetest::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    ASSERT_TRUE(testsupport::write_file(sandbox_.kwe() + "/config/dev_config",
                                        "# device kind b path\n"
                                        "3 3 0 " + sandbox_.path("work") + "\n"
                                        "4 1 0 " + tape() + "\n"
                                        "5 2 0 " + tape() + "\n"
                                        "6 4 0 " + sandbox_.path("other") + "\n"));
    ASSERT_TRUE(testsupport::write_file(tape(), ""));
    testsupport::KeyedSpec spec;
    spec.key_length = 8;
    spec.index_sectors = 1;
    spec.tracks = kTracks;
    a_ = sysvol_.data_file("A", spec);
    b_ = sysvol_.data_file("B", spec);
    // A record in A only, so that a copy shows.
    ASSERT_EQ(body(testsupport::open_data("A", 3) + testsupport::open_data("B", 4) +
                   "        STR= KEY \"K1\"\n        REC=0\n        STR= W \"copied\"\n        3\n"
                   "        WRITE KEY bad\n        ESC\nbad:    TRAP\n"),
              "");
  }

  // A tape path with a blank and a ';': one argument of the script.
  std::string tape() const { return sandbox_.path("tape dir;x"); }
  std::string work() const { return sandbox_.path("work") + "." + std::to_string(::getpid()); }
  std::string tape_log() const { return read_file(sandbox_.kwe() + "/tmp/kwe_tape.log"); }
  void tape_status(int status) {
    ASSERT_TRUE(testsupport::write_file(sandbox_.kwe() + "/tmp/kwe_tape.status", std::to_string(status) + "\n"));
  }

  std::string body(const std::string& text) {
    const std::size_t before = log().size();
    run(text);
    return log().size() == before ? "" : last_error();
  }

  // SYSTASK 9 with STATUS code, VOL device, N0 and N1: the result.
  int control(int code, int device = 0, long long n0 = 0, long long n1 = 0) {
    page().status = static_cast<std::uint8_t>(code);
    page().vol = static_cast<std::uint8_t>(device);
    page().n[0] = n0;
    page().n[1] = n1;
    interp::devices::devc_control();
    return page().status;
  }

  std::string a_, b_;
};

// Without a device every code but open gives 12; codes outside 8-22 give
// 255; an unknown device 6, an unknown kind 7, a second open 100.
TEST_F(DeviceControlTest, CodesWithoutADeviceAndRefusedOpens) {
  for (int code = 8; code <= 22; ++code) {
    if (code != 16) {
      EXPECT_EQ(control(code, 3, 1, 3), 12) << code;
    }
  }
  for (int code : {0, 7, 23, 100, 255}) EXPECT_EQ(control(code, 3), 255) << code;
  EXPECT_EQ(control(16, 9), 6);
  EXPECT_EQ(control(16, 6), 7);
  EXPECT_EQ(control(16, 3, 1), 0);
  EXPECT_EQ(control(16, 4, 1), 100);
  EXPECT_EQ(control(17), 0);
  EXPECT_EQ(tape_log(), "");
}

// A disk work file: opened new and private, copies file A onto it and back
// into B track for track, B's control area untouched; positioning does
// nothing; close removes it. A stale file of the same name is replaced.
TEST_F(DeviceControlTest, AWorkFileCopiesTracksBetweenElements) {
  ASSERT_TRUE(testsupport::write_file(work(), "left by a dead process"));
  const std::string a_before = read_file(a_);
  const std::string b_before = read_file(b_);
  ASSERT_NE(a_before.substr(0, kTracks * 8192), b_before.substr(0, kTracks * 8192));

  ASSERT_EQ(control(16, 3, 0), 0);
  struct stat st {};
  ASSERT_EQ(::stat(work().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(control(21, 0, kTracks, 3), 0);
  EXPECT_EQ(read_file(work()), a_before.substr(0, kTracks * 8192));
  EXPECT_EQ(control(11, 0, 3), 0);  // no tape: nothing runs
  EXPECT_EQ(control(8), 0);
  EXPECT_EQ(control(20, 0, kTracks - 1, 4), 0);
  const std::string b_after = read_file(b_);
  EXPECT_EQ(b_after.substr(0, (kTracks - 1) * 8192), a_before.substr(0, (kTracks - 1) * 8192));
  EXPECT_EQ(b_after.substr((kTracks - 1) * 8192), b_before.substr((kTracks - 1) * 8192));
  EXPECT_FALSE(devc_error_flag());
  // The record copied into B reads back through the library.
  EXPECT_EQ(body("        STR= KEY \"K1\"\n        REC=0\n        4\n        READ KEY bad\n        ESC\nbad:    TRAP\n"), "");
  EXPECT_EQ(control(17), 0);
  EXPECT_EQ(::access(work().c_str(), F_OK), -1);
  EXPECT_EQ(tape_log(), "");
}

// Copy 20 writes B only when it may: not beyond B's tracks (19), not while
// another process holds a record lock in B (16); B stays as it was.
TEST_F(DeviceControlTest, CopyIntoAFileThatCannotTakeItLeavesItAlone) {
  ASSERT_EQ(control(16, 3, 1), 0);
  ASSERT_EQ(control(21, 0, kTracks, 3), 0);
  ASSERT_EQ(control(8), 0);
  const std::string b_before = read_file(b_);
  EXPECT_EQ(control(20, 0, kTracks + 1, 4), 19);
  EXPECT_EQ(control(20, 0, 1, 17), 20);  // no file open as 17
  testsupport::Child holder([&](testsupport::Child::Link& link) {
    const int fd = ::open(b_.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 8192 + 4000;
    lock.l_len = 20;
    link.send(fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 1 : 0);
    (void)link.receive();
  });
  ASSERT_EQ(holder.receive(), 1);
  EXPECT_EQ(control(20, 0, 1, 4), 16);
  holder.send(0);
  EXPECT_EQ(holder.join(), 0);
  EXPECT_EQ(read_file(b_), b_before);
  EXPECT_FALSE(devc_error_flag());
}

// Copy 20 protects the file only for itself: a file the program protects
// stays protected through the copy (no other process can lock it until the
// program lets go), and one it did not protect is free again afterwards.
TEST_F(DeviceControlTest, ACopyKeepsTheProgramsOwnProtection) {
  constexpr std::int64_t kProtectedBytes = kTracks * 8192 - 2;
  const auto locked_from_outside = [&] { return testsupport::lock_seen_from_outside(b_, 2, kProtectedBytes).found; };
  ASSERT_EQ(control(16, 3, 1), 0);
  ASSERT_EQ(control(21, 0, kTracks, 3), 0);
  ASSERT_EQ(control(8), 0);
  EXPECT_EQ(control(20, 0, 1, 4), 0);
  EXPECT_FALSE(locked_from_outside());

  ASSERT_EQ(cif_protfile(4), 1);
  ASSERT_EQ(control(8), 0);
  EXPECT_EQ(control(20, 0, 1, 4), 0);
  EXPECT_TRUE(locked_from_outside());
  int chan = -1;
  EXPECT_EQ(cif_anylocks(&chan), 1);
  EXPECT_EQ(chan, 4);
  ASSERT_EQ(cif_unprot(-1, 256 + 4), 1);
  EXPECT_FALSE(locked_from_outside());
}

// A tape: positioning runs kwe_tape with the path as one argument and opens
// the device again; a failing script gives 1 and sets the error flag; close
// rewinds without opening again. A short read sets the flag too.
TEST_F(DeviceControlTest, ATapeIsPositionedThroughTheScript) {
  ASSERT_EQ(control(16, 4, 1), 0);
  EXPECT_EQ(control(11, 0, 3), 0);
  EXPECT_EQ(tape_log(), "3 <" + tape() + "> <fsf> <3>\n");
  EXPECT_NE(interp::devices::devc_fd(), -1);  // opened again
  EXPECT_EQ(control(21, 0, 1, 3), 0);
  tape_status(1);
  EXPECT_EQ(control(13, 0, 2), 1);
  EXPECT_TRUE(devc_error_flag());
  tape_status(0);
  EXPECT_EQ(control(22), 0);
  EXPECT_EQ(control(17), 0);
  EXPECT_EQ(interp::devices::devc_fd(), -1);
  EXPECT_EQ(tape_log(), "3 <" + tape() + "> <fsf> <3>\n3 <" + tape() + "> <fsr> <2>\n3 <" + tape() +
                            "> <rewind> <1>\n");
  // Kind 2 read-only: the tape holds one track, two are asked for: a short
  // read (9, the flag set) and nothing of that transfer written; opening
  // clears the flag.
  const std::string b_before = read_file(b_);
  ASSERT_EQ(control(16, 5, 0), 0);
  EXPECT_FALSE(devc_error_flag());
  EXPECT_EQ(control(20, 0, 2, 4), 9);
  EXPECT_TRUE(devc_error_flag());
  EXPECT_EQ(control(17), 0);
  EXPECT_EQ(read_file(b_), b_before);
  EXPECT_EQ(read_file(tape()), read_file(a_).substr(0, 8192));
}

}  // namespace
