// The adapter's terminfo entry beside another user of the terminfo library in
// the same process (a curses screen, say): each keeps the entry it read.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "interp/term/omt_terminfo.h"

// Last: curses and <term.h> define macros (every capability name among them).
#include <curses.h>
#include <term.h>

namespace {

namespace term = interp::term;

class OmtTerminfoTest : public testing::Test {
 protected:
  void SetUp() override {
    fd_ = ::open("/dev/null", O_WRONLY);
    ASSERT_GE(fd_, 0);
    ::setenv("TERMINFO", OMT_TEST_TERMINFO, 1);
  }
  void TearDown() override {
    ::unsetenv("TERMINFO");
    ::close(fd_);
  }

  int fd_ = -1;
};

// Another part of the process reads "mk-25" (25 lines) and keeps it; the
// adapter reads its own entries (24 lines) while that one is current, twice,
// as a restarted adapter does. The other entry stays whole throughout and
// its owner releases it at the end.
TEST_F(OmtTerminfoTest, AnEntryReadByAnotherIsLeftToItsOwner) {
  int err = 0;
  ASSERT_EQ(setupterm("mk-25", fd_, &err), OK);
  TERMINAL* other = cur_term;

  for (const char* name : {"mk-test", "mk-hs"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(term::ti_load(name, fd_));
    TERMINAL* ours = cur_term;
    EXPECT_NE(ours, other);
    EXPECT_EQ(term::ti_number("lines", 0), 24);
    // The other user makes its entry current again, as a curses screen does.
    set_curterm(other);
    EXPECT_EQ(tigetnum("lines"), 25);
    EXPECT_STREQ(tigetstr("cup"), "\x1b[%i%p1%d;%p2%dH");
  }

  EXPECT_EQ(del_curterm(other), OK);
}

}  // namespace
