// Starting the toolkit: which file failed, no terminal without TERM, and
// the terminal's modes given back on every way out of the program.
#include <signal.h>
#include <stdlib.h>

#include "tests/tio/toolkit_fixture.h"
#include "tio/tio.h"

namespace tiotest {
namespace {

using Init = ToolkitTest;

// Calls t_init in the test process itself, with TERM removed for all rows. A bad file must give
// its own code although the terminal is missing too, so -1 proves that the three files were
// accepted first.
TEST_F(Init, FileFailuresAreNamedBeforeTheTerminalIsLookedAt) {
  struct Case {
    const char* name;
    int language;
    const char* masks;
    const char* help;
    const char* messages;
    // 202 for the masks, 203 for the help, 204 for the messages; -1 when only TERM is missing.
    int rc;
  };
  const Case cases[] = {
      {"defaults, no TERM", 0, nullptr, "", nullptr, -1},
      {"all named, no TERM", 0, "0:/SYSVOL:/SCF", "0:/SYSVOL:/HELP", "0:/SYSVOL:/MESS", -1},
      {"no masks file", 0, "0:/SYSVOL:/NONE", nullptr, nullptr, 202},
      {"masks name unsplit", 0, "/SCF", nullptr, nullptr, 202},
      {"masks device not a number", 0, "x:/SYSVOL:/SCF", nullptr, nullptr, 202},
      {"masks volume empty", 0, "0::/SCF", nullptr, nullptr, 202},
      {"help of that language missing", 0, nullptr, "0:/SYSVOL:/NOHELP", nullptr, 203},
      {"language without help file", 3, nullptr, nullptr, nullptr, 203},
      {"messages volume missing", 0, nullptr, nullptr, "0:/NOVOL:/MESS", 204},
      {"messages device missing", 0, nullptr, nullptr, "5:/SYSVOL:/MESS", 204},
  };
  const char* term = ::getenv("TERM");
  // Copied, because the string getenv returned may not survive the unsetenv below.
  const std::string saved = term != nullptr ? term : "";
  ::unsetenv("TERM");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT rather than ASSERT: a failing row must not return before TERM is put back.
    EXPECT_EQ(t_init(c.language, c.masks, c.help, c.messages), c.rc);
  }
  if (term != nullptr) ::setenv("TERM", saved.c_str(), 1);
}

// The script runs init as a step of its own, so its -1 is reported and the program still goes on
// to size and a normal exit.
TEST_F(Init, NoTerminalIsStartedWithoutTerm) {
  ScreenOptions options;
  options.with_term = false;
  auto p = launch({"init|0|-|-|-", "size"}, options);
  EXPECT_EQ(report(*p), "ready");
  EXPECT_EQ(report(*p), "init -1");
  EXPECT_EQ(report(*p), "size 23 79");
  EXPECT_EQ(p->wait_exit(), 0);
  EXPECT_TRUE(testsupport::same_modes(p->initial_modes(), p->modes()));
}

// Each row gets a fresh program, and the modes are compared once it has exited. A getch that is
// answered by a key leads on to the exit step and status 0.
TEST_F(Init, TheTerminalModesComeBackOnEveryWayOut) {
  struct Case {
    const char* name;
    const char* step;
    int signal;        // sent while the program waits for a key; 0: none
    const char* keys;  // typed then
    int status;
  };
  const Case cases[] = {
      {"normal end", "exit", 0, "", 0},
      {"SIGTERM", "getch", SIGTERM, "", 1},
      {"SIGSEGV", "getch", SIGSEGV, "", 1},
      {"^C typed", "getch", 0, "\x03", 1},
      {"a fault", "fault", 0, "", 1},
      {"SIGUSR1 and a sent SIGFPE are ignored", "getch", SIGUSR1, "a", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = start({c.step, "exit"});
    if (c.signal != 0) {
      p->send_signal(c.signal);
      // Neither signal may end the wait: the "a" typed next answers getch, and the status stays 0.
      if (c.signal == SIGUSR1) p->send_signal(SIGFPE);
    }
    p->type(c.keys);
    EXPECT_EQ(p->wait_exit(), c.status);
    EXPECT_TRUE(testsupport::same_modes(p->initial_modes(), p->modes()));
    // The reset leaves the cursor at the start of the last row.
    EXPECT_TRUE(p->wait_for([](const TermModel& t) { return t.cursor_row() == 23 && t.cursor_col() == 0; }));
  }
}

}  // namespace
}  // namespace tiotest
