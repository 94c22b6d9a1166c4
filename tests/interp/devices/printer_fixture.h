// Fixture for the printer and device-channel tests: the machine of
// MachineTreeTest with the real user-number server and a user number of its
// own, the terminal's ports on a pipe the test reads (port 0 reads
// /dev/null), and IL lines for the device statements.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <string>

#include "interp/core/machine.h"
#include "interp/core/services.h"
#include "interp/core/term_port.h"
#include "interp/core/transfer.h"
#include "interp/data/usernum_client.h"
#include "interp/data/usertable.h"
#include "interp/devices/device_control.h"
#include "interp/devices/printer.h"
#include "interp/term/ports.h"
#include "interp/term/term_state.h"
#include "tests/interp/machine_tree_fixture.h"
#include "tests/support/printers.h"
#include "tests/support/tallyd_server.h"

namespace devicetest {

// IL line: push v.
inline std::string push(long long v) {
  if (v >= 0 && v <= 63) return "        " + std::to_string(v) + "\n";
  return "        FIELD 2 #" + std::to_string(v) + "\n";
}

class DeviceTest : public testsupport::MachineTreeTest {
 protected:
  void SetUp() override {
    MachineTreeTest::SetUp();
    // As in the interpreter: a printer that stopped reading is a failed
    // write, not the end of the process.
    saved_sigpipe_ = std::signal(SIGPIPE, SIG_IGN);
    server_ = std::make_unique<testsupport::TallydServer>(sandbox_);
    ASSERT_TRUE(server_->ready());
    int numbers[2] = {-1, -1};
    ASSERT_EQ(get_user_number(2, numbers), 0);
    interp::core::g_machine.user = static_cast<std::uint16_t>(numbers[0]);
    int terminal[2];
    ASSERT_EQ(::pipe2(terminal, O_CLOEXEC | O_NONBLOCK), 0);
    screen_ = terminal[0];
    null_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    using namespace interp::term;
    port_init(0, null_);
    port_init(1, terminal[1]);
    port_copy(2, 0);
    port_copy(3, 1);
    g_term = TermState{};
  }
  void TearDown() override {
    using namespace interp::term;
    interp::core::dev_release();
    interp::devices::devc_close();
    interp::core::out_flush();
    ::close(port_fd_raw(1));
    for (int p = 0; p < kPortCount; ++p) port_init(p, p % 2);
    ::close(screen_);
    ::close(null_);
    server_.reset();
    std::signal(SIGPIPE, saved_sigpipe_);
    MachineTreeTest::TearDown();
  }

  // Runs body; then everything written to the terminal since the last call.
  std::string run_shown(const std::string& body) {
    run(body);
    interp::core::out_flush();
    return shown();
  }
  std::string shown() {
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = ::read(screen_, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
    return text;
  }

  // ASSIGN DEVICE with byte b (0: the number n from the stack): the
  // statement's result (1 or 0, its branch) and STATUS.
  std::pair<int, int> assign(int b, int n = 0) {
    using interp::core::page;
    page().n[9] = -1;
    run((b == 0 ? push(n) : "") + "        ASSIGN DEVICE " + std::to_string(b) +
        ", refused\n        1\n        N9=\n        GO TO out\nrefused: 0\n        N9=\nout:    NOP\n");
    return {static_cast<int>(page().n[9]), page().status};
  }

  // The device number user holds in the user table (-1: not readable).
  static int device_of(int user) {
    vurn::user_entry entry{};
    if (usertable_attach() != 0) return -1;
    const int r = usertable_get(1, &entry, user);
    usertable_detach();
    return r == 0 ? entry.device : -1;
  }
  static int me() { return interp::core::g_machine.user; }

  std::unique_ptr<testsupport::TallydServer> server_;
  int screen_ = -1;
  int null_ = -1;
  void (*saved_sigpipe_)(int) = SIG_DFL;
};

}  // namespace devicetest
