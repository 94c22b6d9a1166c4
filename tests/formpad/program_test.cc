// The formpad program on a pseudo-terminal: command line, exit statuses,
// what goes to which stream, and the terminal modes after every exit.
#include <memory>
#include <string>
#include <vector>

#include "formpad_fixture.h"
#include "tests/support/sandbox.h"
#include "tests/support/pty_program.h"

namespace {

using testsupport::PtyOptions;
using testsupport::PtyProgram;
using testsupport::same_modes;

// Every case runs the real binary as a child process and judges it from outside, by exit status,
// output bytes and terminal modes. The order matters: wait_exit() comes before modes() is compared
// with modes_at_start(), because the point is what the program leaves behind once it is gone.
class Formpad : public testsupport::SandboxTest {
 protected:
  // Starts formpad with args on terminal type term; standard error goes
  // to its own pipe unless the options say otherwise.
  std::unique_ptr<PtyProgram> start(const std::vector<std::string>& args,
                                    const char* term = "fp-acs", PtyOptions options = {}) {
    // The program path goes in as argv[0], which is why the expected usage and terminal-type
    // messages are built from FORMPAD_BIN.
    std::vector<std::string> argv{fptest::kFormpad};
    argv.insert(argv.end(), args.begin(), args.end());
    options.env.emplace_back("TERMINFO", fptest::kTerminfo);
    options.env.emplace_back("TERM", term);
    // This assignment replaces whatever unset_env a caller passed in. LINES and COLUMNS must not
    // leak in from the shell running the tests, since expected output such as "24 lines" and the
    // move to row 24 depends on the screen size.
    options.unset_env = {"LINES", "COLUMNS"};
    auto program = std::make_unique<PtyProgram>();
    // A failed start is recorded without ending the test, so the caller still gets a non-null
    // program to query.
    EXPECT_TRUE(program->start(argv, options));
    return program;
  }

  // For cases that compare err() exactly or by its ending, where terminal output mixed into the
  // same stream would spoil the match.
  static PtyOptions stderr_apart() {
    PtyOptions options;
    options.stderr_on_pty = false;
    return options;
  }

  // Returns the full sandbox path, so the result can be handed to -f whatever directory the
  // program runs in.
  std::string screen_file(const std::string& name, const std::string& text) {
    const std::string path = sandbox_.path(name);
    EXPECT_TRUE(testsupport::write_file(path, text));
    return path;
  }
};

// Compared for equality, so spacing counts, including the blank after the version number.
const std::string kUsage = std::string("Usage: ") + FORMPAD_BIN +
                           " [-lbtepmf]\n"
                           "  Version 2.4 \n"
                           "  -l x y list   - do a piclist at x,y\n"
                           "  -b x y w h    - draw a box at x,y\n"
                           "  -t y w c t    - display a progress bar at y, width w\n"
                           "                  progress at c/t (current/total)\n"
                           "  -e msg        - display an error popup window\n"
                           "  -p x y        - position cursor to x,y\n"
                           "  -m x y msg    - display msg at x,y\n"
                           "  -f screenfile - process a screenfile\n";

TEST_F(Formpad, UsageForNoModeSeveralModesOrMissingArguments) {
  // Each entry must fail while the arguments are still being checked: the loop wants the usage
  // text to be all of standard error, so even one cursor move before it would fail the case.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"-r", "-T", "-x"},            // options but no mode
      {"-e", "-p", "msg"},           // two modes
      {"-l", "-t", "1,2,3,4"},
      {"-m", "1,2"},                 // -m without its message
      {"-m", "1", "msg"},            // -m position not "x,y"
      {"-t"},                        // -t, -f last
      {"-f"},
      {"-l", "1", "2"},              // -l without items
      {"-b", "1", "2", "3"},         // -b with three of four numbers
      {"-b", "1", "2", "3", "four"},
      {"-e"},
      {"-p", "1"},
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    SCOPED_TRACE(shown);
    auto program = start(args, "fp-acs", stderr_apart());
    EXPECT_EQ(program->wait_exit(), 1);
    EXPECT_EQ(program->err(), kUsage);
    EXPECT_EQ(program->out(), "");
    EXPECT_TRUE(same_modes(program->modes(), program->modes_at_start()));
  }
}

TEST_F(Formpad, FilesThatCannotBeOpenedOrNamed) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // An option's file name is the rest of its own argument. "-W" alone therefore names an empty
  // file, hence the message with nothing after the colon, and the "-e" behind it is still read as
  // the mode. A list of only commas counts as no name at all, which has a different message from a
  // named file that is not found.
  const Case cases[] = {
      {{"-A/nonexistent/add.sql", "-e", "m"}, 253, "Couldn't open: /nonexistent/add.sql\n"},
      {{"-W", "-e", "m"}, 253, "Couldn't open: \n"},
      {{"-I/nonexistent/vars", "-e", "m"}, 253, "Couldn't open: /nonexistent/vars\n"},
      {{"-f", ",,"}, 253, "ERROR: Missing screen file names\n"},
      {{"-f", "no-such.scr"}, 1, "formpad2: Can't find screen file no-such.scr\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    auto program = start(c.args, "fp-acs", stderr_apart());
    EXPECT_EQ(program->wait_exit(), c.status);
    // A cursor move may come first when the terminal was opened.
    EXPECT_TRUE(program->err().ends_with(c.err)) << program->err();
    EXPECT_EQ(program->out(), "");
    EXPECT_TRUE(same_modes(program->modes(), program->modes_at_start()));
  }
}

TEST_F(Formpad, NoTerminalAndUnknownTerminalTypes) {
  // Without a controlling terminal the program has to stop at setting the tty modes, with status
  // 5, although fp-acs itself is a known type.
  PtyOptions no_tty = stderr_apart();
  no_tty.controlling_tty = false;
  auto detached = start({"-e", "msg"}, "fp-acs", no_tty);
  EXPECT_EQ(detached->wait_exit(), 5);
  EXPECT_EQ(detached->err(), "Can't init tty modes\n");

  auto terminfo = start({"-e", "msg"}, "fp-unknown", stderr_apart());
  EXPECT_EQ(terminfo->wait_exit(), 6);
  EXPECT_EQ(terminfo->err(), std::string(FORMPAD_BIN) + ": I don't understand your terminal type\n");
  EXPECT_TRUE(same_modes(terminfo->modes(), terminfo->modes_at_start()));

  // The same unknown type looked up through termcap: the status stays 6, but this message ends
  // with the type's name.
  auto termcap = start({"-T", "-e", "msg"}, "fp-unknown", stderr_apart());
  EXPECT_EQ(termcap->wait_exit(), 6);
  EXPECT_EQ(termcap->err(),
            std::string(FORMPAD_BIN) + ": I don't understand your terminal type fp-unknown\n");
  EXPECT_TRUE(same_modes(termcap->modes(), termcap->modes_at_start()));
}

TEST_F(Formpad, ScreenFileErrorsPopUpThenEndWithTheirStatus) {
  // Passed with -I in all the cases, but only the second one uses it: ${0} takes the first line of
  // this file, and "not a name" is then rejected as a variable name.
  ASSERT_TRUE(testsupport::write_file(sandbox_.path("vars"), "not a name\n"));
  struct Case {
    std::string text;
    std::string message;
    int status;
  };
  const Case cases[] = {
      {"fulls\nbogus line\n", "Invalid Command: bogus line", 2},
      {"fulls\netext:1,1,5::${0}:CHAR\n", "Invalid name: not a name", 2},
      {"fulls\ncheckbox:1,1:_:ok:q\n", "checkbox save text reference error", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string file = screen_file("form.scr", c.text);
    auto program = start({"-I" + sandbox_.path("vars"), "-f", file}, "fp-acs", stderr_apart());
    // The error popup waits for a key, so the program cannot exit until the x is typed. If the
    // message never shows, the ASSERT stops here instead of typing blindly.
    ASSERT_TRUE(program->wait_for(c.message));
    program->type("x");
    EXPECT_EQ(program->wait_exit(), c.status);
    EXPECT_EQ(program->out(), "");
    EXPECT_TRUE(same_modes(program->modes(), program->modes_at_start()));
  }
}

TEST_F(Formpad, TerminalDumpShowsGraphicsAndStrings) {
  struct Case {
    const char* term;
    std::vector<std::string> lines;  // lines expected on standard output
  };
  // Strings are dumped as hex bytes, each followed by a blank, and ones the description lacks show
  // as [nullpointer]. The fp-xmc line starts with ffffff9b because byte 0x9b is negative as a
  // signed char and is sign-extended to int before printing.
  const Case cases[] = {
      {"fp-acs",
       {"Graphics capable 1b 28 30 ", "T_KEYUP [nullpointer]", "T_ALTINI [nullpointer]",
        "T_CUP 1b 5b 25 69 25 70 31 25 64 3b 25 70 32 25 64 48 ", "T_STANDON 1b 5b 37 6d ",
        "T_ULOFF 1b 5b 32 34 6d "}},
      {"fp-noacs", {"Not Graphics capable", "T_CLEAR 1b 5b 48 1b 5b 4a "}},
      {"fp-xmc", {"T_STANDON ffffff9b 37 6d "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    auto program = start({"-D"}, c.term, stderr_apart());
    EXPECT_EQ(program->wait_exit(), 0);
    for (const std::string& line : c.lines)
      EXPECT_NE(program->out().find(line + "\n"), std::string::npos) << line;
    EXPECT_TRUE(same_modes(program->modes(), program->modes_at_start()));
  }
  // The dump also draws a sample on standard error. It opens with ESC ( 0, the same 1b 28 30
  // reported as "Graphics capable" above.
  auto acs = start({"-D"}, "fp-acs", stderr_apart());
  EXPECT_EQ(acs->wait_exit(), 0);
  EXPECT_NE(acs->err().find("\x1b(0LKMJQX\x1b(B\n"), std::string::npos);
}

TEST_F(Formpad, KeyTestNamesTheKeysOfTheDescription) {
  auto program = start({"-d"});
  ASSERT_TRUE(program->wait_for("Enter test keystrokes:"));
  // Keys are typed only after this text too, when the program has got past its opening output.
  ASSERT_TRUE(program->wait_for("IFLAG = "));
  // These also pin the input modes: Enter must arrive as 13, not translated to 10, and Ctrl-C as
  // 3, not as an interrupt signal. Byte 0xe9 is 233, which as a signed char is 233 - 256 = -23.
  const std::pair<std::string, std::string> keys[] = {
      {"\x1bOu", "Key = XKEY_UP\n\r"},     {"\x1bOr", "Key = XKEY_RIGHT\n\r"},
      {"\x1b[6~", "Key = XKEY_NEXT\n\r"},  {"\x1bOP", "Key = XKEY_F1\n\r"},
      {"\x1b[15~", "Key = XKEY_F4\n\r"},   {"a", "Key = 97\n\r"},
      {"\r", "Key = 13\n\r"},              {"\x03", "Key = 3\n\r"},
      {"\xe9", "Key = -23\n\r"},
  };
  // Waiting for each answer before typing the next key keeps the bytes of two keys from running
  // together.
  for (const auto& [typed, shown] : keys) {
    program->type(typed);
    EXPECT_TRUE(program->wait_for(shown)) << shown;
  }
  // Must come last, since ESC ends the key test.
  program->type("\x1b");  // a lone ESC, ended by the time-out
  EXPECT_EQ(program->wait_exit(), 0);
  EXPECT_NE(program->out().find("Key = ESCAPE\n\r24 lines\n\r"), std::string::npos);
  EXPECT_TRUE(same_modes(program->modes(), program->modes_at_start()));
}

TEST_F(Formpad, DrawingGoesToStandardErrorAndNothingElseAnywhere) {
  struct Case {
    std::vector<std::string> args;
    const char* term;
    std::string drawn;  // expected on standard error
    bool needs_key;
  };
  // Arguments count from 0 with x first, cursor moves from 1 with the row first: "5,2" becomes row
  // 3, column 6. On fp-xmc a blank is drawn on either side, so the move goes to column 5 and the
  // text still starts in column 6. The box at 1,2 with width 4 has its sides in columns 2 and 2 +
  // 4 - 1 = 5.
  const Case cases[] = {
      {{"-e", "hello"}, "fp-noacs", "\x1b[13;38Hhello", true},
      {{"-m", "5,2", "hi"}, "fp-acs", "\x1b[3;6Hhi\x1b[24;1H", false},
      {{"-m", "5,2", "hi"}, "fp-xmc", "\x1b[3;5H hi \x1b[24;1H", false},
      {{"-b", "1", "2", "4", "3"}, "fp-noacs", "\x1b[3;2H+--+\x1b[4;2H|\x1b[4;5H|", false},
      // One option per argument: "-bl" is -b alone, not -b and -l.
      {{"-bl", "1", "2", "4", "3"}, "fp-noacs", "\x1b[3;2H+--+", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " on " + c.term);
    auto program = start(c.args, c.term, stderr_apart());
    // Only the -e popup waits for a key; the other modes draw and exit by themselves.
    if (c.needs_key) {
      ASSERT_TRUE(program->wait_for(c.drawn));
      program->type("x");
    }
    EXPECT_EQ(program->wait_exit(), 0);
    EXPECT_NE(program->err().find(c.drawn), std::string::npos) << program->err();
    EXPECT_EQ(program->out(), "");
    EXPECT_EQ(program->terminal(), "");  // nothing written to the terminal itself
    EXPECT_TRUE(same_modes(program->modes(), program->modes_at_start()));
  }
}

TEST_F(Formpad, CursorPositionModeLeavesTheCursorThere) {
  auto program = start({"-p", "2", "3"}, "fp-acs", stderr_apart());
  EXPECT_EQ(program->wait_exit(), 0);
  // x 2, y 3 becomes row 4, column 3. ends_with proves that nothing moves the cursor afterwards,
  // unlike -m, which finishes with a move to row 24.
  EXPECT_TRUE(program->err().ends_with("\x1b[4;3H")) << program->err();
  EXPECT_EQ(program->out(), "");
  EXPECT_TRUE(same_modes(program->modes(), program->modes_at_start()));
}

TEST_F(Formpad, EndOfKeyInputOrHangUpEndsTheProgram) {
  PtyOptions no_keys = stderr_apart();
  // /dev/null gives end of file on the popup's first read, while the pseudo-terminal stays
  // available for its modes.
  no_keys.stdin_from = PtyOptions::Input::kDevNull;
  auto at_eof = start({"-e", "waiting"}, "fp-acs", no_keys);
  EXPECT_EQ(at_eof->wait_exit(), formpad::kKeyInputEnded);
  EXPECT_NE(at_eof->err().find("end of key input"), std::string::npos);
  EXPECT_TRUE(same_modes(at_eof->modes(), at_eof->modes_at_start()));

  auto hung_up = start({"-e", "waiting"}, "fp-acs", stderr_apart());
  // Hanging up before the popup is drawn could catch the program during start-up, not while it
  // waits for a key.
  ASSERT_TRUE(hung_up->wait_for("waiting"));
  hung_up->hang_up();
  EXPECT_EQ(hung_up->wait_exit(), formpad::kKeyInputEnded);  // an exit, not a signal
}

}  // namespace
