// ASSIGN and RELEASE DEVICE with the real user-number server and printers
// that are host commands through the shell, as an administrator writes them.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <dirent.h>

#include <cstdlib>
#include <set>
#include <string>

#include "tests/interp/devices/printer_fixture.h"

namespace {

using interp::core::page;
using interp::devices::assigned_printer;
using interp::devices::printer_collect_path;
using testsupport::read_file;

class PrinterTest : public devicetest::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    ASSERT_TRUE(testsupport::write_printers(
        sandbox_, "# the test's printers\n" + testsupport::capture_printer(6, out(6)) + "7 f cat > '" + out(7) +
                      "'\n8 i cat > '" + out(8) + "'\n9 F cat && echo finished > '" + out(9) +
                      "'\n10 F \"exit 0\"\n"));
  }
  std::string out(int n) const { return sandbox_.path("printed" + std::to_string(n)); }
};

// The reservation through the server: the relative number, a second
// assignment, a printer held by another user, an unknown printer, and a
// type-f printer that is never reserved.
TEST_F(PrinterTest, AssignmentsAreReservedThroughTheServer) {
  int other[2] = {-1, -1};
  ASSERT_EQ(get_user_number(2, other), 0);
  page().prtnum = 5;
  struct Step {
    const char* what;
    const char* il;        // "" for ASSIGN DEVICE of byte/number below
    int byte, number;
    int result, status;
    int held;              // the device this user holds afterwards
  };
  const Step steps[] = {
      {"2 counts from PRTNUM 5", "", 2, 0, 1, 0, 6},
      {"a second assignment", "", 0, 7, 0, 2, 6},
      {"release", "        RELEASE DEVICE\n", 0, 0, 0, 0, 0},
      {"unknown printer", "", 0, 55, 0, 0, 0},
      {"held by another user", "", 0, 6, 0, 1, 0},
      {"type f is not reserved", "", 0, 7, 1, 0, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (std::string(s.what) == "held by another user") {
      ASSERT_EQ(request_device_number(6, other[0]), 1);
    }
    if (s.il[0] != 0) {
      run(s.il);
    } else {
      EXPECT_EQ(assign(s.byte, s.number), std::make_pair(s.result, s.status));
    }
    EXPECT_EQ(device_of(me()), s.held);
  }
  EXPECT_EQ(device_of(other[0]), 6);
  EXPECT_EQ(assigned_printer().number, 7);
  // RELEASE TERMINAL hands a reservation to the new user number.
  run("        RELEASE DEVICE\n");
  ASSERT_EQ(request_device_number(0, other[0]), 1);
  ASSERT_EQ(assign(0, 6), std::make_pair(1, 0));
  interp::devices::dev_note_position(me(), other[0]);
  EXPECT_EQ(device_of(me()), 0);
  EXPECT_EQ(device_of(other[0]), 6);
}

// What a program prints on a type-F printer ("cat > file" through the
// shell) arrives with bit 7 cleared, form feed included, and is complete
// when RELEASE DEVICE returns; nothing of it reaches the terminal. DEVICE
// ON/OFF and the display codes 14/15 switch alike.
TEST_F(PrinterTest, PrintingThroughAFilterCommand) {
  const std::pair<const char*, const char*> switches[] = {{"DEVICE ON", "DEVICE OFF"}, {"DCTL 14", "DCTL 15"}};
  for (const auto& [on, off] : switches) {
    SCOPED_TRACE(on);
    ASSERT_EQ(assign(6), std::make_pair(1, 0));
    const std::string terminal = run_shown(std::string("        ") + on +
                                           "\n        DISPLAY LIT \"Hello\"\n        NL\n        FORMF\n        " + off +
                                           "\n        DISPLAY LIT \"back\"\n");
    EXPECT_EQ(terminal, std::string("\xe2\xe1\xe3\xeb"));  // "back" with bit 7, as a terminal gets it
    run("        RELEASE DEVICE\n");
    EXPECT_EQ(read_file(out(6)), "Hello\r\n\f");
    EXPECT_TRUE(interp::term::port_same_fd(1, 3));
  }
}

// A filter that copies its input to its standard output is never cut off:
// the release reads that output to its end, so the filter ends normally
// (its "&&" runs) before RELEASE DEVICE returns.
TEST_F(PrinterTest, AFilterWritingToItsOutputIsNotKilled) {
  ASSERT_EQ(assign(9), std::make_pair(1, 0));
  // 300 lines: more than a filter's output is read at once, less than
  // its output pipe holds.
  run("        DEVICE ON\n        FIELD 2 #300\n        N1=\nloop:   DISPLAY LIT \"a line of the report\"\n"
      "        NL\n        N1\n        1\n        -\n        N1=\n        N1\n        0\n        IF # loop\n"
      "        DEVICE OFF\n");
  run("        RELEASE DEVICE\n");
  EXPECT_EQ(read_file(out(9)), "finished\n");
  // A filter that ends at once, its input unread: the printing goes on.
  ASSERT_EQ(assign(10), std::make_pair(1, 0));
  run("        DEVICE ON\n        DISPLAY LIT \"lost\"\n        NL\n        DEVICE OFF\n        RELEASE DEVICE\n");
  EXPECT_TRUE(interp::term::port_same_fd(1, 3));
}

std::set<std::string> names_in(const std::string& dir, const std::string& prefix) {
  std::set<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::string(e->d_name).rfind(prefix, 0) == 0) names.insert(e->d_name);
    ::closedir(d);
  }
  return names;
}

// Type i collects the output in a private file of the KWE root's tmp and
// prints it only at the release, through the command's standard input.
TEST_F(PrinterTest, ACollectingPrinterPrintsAtTheRelease) {
  const std::set<std::string> shared_before = names_in("/tmp", "assigndev");
  ASSERT_EQ(assign(8), std::make_pair(1, 0));
  run("        DEVICE ON\n        DISPLAY LIT \"collected\"\n        NL\n        DEVICE OFF\n");
  interp::core::out_flush();
  const std::string collect = printer_collect_path();
  ASSERT_EQ(collect.rfind(sandbox_.kwe() + "/tmp/", 0), 0u) << collect;
  struct stat st {};
  ASSERT_EQ(::stat(collect.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(::access(out(8).c_str(), F_OK), -1);  // nothing printed yet
  run("        RELEASE DEVICE\n");
  EXPECT_EQ(read_file(out(8)), "collected\r\n");
  EXPECT_EQ(::access(collect.c_str(), F_OK), -1);
  EXPECT_EQ(names_in("/tmp", "assigndev"), shared_before);
}

// The authorisation script answers for the printer: "OK:7" switches to
// printer 7, anything else or nothing refuses; its arguments are the user
// and the printer asked for. Without the script nothing is asked.
TEST_F(PrinterTest, TheAuthorisationScriptDecides) {
  EXPECT_EQ(assign(6), std::make_pair(1, 0));  // no script
  EXPECT_EQ(assigned_printer().number, 6);
  run("        RELEASE DEVICE\n");
  testsupport::install_inkpass(sandbox_);
  const std::string answer = sandbox_.kwe() + "/tmp/inkpass.answer";
  struct Case {
    const char* answer;  // nullptr: the script says nothing
    int result;
    int printer;
  } cases[] = {{"OK:7\n", 1, 7}, {"NO\n", 0, 0}, {"OK:x\n", 0, 0}, {nullptr, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer == nullptr ? "none" : c.answer);
    ::unlink(answer.c_str());
    if (c.answer != nullptr) {
      ASSERT_TRUE(testsupport::write_file(answer, c.answer));
    }
    EXPECT_EQ(assign(6), std::make_pair(c.result, 0));
    EXPECT_EQ(assigned_printer().number, c.printer);
    EXPECT_EQ(read_file(sandbox_.kwe() + "/tmp/inkpass.args"), std::to_string(me()) + "\n6\n");
    run("        RELEASE DEVICE\n");
  }
}

// A device printer on a pty: the bytes arrive on the device, which is in
// raw mode with the settings its line names while it is assigned.
TEST_F(PrinterTest, ADevicePrinterGetsItsPortSettings) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  const int watch = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_TRUE(testsupport::write_printers(sandbox_, "5 D " + slave + " slow\n"));
  ASSERT_TRUE(testsupport::write_file(sandbox_.kwe() + "/config/port_defs",
                                      "# printers\nslow:B1200 OPOST -IXON:\nfast:B38400:\n"));
  ASSERT_EQ(assign(0, 5), std::make_pair(1, 0));
  termios modes{};
  ASSERT_EQ(::tcgetattr(watch, &modes), 0);
  EXPECT_EQ(::cfgetospeed(&modes), B1200);
  EXPECT_EQ(modes.c_oflag, static_cast<tcflag_t>(OPOST));
  EXPECT_EQ(modes.c_iflag & IXON, 0u);
  EXPECT_EQ(modes.c_cc[VTIME], 10);
  EXPECT_EQ(modes.c_lflag & ICANON, 0u);
  run("        DEVICE ON\n        DISPLAY LIT \"to the device\"\n        DEVICE OFF\n");
  char got[64] = {};
  ssize_t n = 0;
  for (int i = 0; i < 3000 && n < 13; ++i) {
    const ssize_t r = ::read(master, got + n, sizeof got - 1 - static_cast<std::size_t>(n));
    if (r > 0) n += r;
  }
  EXPECT_EQ(std::string(got, static_cast<std::size_t>(n)), "to the device");
  run("        RELEASE DEVICE\n");
  EXPECT_TRUE(interp::term::port_same_fd(1, 3));
  ::close(watch);
  ::close(master);
  // A device printer may be a plain file (no terminal modes to set).
  ASSERT_TRUE(testsupport::write_file(out(5), ""));
  ASSERT_TRUE(testsupport::write_printers(sandbox_, "5 D " + out(5) + " slow\n"));
  ASSERT_EQ(assign(0, 5), std::make_pair(1, 0));
  run("        DEVICE ON\n        DISPLAY LIT \"to the file\"\n        DEVICE OFF\n        RELEASE DEVICE\n");
  EXPECT_EQ(read_file(out(5)), "to the file");
}

// Program reset releases the printer (its reservation too) and closes the
// device channel.
TEST_F(PrinterTest, ProgramResetReleasesThePrinterAndClosesTheDevice) {
  using namespace interp::core;
  interp::devices::dev_reset_steps();
  ASSERT_TRUE(testsupport::write_file(sandbox_.kwe() + "/config/dev_config",
                                      "3 3 0 " + sandbox_.path("work") + "\n"));
  ASSERT_EQ(assign(6), std::make_pair(1, 0));
  page().vol = 3;
  page().n[0] = 1;
  page().status = 16;
  interp::devices::devc_control();
  ASSERT_EQ(page().status, 0);
  const std::string work = sandbox_.path("work") + "." + std::to_string(::getpid());
  ASSERT_EQ(::access(work.c_str(), F_OK), 0);
  run("        DEVICE ON\n        DISPLAY LIT \"reset\"\n        NL\n");
  program_reset();
  EXPECT_EQ(interp::term::g_term.port, interp::term::kPortUser);
  EXPECT_TRUE(interp::term::port_same_fd(1, 3));
  EXPECT_EQ(device_of(me()), 0);
  EXPECT_EQ(read_file(out(6)), "reset\r\n");
  EXPECT_EQ(interp::devices::devc_fd(), -1);
  EXPECT_EQ(::access(work.c_str(), F_OK), -1);
  program_reset_unhook(ResetStep::kDevices, &interp::devices::printer_reset);
  program_reset_unhook(ResetStep::kLocks, &interp::devices::devc_close);
}

}  // namespace
