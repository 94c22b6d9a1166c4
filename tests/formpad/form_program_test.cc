// Forms on a pseudo-terminal, their output evaluated by a real /bin/sh:
// typed fields, the end keys, screen switches and pop-ups, hot keys, check
// box groups, field scrolling and filters, pick lists, scrolling windows,
// mouse clicks, field checks, the SQL files, and the -l and -t modes.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "formpad_fixture.h"
#include "tests/support/pty_program.h"
#include "tests/support/sandbox.h"

namespace {

using testsupport::PtyOptions;
using testsupport::PtyProgram;

// Keys of the fp-acs description.
const std::string kUp = "\x1bOu", kDown = "\x1bOd", kLeft = "\x1bOl", kRight = "\x1bOr";
const std::string kDelete = "\x1b[3~", kBackspace = "\x08", kNext = "\x1b[6~";
const std::string kPrev = "\x1b[5~", kF1 = "\x1bOP", kF3 = "\x1bOR", kF4 = "\x1bOS";

std::string click_at(int col, int row, int release_col, int release_row) {
  return "\x1b>2;" + std::to_string(col) + ";" + std::to_string(row) + "X" + "\x1b>0;" +
         std::to_string(release_col) + ";" + std::to_string(release_row) + "X";
}

class Form : public testsupport::SandboxTest {
 protected:
  std::string file(const std::string& name, const std::string& text) {
    const std::string path = sandbox_.path(name);
    EXPECT_TRUE(testsupport::write_file(path, text));
    return path;
  }

  std::unique_ptr<PtyProgram> start(const std::vector<std::string>& args,
                                    PtyOptions options = {}) {
    std::vector<std::string> argv{fptest::kFormpad};
    argv.insert(argv.end(), args.begin(), args.end());
    options.env.emplace_back("TERMINFO", fptest::kTerminfo);
    options.env.emplace_back("TERM", "fp-acs");
    options.unset_env = {"LINES", "COLUMNS"};
    auto program = std::make_unique<PtyProgram>();
    EXPECT_TRUE(program->start(argv, options));
    return program;
  }

  // Runs a form from screen files: waits until ready is drawn, types keys,
  // waits for the end and returns the exit status.
  int run(const std::vector<std::string>& args, const std::string& ready,
          const std::string& keys, PtyOptions options = {}) {
    program_ = start(args, std::move(options));
    EXPECT_TRUE(program_->wait_for(ready)) << ready;
    program_->type(keys);
    return program_->wait_exit();
  }

  // The standard output evaluated by /bin/sh in the sandbox: the values of
  // names afterwards ("<unset>" for a name not assigned).
  std::map<std::string, std::string> eval(const std::vector<std::string>& names) {
    std::string script = "eval \"$1\" || exit 9; printf '%s\\036'";
    for (const std::string& n : names) script += " \"${" + n + "-<unset>}\"";
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(pipe_fds[1], 1);
      ::close(pipe_fds[0]);
      ::close(pipe_fds[1]);
      if (::chdir(sandbox_.root().c_str()) != 0) ::_exit(126);
      ::execl("/bin/sh", "sh", "-c", script.c_str(), "sh", program_->out().c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << program_->out();
    std::map<std::string, std::string> values;
    std::size_t start = 0;
    for (const std::string& name : names) {
      const std::size_t end = got.find('\036', start);
      if (end == std::string::npos) break;
      values[name] = got.substr(start, end - start);
      start = end + 1;
    }
    return values;
  }

  using Values = std::map<std::string, std::string>;
  std::unique_ptr<PtyProgram> program_;
};

const char kTwoFields[] =
    "fulls\n"
    "title:Two\n"
    "etext:10,3,20::A\n"
    "etext:10,5,20::B\n"
    "button:_Save:save\n";

TEST_F(Form, TypedFieldsAndTheEndKeys) {
  const std::string scr = file("two.scr", kTwoFields);
  struct Case {
    std::string keys;
    Values values;
  };
  const Case cases[] = {
      // LF presses the screen's default action from a field.
      {"hello\tworld\n", {{"A", "hello"}, {"B", "world"}, {"RETN", "default"}}},
      {"x" + kF1, {{"A", "x"}, {"B", "<unset>"}, {"RETN", "default"}}},
      // ESC still writes what was changed.
      {"x\x1b", {{"A", "x"}, {"B", "<unset>"}, {"RETN", "cancel"}}},
      {"\x18", {{"A", "<unset>"}, {"B", "<unset>"}, {"RETN", "cancel"}}},
      // CR on the first gadget goes to the last (the button), CR presses it.
      {"\r\r", {{"A", "<unset>"}, {"RETN", "save"}}},
      // A hot key on a button's focus; typed into a field while editing.
      {"\r\rs", {{"A", "<unset>"}, {"RETN", "save"}}},
      {"s\x1b", {{"A", "s"}, {"RETN", "cancel"}}},
      {"\tb\r\rS", {{"A", "<unset>"}, {"B", "b"}, {"RETN", "save"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    EXPECT_EQ(run({"-f", scr}, "Two", c.keys), 0);
    std::vector<std::string> names;
    for (const auto& [name, value] : c.values) names.push_back(name);
    EXPECT_EQ(eval(names), c.values);
  }
}

TEST_F(Form, AScreenWithoutInputEndsAtOnceWithoutOutput) {
  const std::string scr = file("text.scr", "fulls\ntitle:Only\ntext:\nnothing to enter\nendtext:\n");
  program_ = start({"-f", scr});
  EXPECT_EQ(program_->wait_exit(), 0);
  EXPECT_NE(program_->terminal().find("nothing to enter"), std::string::npos);
  EXPECT_EQ(program_->out(), "");
}

TEST_F(Form, FocusStartsOnTheFirstGadgetThatTakesIt) {
  const std::string scr =
      file("label.scr", "fulls\ntitle:Label\ntext:\nName:\nendtext:\netext:10,3,20::A\n");
  EXPECT_EQ(run({"-f", scr}, "Label", "abc\n"), 0);
  EXPECT_EQ(eval({"A", "RETN"}), (Values{{"A", "abc"}, {"RETN", "default"}}));
}

TEST_F(Form, HostileValuesAreAssignedExactlyAndRunNothing) {
  const std::string scr = file("one.scr", "fulls\ntitle:One\netext:10,3,40::V\n");
  const std::string hostile[] = {
      "\"quoted\" and 'single'",
      "$HOME",
      "${HOME}x",
      "`touch pwned`",
      "$(touch pwned)",
      "back\\slash\\",
      "\\\"\\$\\`",
      "a;touch pwned;b",
      "'; touch pwned; '",
      "\\",
  };
  for (const std::string& value : hostile) {
    SCOPED_TRACE(value);
    EXPECT_EQ(run({"-f", scr}, "One", value + "\n"), 0);
    EXPECT_EQ(eval({"V", "RETN"}), (Values{{"V", value}, {"RETN", "default"}}));
    EXPECT_FALSE(::access(sandbox_.path("pwned").c_str(), F_OK) == 0);
  }
  // A value no key can type: newlines and quotes from the environment.
  PtyOptions env;
  env.env.emplace_back("MULTI", "line one\n\"two\" $HOME `touch pwned`\n");
  const std::string from_env = file("env.scr", "fulls\ntitle:Env\netext:10,3,40:${MULTI}:V\n");
  EXPECT_EQ(run({"-f", from_env}, "Env", kDelete + "\n", env), 0);  // DEL at the end: modified
  EXPECT_EQ(eval({"V"}), (Values{{"V", "line one\n\"two\" $HOME `touch pwned`\n"}}));
  EXPECT_FALSE(::access(sandbox_.path("pwned").c_str(), F_OK) == 0);
}

TEST_F(Form, EditingScrollsTheFieldAndFiltersByType) {
  const std::string scr = file("edit.scr",
                               "fulls\ntitle:Edit\n"
                               "etext:10,3,5/20:abcdefgh:LONG\n"
                               "etext:10,4,8::NUM:NUMBER\n"
                               "etext:10,5,8::DAY:DATE\n"
                               "etext:10,6,5/3::SHORT\n");
  // Five LEFTs reach the first cell shown, the sixth scrolls by one.
  const std::string left6 = kLeft + kLeft + kLeft + kLeft + kLeft + kLeft;
  const std::string keys = left6 + "Z" + kRight + kBackspace + "\t" + "1a2.-x" + kF4 + "\t" +
                           "12/3q1 *" + "\t" + "abcdef" + kLeft + kLeft + kDelete + "\n";
  EXPECT_EQ(run({"-f", scr}, "Edit", keys), 0);
  EXPECT_EQ(eval({"LONG", "NUM", "DAY", "SHORT"}),
            (Values{{"LONG", "abZdefgh"}, {"NUM", "12.-"}, {"DAY", "12/31 *"}, {"SHORT", "ac"}}));
  // Entering the long field showed its last five characters.
  EXPECT_NE(program_->terminal().find("defgh"), std::string::npos);
}

TEST_F(Form, CheckBoxGroupsAndSaveText) {
  const std::string scr = file("boxes.scr",
                               "fulls\ntitle:Boxes\n"
                               "atext:30,10\n"
                               "chosen first\n"
                               "endtext:\n"
                               "xcheckbox:10,3:_:ONE:a\n"
                               "xcheckbox:10,4:X:TWO\n"
                               "xcheckbox:10,5:_:THREE\n"
                               "checkbox:10,7:X:SOLO\n");
  // Space sets ONE and clears TWO; SOLO is toggled off.
  EXPECT_EQ(run({"-f", scr}, "Boxes", " " + kDown + kDown + kDown + " \n"), 0);
  EXPECT_EQ(eval({"ONE", "TWO", "THREE", "SOLO", "RETN"}),
            (Values{{"ONE", "X"}, {"TWO", "_"}, {"THREE", "_"}, {"SOLO", "_"}, {"RETN", "default"}}));
  EXPECT_NE(program_->terminal().find("chosen first"), std::string::npos);
  // Space twice clears the box again: the group is left without a set box.
  EXPECT_EQ(run({"-f", scr}, "Boxes", "  \n"), 0);
  EXPECT_EQ(eval({"ONE", "TWO"}), (Values{{"ONE", "_"}, {"TWO", "_"}}));
}

TEST_F(Form, ScreenSwitchesAndPopUps) {
  const std::string first = file("first.scr",
                                 "fulls\nname:first\ntitle:First\n"
                                 "etext:10,3,20::A\n"
                                 "pbutton:10,20:_Next:>second\n"
                                 "pbutton:30,20:_Pop:^popup\n"
                                 "pbutton:50,20:_Back:^\n"
                                 "pbutton:60,20:_Lost:>nowhere\n"
                                 "pbutton:70,20:_Gone:^nowhere\n"
                                 "pbutton:70,21:_Empty:^empty\n");
  const std::string second = file("second.scr",
                                  "fulls\nname:second\ntitle:Second\n"
                                  "etext:10,3,20::B\n"
                                  "pbutton:10,20:P_rev:<first\n");
  const std::string popup = file("popup.scr",
                                 "pop:30,6\nname:popup\ntitle:Popped\n"
                                 "etext:2,2,10::C\n"
                                 "pbutton:2,4:_Up:^\n"
                                 "pbutton:12,4:_Again:^popup\n");
  const std::string empty = file("empty.scr",
                                 "pop:30,6\nname:empty\ntext:\nnothing here\nendtext:\n");
  const std::string list = first + "," + second + "," + popup + "," + empty;
  // Values survive screen changes; NEXT and PREV find the '>' and '<' buttons.
  EXPECT_EQ(run({"-f", list}, "First", "a" + kNext + "b" + kPrev + "x\n"), 0);
  EXPECT_EQ(eval({"A", "B", "RETN"}), (Values{{"A", "ax"}, {"B", "b"}, {"RETN", "default"}}));
  // A pop-up over the first screen, then back; hot keys of the screen shown.
  EXPECT_EQ(run({"-f", list}, "First", "\tp" + std::string("c\tu") + "\x1b"), 0);
  EXPECT_EQ(eval({"A", "C", "RETN"}), (Values{{"A", "<unset>"}, {"C", "c"}, {"RETN", "cancel"}}));
  EXPECT_NE(program_->terminal().find("Popped"), std::string::npos);
  // A pop-up without anything to enter still takes the end keys.
  EXPECT_EQ(run({"-f", list}, "First", "\te\t\r\n"), 0);
  EXPECT_EQ(eval({"RETN"}), (Values{{"RETN", "default"}}));
  EXPECT_NE(program_->terminal().find("nothing here"), std::string::npos);

  struct Error {
    std::string keys;
    std::string message;
  };
  const Error errors[] = {
      {"\tb", "return from screen first not allowed"},
      {"\tl", "switch to screen nowhere from first unsuccessful"},
      {"\tg", "pop up screen nowhere from first unsuccessful"},
      // The stack holds 22 screens above the first one.
      {"\tp\t" + std::string(22, 'a'), "pop up screen popup from popup unsuccessful"},
  };
  for (const Error& e : errors) {
    SCOPED_TRACE(e.message);
    program_ = start({"-f", list});
    ASSERT_TRUE(program_->wait_for("First"));
    program_->type(e.keys);
    ASSERT_TRUE(program_->wait_for(e.message));
    program_->type("x");
    EXPECT_EQ(program_->wait_exit(), 3);
    EXPECT_EQ(program_->out(), "");
  }
}

TEST_F(Form, PickListGadgets) {
  const std::string scr = file("pick.scr",
                               "fulls\ntitle:Pick\n"
                               "poplist:10,3::COLOR:Red:Green:Blue:black\n"
                               "etext:10,8,10/3::PW\n");
  struct Case {
    std::string keys;
    std::string color;
  };
  const Case cases[] = {
      {"1\n", "Green"},   // any key that is not a letter cycles
      {"11\n", "Blue"},
      {"111\n", "black"},
      {"1111\n", "Red"},  // after the last, the first
      {"b\n", "Blue"},    // a letter selects by its upper case
      {"bb\n", "Blue"},   // no other 'B': stays ('black' is never reached)
      {".w" + kDown + kDown + "\r\n", "Blue"},  // '.' then 'w' opens the list
      {kF3 + kUp + kUp + "\r\n", "Red"},          // UP stops at the first item
      {kRight + "\t\n", "Red"},                   // TAB in the list: unchanged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    EXPECT_EQ(run({"-f", scr}, "Pick", c.keys), 0);
    // A press on a pick list takes the screen's default action, as on the
    // other data gadgets, never the list's variable name.
    EXPECT_EQ(eval({"COLOR", "RETN"}), (Values{{"COLOR", c.color}, {"RETN", "default"}}));
  }
}

TEST_F(Form, APickListNearTheBottomIsMovedUpIntoTheWindow) {
  // The window ends at row 23; a boxed list of three at row 20 would reach
  // row 25, so its items go to rows 19 to 21 and its box ends at row 22.
  const std::string scr = file("low.scr", "fulls\ntitle:Low\npoplist:10,20::C:Red:Green:Blue\n");
  EXPECT_EQ(run({"-f", scr}, "Low", kF3 + kDown + "\r\n"), 0);
  EXPECT_EQ(eval({"C"}), (Values{{"C", "Green"}}));
  EXPECT_NE(program_->terminal().find("\x1b[20;12H\x1b[7mRed"), std::string::npos);
  EXPECT_NE(program_->terminal().find("\x1b[23;11HM"), std::string::npos);
}

TEST_F(Form, HiddenFieldsShowStarsAfterAListCloses) {
  const std::string scr = file("hidden.scr",
                               "fulls\ntitle:Hide\n"
                               "poplist:10,3::COLOR:Red:Green\n"
                               "etext:10,8,10:\\p:PW\n");
  EXPECT_EQ(run({"-f", scr}, "Hide", "\tsecret\t" + kF3 + "\r\n"), 0);
  EXPECT_EQ(eval({"PW"}), (Values{{"PW", "secret"}}));
  EXPECT_EQ(program_->terminal().find("secret"), std::string::npos);
  EXPECT_NE(program_->terminal().find("******"), std::string::npos);
}

TEST_F(Form, ScrollingWindowsAndClicks) {
  std::string lines;
  for (int i = 1; i <= 10; ++i)
    lines += "line " + std::to_string(i) + " " + std::string(40, static_cast<char>('a' + i)) + "\n";
  const std::string data = file("lines.txt", lines);
  // A frame 20 wide and 5 high: three rows of 16 characters.
  const std::string scr = file("swin.scr",
                               "fulls\ntitle:Window\n"
                               "dswin:10,3,20,5:" + data + ":PICK\n"
                               "etext:40,3,10::A\n"
                               "pbutton:40,10:_Go:go\n");
  struct Case {
    std::string keys;
    Values values;
  };
  const Case cases[] = {
      // Down past the bottom row scrolls by one; space selects.
      {kDown + kDown + kDown + " \n", {{"PICK", "4,1"}, {"RETN", "default"}}},
      {" \n", {{"PICK", "1,0"}}},
      {"  \n", {{"PICK", "-1,0"}}},
      // Page down moves by h - 3 lines and puts the cursor on the first row.
      {kNext + " \n", {{"PICK", "3,2"}}},
      {kNext + kNext + kNext + kNext + kNext + " \n", {{"PICK", "9,8"}}},
      {kNext + kPrev + kPrev + " \n", {{"PICK", "1,0"}}},
      {kUp + " \n", {{"PICK", "1,0"}}},
      // A click on the field focuses it; on the button presses it.
      {click_at(41, 3, 41, 3) + "typed" + click_at(41, 10, 41, 10),
       {{"A", "typed"}, {"RETN", "go"}}},
      // Press and release apart do nothing.
      {click_at(41, 10, 42, 10) + "\n", {{"A", "<unset>"}, {"RETN", "default"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    EXPECT_EQ(run({"-f", scr}, "Window", c.keys), 0);
    std::vector<std::string> names;
    for (const auto& [name, value] : c.values) names.push_back(name);
    EXPECT_EQ(eval(names), c.values);
  }
  // Each row shows one line cut to the window.
  EXPECT_NE(program_->terminal().find("line 1 bbbbbbbbb"), std::string::npos);
  EXPECT_EQ(program_->terminal().find("line 1 bbbbbbbbbb"), std::string::npos);
}

// The README's form script as a user runs it, formpad found on PATH: the
// greeting from the values that eval assigned after OK and its checks, and
// nothing after ESC.
TEST_F(Form, TheReadmeScriptGreetsWithTheValuesTyped) {
  const std::string bin = std::string(fptest::kFormpad).substr(0, std::string(fptest::kFormpad).rfind('/'));
  struct Case {
    const char* what;
    std::string keys, out;
  } cases[] = {
      {"ok", "Ann\t7/4/76\tO", "Hello Ann, born 07/04/1976 00 00 00\n"},
      {"cancelled", "Ann\x1b", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PtyOptions options;
    options.env = {{"TERMINFO", fptest::kTerminfo},
                   {"TERM", "fp-acs"},
                   {"PATH", bin + ":/usr/bin:/bin"},
                   {"TMPDIR", sandbox_.root()}};
    options.unset_env = {"LINES", "COLUMNS"};
    program_ = std::make_unique<PtyProgram>();
    ASSERT_TRUE(program_->start({"/bin/sh", std::string(MOKAL_SOURCE_DIR) + "/scripts/ask_form.sh"}, options));
    ASSERT_TRUE(program_->wait_for("Who are you?"));
    program_->type(c.keys);
    EXPECT_EQ(program_->wait_exit(), 0);
    EXPECT_EQ(program_->out(), c.out);
  }
  // The screen file (mktemp's tmp.*) went with the script.
  for (const auto& e : std::filesystem::directory_iterator(sandbox_.root()))
    EXPECT_FALSE(e.path().filename().string().starts_with("tmp.")) << e.path();
}

TEST_F(Form, ChecksMoveTheFocusAndHoldTheValues) {
  const std::string first = file("first.scr",
                                 "fulls\nname:first\ntitle:First\n"
                                 "etext:10,3,20::WHEN:DATE\n"
                                 "pbutton:10,20:_Save:save:Y\n"
                                 "pbutton:30,20:_Quick:quick\n");
  const std::string second = file("second.scr",
                                  "fulls\nname:second\ntitle:Second\n"
                                  "etext:10,3,20::NEED:CHAR:N\n");
  const std::string list = first + "," + second;
  program_ = start({"-f", list});
  ASSERT_TRUE(program_->wait_for("First"));
  program_->type("1/2/99\tS");
  ASSERT_TRUE(program_->wait_for("Missing value in required field!"));
  // The second screen is shown, the focus on the empty field.
  program_->type("x");
  ASSERT_TRUE(program_->wait_for("Second"));
  program_->type("filled" + kPrev);  // no '<' button: nothing
  program_->type("\n");              // its default action, no check
  EXPECT_EQ(program_->wait_exit(), 0);
  EXPECT_EQ(eval({"WHEN", "NEED", "RETN"}),
            (Values{{"WHEN", "01/02/1999 00 00 00"}, {"NEED", "filled"}, {"RETN", "default"}}));

  // A bad date keeps the form going, as the check left it (a time added).
  program_ = start({"-f", list});
  ASSERT_TRUE(program_->wait_for("First"));
  program_->type("2/29/1997\ts");
  ASSERT_TRUE(program_->wait_for("Day out of range in date field!"));
  program_->type("x" + std::string(19, '\x08') + "1/2/99\tq");
  EXPECT_EQ(program_->wait_exit(), 0);
  EXPECT_EQ(eval({"WHEN", "RETN"}), (Values{{"WHEN", "1/2/99"}, {"RETN", "quick"}}));
}

TEST_F(Form, SqlFilesTakeTheFirstOfAddWhereUpdate) {
  const std::string scr = file("sql.scr",
                               "fulls\ntitle:Sql\n"
                               "etext:10,3,20::NAME:CHAR\n"
                               "etext:10,4,20::WHEN:DATE\n"
                               "etext:10,5,20:5:N:NUMBER\n");
  const std::string keys = "O'Neil\t*\n";
  const std::string add = sandbox_.path("add.sql"), where = sandbox_.path("where.sql"),
                    update = sandbox_.path("update.sql");
  EXPECT_EQ(run({"-A" + add, "-W" + where, "-f", scr}, "Sql", keys), 0);
  EXPECT_EQ(testsupport::read_file(add), "NAME 'O''Neil'\nWHEN NULL\nN 5\n");
  EXPECT_EQ(testsupport::read_file(where), "");
  EXPECT_EQ(program_->out(), "RETN=default\n");
  EXPECT_EQ(run({"-U" + update, "-W" + where, "-f", scr}, "Sql", keys), 0);
  EXPECT_EQ(testsupport::read_file(where), "NAME like 'O''Neil'\nWHEN IS NULL\n");
  EXPECT_EQ(testsupport::read_file(update), "");
  EXPECT_EQ(run({"-U" + update, "-f", scr}, "Sql", keys), 0);
  EXPECT_EQ(testsupport::read_file(update), "NAME = 'O''Neil'\nWHEN = NULL\n");
}

TEST_F(Form, VariablesFromTheInputFile) {
  const std::string vars = file("vars", "first value\n$(touch pwned)\n");
  const std::string scr = file("vars.scr",
                               "fulls\ntitle:Vars\n"
                               "etext:10,3,30:${0}:A\n"
                               "etext:10,4,30:${1}:B\n");
  EXPECT_EQ(run({"-I" + vars, "-f", scr}, "Vars", kDelete + "\t" + kDelete + "\n"), 0);
  EXPECT_EQ(eval({"A", "B"}), (Values{{"A", "first value"}, {"B", "$(touch pwned)"}}));
  EXPECT_FALSE(::access(sandbox_.path("pwned").c_str(), F_OK) == 0);
}

TEST_F(Form, PickListMode) {
  struct Case {
    std::vector<std::string> args;
    std::string keys;
    std::string out;
  };
  const Case cases[] = {
      {{"-l", "10", "5", "Alpha", "Beta", "Gamma"}, kDown + "\r", "FORMPAD=1\n"},
      {{"-l", "10", "5", "Alpha", "Beta", "Gamma"}, "\t", "FORMPAD=-2\n"},
      {{"-l", "10", "5", "Alpha", "Beta", "Gamma"}, "\x1b", "FORMPAD=-3\n"},
      {{"-l", "10", "5", "Alpha", "Beta", "Gamma"}, kUp + "\r", "FORMPAD=0\n"},
      {{"-l", "10", "5", "Alpha", "Beta", "Gamma"}, kUp + kDown + kDown + kDown + "\r",
       "FORMPAD=0\n"},
      {{"-l", "10", "5", "Alpha", "beta", "Bravo"}, "b\r", "FORMPAD=2\n"},
      {{"-l", "10", "5", "Alpha", "beta", "Bravo"}, "bbz\r", "FORMPAD=2\n"},
      {{"-l", "10", "5", "Alpha", "Beta", "Gamma"}, " \n", "FORMPAD=1\n"},
      // A click on the third item; clicks beside or below the list are ignored.
      {{"-l", "10", "5", "Alpha", "Beta", "Gamma"},
       click_at(40, 6, 40, 6) + click_at(11, 9, 11, 9) + click_at(11, 7, 11, 7), "FORMPAD=2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    EXPECT_EQ(run(c.args, c.args.back(), c.keys), 0);
    EXPECT_EQ(program_->out(), c.out);
  }
  // Boxed at column 10, row 5: the box from there, the first item inside.
  EXPECT_EQ(run({"-l", "-b", "10", "5", "Alpha", "Beta", "Gamma",
                 "A-much-longer-item-than-the-item-buffer-holds"},
                "Beta", "\r"),
            0);
  EXPECT_EQ(program_->out(), "FORMPAD=0\n");
  EXPECT_NE(program_->terminal().find("\x1b(0\x1b[6;11HL"), std::string::npos);
  EXPECT_NE(program_->terminal().find("\x1b[7;12H\x1b[7mAlpha"), std::string::npos);
  // Items are cut to the 39 characters of the item buffer.
  EXPECT_NE(program_->terminal().find("A-much-longer-item-than-the-item-buffer"), std::string::npos);
  EXPECT_EQ(program_->terminal().find("A-much-longer-item-than-the-item-buffer-"), std::string::npos);
}

TEST_F(Form, ProgressBarCellsAndScale) {
  struct Case {
    std::string args;
    std::vector<std::string> drawn;
  };
  const Case cases[] = {
      // 40 wide at 50 of 100: 20 cells from column 20, the scale below.
      {"10,40,50,100",
       {"\x1b[12;21H0", "\x1b[12;29H25", "\x1b[12;39H50", "\x1b[12;49H75", "\x1b[12;58H100",
        "\x1b[11;21H\x1b[7m" + std::string(20, ' ') + "\x1b[m"}},
      // A total of 0 or less draws an empty bar; the current value is clamped.
      {"10,40,5,0", {"\x1b[11;21H\x1b[7m\x1b[m"}},
      {"10,40,500,100", {"\x1b[11;21H\x1b[7m" + std::string(40, ' ') + "\x1b[m"}},
      {"10,40,-5,100", {"\x1b[11;21H\x1b[7m\x1b[m"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    program_ = start({"-t", c.args});
    EXPECT_EQ(program_->wait_exit(), 0);
    EXPECT_EQ(program_->out(), "");
    for (const std::string& d : c.drawn)
      EXPECT_NE(program_->terminal().find(d), std::string::npos) << d;
  }
}

}  // namespace
