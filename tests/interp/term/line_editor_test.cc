// The line editor: its echo bytes on a pty for typing, moving, inserting,
// deleting, the history and the bell (one table), and the key sets of
// "config/kwekeys".
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "interp/core/runtime.h"
#include "interp/term/line_editor.h"
#include "interp/term/term_state.h"
#include "tests/interp/term/term_probe_run.h"
#include "tests/support/pty_program.h"
#include "tests/support/sandbox.h"

namespace {

using termtest::wire;

// Default keys.
constexpr char kLeft[] = "\x1a";
constexpr char kRight[] = "\x1f";
constexpr char kStart[] = "\x1d";
constexpr char kEnd[] = "\x1c";
constexpr char kInsert[] = "\x19";
constexpr char kBack[] = "\x10";
constexpr char kForward[] = "\x0e";
// The same byte also closes a function-key sequence, as in SOH '8' ETB. Inside such a sequence it
// must not clear the line: the row with the unknown keys expects two bells and the 'a' still in
// place.
constexpr char kClear[] = "\x17";
constexpr char kDelete[] = "\x7f";
constexpr char kDeleteLeft[] = "\b";

// The echo that wipes n characters to the left of the cursor: back, blank, back for each. The
// cursor must already stand behind the last of them, so clearing "abcd" from its third cell first
// echoes "cd" and then rubout(4).
std::string rubout(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "\b \b";
  return s;
}

// One editing session. The keys for all its lines are typed in one go, with a CR ending each line,
// so a later line reads what the earlier ones left over.
struct Case {
  const char* what;
  std::vector<std::string> lines;  // "line:max" steps
  std::string keys;
  std::string echo;                // in 7-bit form
  std::string result;              // "line=... length=n;" for each line
  // These run after the editor is loaded and before the first line is read, so a setting such as
  // "esc:3" is in force for every line.
  std::vector<std::string> before = {};  // steps before the lines
};

// Runs the probe with the editor loaded (default keys), types the keys once
// the first line is read, and returns the line results; echo gets the
// screen bytes.
std::string edit(const Case& c, std::string* echo) {
  std::vector<std::string> steps{"init", "editor:"};
  steps.insert(steps.end(), c.before.begin(), c.before.end());
  steps.insert(steps.end(), c.lines.begin(), c.lines.end());
  testsupport::PtyProgram p;
  // A failure comes back as text in angle brackets. It can never equal an expected result, so the
  // comparison in the caller fails and shows the reason; the echo is then left as it was.
  if (!termtest::start_probe(p, steps)) return "<no start>";
  if (!p.wait_for("> " + c.lines.front() + "\n")) return "<no line> " + p.err();
  p.type(c.keys);
  if (p.wait_exit() != 0) return "<exit> " + p.err();
  *echo = p.out();
  std::string r;
  // The announcements read "> line:10" with a colon, so searching for "line=" finds the results
  // alone. Each is cut at its line feed and closed with ';'.
  for (std::size_t at = p.err().find("line="); at != std::string::npos;
       at = p.err().find("line=", at + 1))
    r += p.err().substr(at, p.err().find('\n', at) - at) + ";";
  return r;
}

TEST(LineEditor, EchoesEveryEdit) {
  const std::string abcd = "abcd";
  // To read an echo, follow the cursor. Inserting X at the third cell of "abcd" sends X, redraws
  // "cd" and steps back twice; the CR then sends "cd" again to bring the cursor to the end.
  // Deleting there sends "d" and a blank over the old last cell, steps back twice, and the CR
  // sends "d".
  const Case cases[] = {
      {"typing", {"line:10"}, "abc\r", "abc", "line=abc length=3;"},
      {"left, right, start, end", {"line:10"},
       abcd + kLeft + kLeft + kRight + kStart + kEnd + "\r", "abcd\b\bc\b\b\babcd",
       "line=abcd length=4;"},
      {"overwrite in the middle", {"line:10"}, abcd + kLeft + kLeft + "X\r", "abcd\b\bXd",
       "line=abXd length=4;"},
      {"insert in the middle", {"line:10"}, std::string(kInsert) + abcd + kLeft + kLeft + "X\r",
       "abcd\b\bXcd\b\bcd", "line=abXcd length=5;"},
      {"delete at the cursor", {"line:10"}, abcd + kLeft + kLeft + kDelete + "\r",
       "abcd\b\bd \b\bd", "line=abd length=3;"},
      {"delete left at the end", {"line:10"}, abcd + kDeleteLeft + "\r", "abcd\b \b",
       "line=abc length=3;"},
      {"clear the line", {"line:10"}, abcd + kLeft + kLeft + kClear + "x\r",
       "abcd\b\bcd" + rubout(4) + "x", "line=x length=1;"},
      {"overwrite at the field's end rings", {"line:3"}, "abcd\r", "abc\a", "line=abc length=3;"},
      {"insert into a full field rings", {"line:3"}, std::string(kInsert) + "abc" + kLeft + "d\r",
       "abc\b\ac", "line=abc length=3;"},
      {"keys the key set does not know ring", {"line:10"}, "a\x02\x01" "8\x17\r", "a\a\a",
       "line=a length=1;"},
      {"history back on a fresh ring changes nothing", {"line:10"}, std::string("x") + kBack + "\r",
       "x", "line=x length=1;"},
      {"a line entered twice in a row is kept once", {"line:10", "line:10", "line:10"},
       std::string("abc\r") + kBack + "\r" + kBack + kBack + "\r", "abcabcabc" + rubout(3),
       "line=abc length=3;line=abc length=3;line= length=0;"},
      {"history back and forward", {"line:10", "line:10", "line:10"},
       std::string("one\rtwo\r") + kBack + kBack + kForward + "\r",
       "onetwotwo" + rubout(3) + "one" + rubout(3) + "two",
       "line=one length=3;line=two length=3;line=two length=3;"},
      {"a recalled line is cut to the field", {"line:10", "line:3"},
       std::string("abcdef\r") + kBack + "\r", "abcdefabc",
       "line=abcdef length=6;line=abc length=3;"},
      {"SOH '3' ETB from a t630 keyboard is the start key", {"line:10"}, "ab\x01" "3\x17X\r",
       "ab\b\bXb", "line=Xb length=2;"},
      {"ESCAPE with action 3 clears the line", {"line:10"}, "ab\x1b" "c\r", "ab" + rubout(2) + "c",
       "line=c length=1;", {"esc:3"}},
      {"the cursor shows insert mode on model 1", {"line:10"}, std::string(kInsert) + "a\r",
       "\x1b[?62;3ha\x1b[?62;1h", "line=a length=1;", {"model:1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string echo;
    // The edit has to run before the echo is compared, since it fills the string. Neither check
    // stops the loop, so one bad row does not hide the others.
    EXPECT_EQ(edit(c, &echo), c.result);
    EXPECT_EQ(echo, wire(c.echo));
  }
}

// EDIT where the first key decides (the monitor's editors) on "ABCD".
TEST(LineEditor, FirstKeyOfAnEditDecides) {
  // With CR as the first key, char and length are both 5, one more than the four characters of the
  // value. When ESCAPE ends the input they are 4.
  struct Row {
    const char* what;
    std::string keys;
    std::string echo;
    std::string result;
    std::vector<std::string> before = {};
  } rows[] = {
      {"CR keeps the value", "\r", "\tABCD", "edit=ABCD char=5 length=5 status=0"},
      {"DEL erases it and reads anew", "\x7fxy\r", "\tABCD\a" + rubout(4) + "xy",
       "edit=xy char=2 length=2 status=0"},
      {"BS takes the last character back", "\bZ\r", "\tABCD\b\xA0\bZ",
       "edit=ABCZ char=4 length=4 status=0"},
      {"a printable key replaces the value", "qr\r", "\tABCD" + rubout(4) + "qr",
       "edit=qr char=2 length=2 status=0"},
      {"ESCAPE ending the input keeps it", "\x1b", "\tABCD\a", "edit=ABCD char=4 length=4 status=2",
       {"esc:1"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // No "editor:" step here, unlike in edit(): these rows run without loading the line editor.
    std::vector<std::string> steps{"init"};
    steps.insert(steps.end(), r.before.begin(), r.before.end());
    steps.push_back("editalpha:8:ABCD");
    testsupport::PtyProgram p;
    ASSERT_TRUE(termtest::start_probe(p, steps));
    ASSERT_TRUE(p.wait_for("> editalpha:8:ABCD\n"));
    p.type(r.keys);
    ASSERT_EQ(p.wait_exit(), 0) << p.err();
    // The line feed belongs to the search, so the status must be the last thing on the line.
    EXPECT_NE(p.err().find(r.result + "\n"), std::string::npos) << p.err();
    std::string echo = r.echo;
    // Puts the expected echo into 8-bit form by setting the top bit, so 'A' (0x41) is awaited as
    // 0xC1. The blank that BS sends is written in the table as \xA0, which has that bit already.
    for (char& ch : echo)
      if (ch != '\xA0') ch = static_cast<char>(ch | 0x80);
    EXPECT_EQ(p.out(), echo);
  }
}

// Key sets from "config/kwekeys" under the KWE root, loaded in this
// process.
class KeySetTest : public testsupport::SandboxTest {
 protected:
  // The loaded key set is global to this test process, so it is dropped before another test can
  // see it.
  void TearDown() override { interp::term::ed_unload(); }

  // The file and the root must be in place before the keys are loaded. Loading is expected to
  // return 1 even when no line fits or the line is dropped. The key set is returned as a copy, so
  // the caller may unload afterwards.
  interp::term::EditKeySet load(const std::string& file, const char* name) {
    EXPECT_TRUE(testsupport::write_file(sandbox_.kwe() + "/config/kwekeys", file));
    interp::core::g_proc.root = sandbox_.kwe();
    EXPECT_EQ(interp::term::ed_load_keys(name), 1);
    EXPECT_TRUE(interp::term::g_term.line_editor_loaded);
    return interp::term::edit_keyset;
  }
};

TEST_F(KeySetTest, LinesSetKeysInsertModeAndHistory) {
  using interp::term::kDefaultKeys;
  // Default codes with some replaced, counted from 0: {15, 5} sets the sixteenth code to 5.
  auto with = [](std::vector<std::pair<int, int>> changes) {
    std::array<int, 16> k = kDefaultKeys;
    for (auto [at, code] : changes) k[at] = code;
    return k;
  };
  // The tail of this comment line looks like an entry for "vt". If the reader took it for a new
  // line, the first code would be 1 instead of the 4 from the line below it.
  const std::string long_line = "# " + std::string(90, 'x') + " vt:1\n";
  struct Row {
    const char* what;
    std::string file;
    const char* name;
    std::array<int, 16> keys;
    bool insert;
    // A count of 10 in the last field gives 12 slots. A count of 0 or 21 gives 7, the same as no
    // count at all.
    int slots;
  } rows[] = {
      {"empty name: the defaults", "vt:1,2:1:3\n", "", kDefaultKeys, false, 7},
      {"fifteen empty fields, then the escape key", "vt:,,,,,,,,,,,,,,,5:1:10\n", "vt",
       with({{15, 5}}), true, 12},
      {"decimal, hex and octal codes", "# comment\n  # indented comment\nvt:1,0x1F,010\n", "vt",
       with({{0, 1}, {1, 31}, {2, 8}}), false, 7},
      {"the first line of the name wins", "xx:9\nvt:2::0\nvt:3:1:5\n", "vt", with({{0, 2}}), false, 7},
      {"a bad key field drops the line", "vt:1,zz,3:1:5\n", "vt", kDefaultKeys, false, 7},
      {"a history count beyond 20 keeps 7 slots", "vt:::21\n", "vt", kDefaultKeys, false, 7},
      {"the rest of an over-long line is no line", long_line + "vt:4\n", "vt", with({{0, 4}}), false, 7},
      {"no line for the name", "vt:1\n", "other", kDefaultKeys, false, 7},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const interp::term::EditKeySet set = load(r.file, r.name);
    EXPECT_EQ(set.codes, r.keys);
    EXPECT_EQ(set.insert_default, r.insert);
    EXPECT_EQ(set.history_slots, r.slots);
    // TearDown runs once for the whole test, so each row unloads its own key set before the next
    // is loaded.
    interp::term::ed_unload();
  }
}

TEST_F(KeySetTest, WithoutTheFileTheDefaultsAreLoaded) {
  // The root is set by hand because load() would write the very file that has to be absent.
  interp::core::g_proc.root = sandbox_.kwe();
  ASSERT_EQ(interp::term::ed_load_keys("vt"), 1);
  EXPECT_EQ(interp::term::edit_keyset.codes, interp::term::kDefaultKeys);
  EXPECT_TRUE(interp::term::g_term.line_editor_loaded);
}

}  // namespace
