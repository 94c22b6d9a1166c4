// Field input on a pty: string and number fields, their keys and limits,
// '?' help, and the ESC and ^X levels.
#include "tests/tio/toolkit_fixture.h"

namespace tiotest {
namespace {

// One field step, the keys typed into it and what must come back. After its name, step holds the
// default, the buffer size or highest number, the field width, the help name ("-" for none) and 1
// if the default is offered.
struct FieldCase {
  const char* step;
  const char* keys;
  const char* result;
  int beeps;
  const char* shown;  // the field's cells afterwards ("" : not checked)
};

class Input : public ToolkitTest {
 protected:
  // Runs every case as one field on a row of its own, typing its keys only
  // when the step before has reported.
  void run_fields(const std::vector<FieldCase>& cases, ScreenOptions options = {}) {
    // Two steps per case, so each case yields two reports. Rows repeat after 20 cases; the check
    // of the cells below must use the same row and column.
    std::vector<std::string> steps;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      steps.push_back("move|" + std::to_string(i % 20) + "|10");
      steps.push_back(cases[i].step);
    }
    auto p = start(steps, options);
    int bells = p->screen().bells();
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const FieldCase& c = cases[i];
      SCOPED_TRACE(std::string(c.step) + " keys " + c.keys);
      // A missing report would shift all later ones, so the run stops here. Waiting for it also
      // keeps the keys out of the field before.
      ASSERT_EQ(report(*p), "move 0");
      p->type(c.keys);
      EXPECT_EQ(report(*p), c.result);
      EXPECT_EQ(p->screen().bells() - bells, c.beeps);
      // The count starts anew for each case, so one wrong number of beeps does not fail the cases
      // after it.
      bells = p->screen().bells();
      const std::string shown = c.shown;
      if (!shown.empty()) {
        const int row = static_cast<int>(i % 20);
        // The length of shown sets how many cells are compared: "abc " for a field of width 3 also
        // covers the cell behind it.
        EXPECT_EQ(p->screen().text(row, 10, static_cast<int>(shown.size())), shown);
      }
    }
  }
};

TEST_F(Input, StringFields) {
  // A key that does not fit beeps and is dropped: "abcd" in width 3 gives "abc". DEL empties the
  // field with a beep, so "abc", DEL, "d" gives "d". A typed '?' can be taken back with backspace:
  // "ab?", backspace, "c" gives "abc".
  run_fields({
      {"getstr|-|10|3|-|0", "abcd\r", "getstr 0 [abc] guard #", 1, "abc "},
      {"getstr|-|10|5|-|0", "\bxy\bz\r", "getstr 0 [xz] guard #", 1, "xz   "},
      {"getstr|-|10|5|-|0", "a\tb\r", "getstr 0 [a~b] guard #", 0, "a~b  "},
      {"getstr|-|10|5|-|0", "a\x01\r", "getstr 0 [a\\x01] guard #", 0, "a~   "},
      {"getstr|-|10|5|-|0", "abc\x7f" "d\r", "getstr 0 [d] guard #", 1, "d    "},
      {"getstr|hello|10|8|-|1", "\b\bp\r", "getstr 0 [help] guard #", 0, "help     "},
      {"getstr|hello|10|8|-|0", "\r", "getstr 0 [] guard #", 0, "         "},
      {"getstr|ab?|10|4|-|1", "\r", "getstr 0 [ab?] guard #", 0, "ab? "},
      {"getstr|-|10|5|-|0", "ab?\bc\r", "getstr 0 [abc] guard #", 0, "abc  "},
      {"getstr|-|10|5|-|0", "?x\b\r", "getstr 0 [] guard #", 1, "     "},
      {"getstr|-|10|2|-|0", "ab?\r", "getstr 0 [ab] guard #", 1, "ab "},
      // A default longer than the field, or a field wider than the buffer.
      {"getstr|toolong|10|4|-|0", "", "getstr -1 [tool] guard #", 0, ""},
      {"getstr|-|4|4|-|0", "", "getstr -1 [] guard #", 0, ""},
      {"pad|ab|10|5|-|1", "\r", "pad 0 [ab   ] guard #", 0, "ab   "},
      {"pad|-|10|5|-|0", "xyz\r", "pad 0 [xyz  ] guard #", 0, ""},
      {"pad|-|200|81|-|0", "", "pad -1 [] guard #", 0, ""},
  });
}

TEST_F(Input, NumberFields) {
  // A digit that would pass the limit is refused: with 31, "35" beeps and gives 3. Enter after a
  // lone sign clears the field and input goes on, so "-", Enter, "-7", Enter gives -7. Status 1
  // marks an empty field, which also returns 0.
  run_fields({
      {"getnum|0|31|2|-|0", "35\r", "getnum 3 status 0", 1, " 3"},
      {"getnum|0|99|3|-|0", "-\r-7\r", "getnum -7 status 0", 0, " -7"},
      {"getnum|0|99|3|-|0", "+\r\r", "getnum 0 status 1", 0, "   "},
      {"getnum|0|99|3|-|0", "\r", "getnum 0 status 1", 0, "   "},
      {"getnum|25|99|4|-|1", "\r", "getnum 25 status 0", 0, "  25"},
      {"getnum|2|99|4|-|1", "5\r", "getnum 25 status 0", 0, "  25"},
      {"getnum|2|99|4|-|1", "\b\r", "getnum 0 status 1", 0, "    "},
      {"getnum|0|999|4|-|0", "1+2\r", "getnum 12 status 0", 1, "  12"},
      {"getnum|0|999|4|-|0", "a7-\r", "getnum 7 status 0", 2, "   7"},
      {"getnum|0|999|4|-|0", "12\x7f" "3\r", "getnum 3 status 0", 1, "   3"},
      {"getnum|0|999|2|-|0", "123\r", "getnum 12 status 0", 1, "12"},
      {"getnum|0|999|3|-|0", "\b\r", "getnum 0 status 1", 1, "   "},
      {"getnum|0|99|3|-|0", "4?\b2\r", "getnum 42 status 0", 0, " 42"},
      {"getnum|50|31|2|-|1", "", "getnum -1 status 0", 0, ""},
  });
}

// A jump abandons the field, so "jump" is reported in place of its result.
TEST_F(Input, EscapeLevelsJumpWhenEnabledAndAreIgnoredWhenNot) {
  auto p = start({"esc|1", "getstr|-|10|5|-|0", "esc|0", "getstr|-|10|5|-|0", "ctlx|1",
                  "getnum|0|99|3|-|0", "ctlx|0", "getnum|0|99|3|-|0", "esc|1", "ctlx|1",
                  "getstr|-|10|5|-|0", "getnum|0|99|3|-|0"});
  EXPECT_EQ(report(*p), "esc 1");
  p->type("ab\x1b");
  EXPECT_EQ(report(*p), "jump esc");
  EXPECT_EQ(report(*p), "esc 0");
  // The literals are split because a hex escape would take the following "b" as another digit.
  p->type("a\x1b" "b\x18" "\r");
  EXPECT_EQ(report(*p), "getstr 0 [ab] guard #");
  EXPECT_EQ(report(*p), "ctlx 1");
  p->type("1\x18");
  EXPECT_EQ(report(*p), "jump ctlx");
  EXPECT_EQ(report(*p), "ctlx 0");
  p->type("1\x18" "2\r");
  EXPECT_EQ(report(*p), "getnum 12 status 0");
  // Each key goes to its own level.
  EXPECT_EQ(report(*p), "esc 1");
  EXPECT_EQ(report(*p), "ctlx 1");
  // With both levels on, ^X leaves the string field and ESC the number field.
  p->type("\x18");
  EXPECT_EQ(report(*p), "jump ctlx");
  p->type("\x1b");
  EXPECT_EQ(report(*p), "jump esc");
}

TEST_F(Input, QuestionMarkAndEnterShowTheHelpAndOfferTheFieldAgain) {
  add_help("NAMEHELP", "Type your name.\n");
  auto p = start({"move|2|0", "puts|Name:", "getstr|Bob|10|6|NAMEHELP|1", "move|3|0",
                  "getnum|0|99|3|NAMEHELP|0"});
  for (const char* done : {"move 0", "puts 0"}) ASSERT_EQ(report(*p), done);
  // The "x" follows the offered "Bob" and is lost when the help returns; "y" typed afterwards
  // therefore gives "Boby".
  p->type("x?\r");
  ASSERT_TRUE(p->wait_for([](const TermModel& t) {
    return t.row(0).starts_with("Type your name.") && t.row(2).starts_with("Hit <RETURN>");
  }));
  p->type("\r");
  // The screen comes back and the field starts again with its default.
  ASSERT_TRUE(p->wait_for([](const TermModel& t) { return t.row(2).starts_with("Name:Bob   "); }));
  p->type("y\r");
  EXPECT_EQ(report(*p), "getstr 0 [Boby] guard #");
  // Five cells of "Name:" and the six of the field. Row 0 must be blank again where the help text
  // stood.
  EXPECT_EQ(p->screen().text(2, 0, 11), "Name:Boby  ");
  EXPECT_EQ(p->screen().text(0, 0, 10), "          ");
  // In an empty number field the digits typed before stay.
  ASSERT_EQ(report(*p), "move 0");
  p->type("4?\r");
  ASSERT_TRUE(p->wait_for([](const TermModel& t) { return t.row(0).starts_with("Type your name."); }));
  // The first Enter leaves the help; "2" then joins the "4" that was kept, giving 42.
  p->type("\r2\r");
  EXPECT_EQ(report(*p), "getnum 42 status 0");
}

}  // namespace
}  // namespace tiotest
