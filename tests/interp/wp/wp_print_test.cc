// The print formatter's table (wp_print_cases.h) with the printer port
// pointed at a file: the bytes the printer would receive, as the output
// layer writes them for the printer port (bit 7 cleared).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "interp/term/ports.h"
#include "interp/term/term_state.h"
#include "tests/interp/wp/wp_print_cases.h"

namespace {

using namespace wptest;

class WpPrintTest : public WpTest {
 protected:
  void SetUp() override {
    WpTest::SetUp();
    drive_through_il();
  }
  void TearDown() override {
    interp::core::out_flush();
    interp::term::g_term.port = interp::term::kPortUser;
    interp::term::port_init(3, 1);
    WpTest::TearDown();
  }

  // Output goes to the printer port, whose descriptor is a fresh file.
  std::string printed(const PrintCase& c) {
    const std::string path = sandbox_.path("printer");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    interp::term::port_init(3, fd);
    interp::term::g_term.port = interp::term::kPortPrinter;
    run_print_case(c, [this](int f) { return call(f); });
    interp::term::g_term.port = interp::term::kPortUser;
    interp::term::port_init(3, 1);
    ::close(fd);
    return testsupport::read_file(path);
  }
};

TEST_F(WpPrintTest, LinesReachThePrinterInItsLanguage) {
  for (const PrintCase& c : print_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testing::PrintToString(printed(c)), testing::PrintToString(c.printed));
  }
}

}  // namespace
