// The print formatter's table (wp_print_cases.h) on a real printer: a
// type-F printer of the printers file whose command ("cat > file", through
// the shell) captures what it is sent, assigned from an IL program through
// PRTNUM and the user-number server, as an application prints a document.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>

#include "interp/core/services.h"
#include "interp/data/usernum_client.h"
#include "tests/interp/wp/wp_print_cases.h"
#include "tests/support/printers.h"
#include "tests/support/tallyd_server.h"

namespace {

using namespace wptest;

constexpr int kPrinter = 4;  // PRTNUM: ASSIGN DEVICE 1 asks for it

class WpPrinterTest : public WpTest {
 protected:
  void SetUp() override {
    WpTest::SetUp();
    drive_through_il();
    // As in the interpreter: a printer that stopped reading is a failed
    // write, not the end of the process.
    saved_sigpipe_ = std::signal(SIGPIPE, SIG_IGN);
    server_ = std::make_unique<testsupport::TallydServer>(sandbox_);
    ASSERT_TRUE(server_->ready());
    int numbers[2] = {-1, -1};
    ASSERT_EQ(get_user_number(2, numbers), 0);
    interp::core::g_machine.user = static_cast<std::uint16_t>(numbers[0]);
    interp::core::page().prtnum = kPrinter;
    ASSERT_TRUE(testsupport::write_printers(sandbox_, testsupport::capture_printer(kPrinter, printed_path())));
    // Program 2 assigns the printer and prints on it, program 3 releases it.
    ilasm::Assembly a = ilasm::assemble(
        ".library T 5\n.program 2\n        ASSIGN DEVICE 1, refused\n        DEVICE ON\n        ESC\n"
        "refused: TRAP\n.program 3\n        RELEASE DEVICE\n        ESC\n");
    ASSERT_TRUE(a.ok()) << a.error;
    for (const auto& p : a.libraries.at(0).programs) spinetest::g_segments[{0, 5, p.number, 0}] = p.segments.at(0);
  }
  void TearDown() override {
    interp::core::dev_release();
    server_.reset();
    std::signal(SIGPIPE, saved_sigpipe_);
    WpTest::TearDown();
  }

  std::string printed_path() const { return sandbox_.path("printed"); }

  std::unique_ptr<testsupport::TallydServer> server_;
  void (*saved_sigpipe_)(int) = SIG_DFL;
};

TEST_F(WpPrinterTest, LinesReachATypeFPrinterInItsLanguage) {
  for (const PrintCase& c : print_cases()) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(run_il(2), "");
    run_print_case(c, [this](int f) { return call(f); });
    ASSERT_EQ(run_il(3), "");  // the file is complete once the release returns
    EXPECT_EQ(testing::PrintToString(testsupport::read_file(printed_path())), testing::PrintToString(c.printed));
  }
}

}  // namespace
