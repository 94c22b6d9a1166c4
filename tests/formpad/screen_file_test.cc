// Screen files: keywords into screens and gadgets, their errors, positions,
// captions, fields, substitution and focus links.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "formpad/screen_file.h"
#include "formpad_fixture.h"

namespace {

using namespace formpad;

// Feeds small screen texts to the parser through an in-memory stream and checks the screen,
// gadgets and messages that come out. The fixture owns one screen, which every parse empties and
// fills again, so gadget pointers and references last only until the next parse or the end of the
// test. The atext and btext blocks live outside that screen, which is why the shared state is
// reset around each test as well. The cases go from errors through positions and captions to
// fields, substitution, focus links and scrolling windows.
class ScreenFile : public ::testing::Test {
 protected:
  void SetUp() override { fptest::reset_screens(); }
  void TearDown() override {
    free_gadgets(screen_);
    fptest::reset_screens();
  }

  // Adds the final newline itself, so case texts may leave it off. The stream reads straight from
  // the local string, which has to stay alive until fclose.
  ParseResult parse(const std::string& text) {
    // Gadgets of the previous parse are released before init_screen sets the screen up anew; the
    // last parse of a test is left to TearDown.
    free_gadgets(screen_);
    init_screen(screen_, "test.scr");
    std::string bytes = text + "\n";
    FILE* in = ::fmemopen(bytes.data(), bytes.size(), "r");
    ParseResult result = parse_screen(screen_, in);
    std::fclose(in);
    return result;
  }

  std::vector<gadget_list*> gadgets() {
    std::vector<gadget_list*> all;
    for (gadget_list* g = screen_.gadget_lp; g; g = g->next) all.push_back(g);
    return all;
  }

  // For texts that should yield exactly one gadget. The checks are EXPECT because gtest's ASSERT
  // needs a function returning void; after a failed parse the caller gets the empty static gadget
  // and can still read its fields.
  gadget_list& only_gadget(const std::string& text) {
    const ParseResult result = parse(text);
    EXPECT_EQ(result.status, 0) << result.message;
    static gadget_list none{};
    const auto all = gadgets();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? none : *all.back();
  }

  fptest::DrawCapture drawn_;  // frames drawn while reading stay out of the log
  // Value-initialized because the first parse hands it to free_gadgets before init_screen has run.
  per_screen screen_{};
};

TEST(ScreenList, EmptyNamesAreSkipped) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split_screen_list("one,,two,"), (V{"one", "two"}));
  EXPECT_EQ(split_screen_list(",only"), (V{"only"}));
  EXPECT_EQ(split_screen_list(",,"), V{});
}

TEST_F(ScreenFile, ErrorsGiveTheirMessageAndExitStatus) {
  ::setenv("FPT_BAD", "x;rm", 1);
  struct Case {
    const char* text;
    int status;
    std::string message;
  };
  // Status 2 goes with unknown commands, bad or missing parameters and bad names, status 3 with
  // wrong references, repeated texts, window commands out of place and files that can't be opened.
  // Names are checked after substitution: ${FPT_BAD} is reported by its value x;rm, while $(id) is
  // no substitution and is reported as written.
  const Case cases[] = {
      {"frobnicate now", 2, "Invalid Command: frobnicate now"},
      {"box:1,one,2,2", 2, "Invalid Command: box:1,one,2,2"},
      {"pop:99999999999,3", 2, "Invalid Command: pop:99999999999,3"},
      {"etext:1,1", 2, "Invalid Command: etext:1,1"},
      {"poplist:1,1:a:pick:x", 2, "Not enough parameters for popup list"},
      {"etext:1,1,5::bad-name:CHAR", 2, "Invalid name: bad-name"},
      {"etext:1,1,5::${FPT_BAD}:CHAR", 2, "Invalid name: x;rm"},
      {"etext:1,1,5::name_longer_than_nineteen:CHAR", 2,
       "Invalid name: name_longer_than_nineteen"},
      {"checkbox:1,1:_:9lives", 2, "Invalid name: 9lives"},
      {"poplist:1,1::a b:x:y", 2, "Invalid name: a b"},
      {"button:Ok:ok;reboot", 2, "Invalid name: ok;reboot"},
      {"bdefault:$(id)", 2, "Invalid name: $(id)"},
      {"checkbox:1,1:_:ok:c", 3, "checkbox save text reference error"},
      {"atext:1,1\nx\nendtext:\nbtext:1,2\nendtext:\natext:2,2\nendtext:", 3,
       "Screen file syntax error - multiple text"},
      {"swhigh:3", 3, "swhigh with no swin"},
      {"swpos:1,0", 3, "swpos with no swin"},
      {"swin:1,1,20,5:/nonexistent/list:w", 3, "Can't open '/nonexistent/list'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // parse renews only screen_, so the texts one case leaves in atext and btext would otherwise
    // still be there for the next.
    fptest::reset_screens();
    const ParseResult result = parse(c.text);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.message, c.message);
  }
}

TEST_F(ScreenFile, CommentsAndEmptyLinesAreSkippedButKeptInsideText) {
  ASSERT_EQ(parse("# a comment\n\nfulls\ntext:\n  indented\n# kept\n\nendtext:\n").status, 0);
  const auto all = gadgets();
  ASSERT_EQ(all.size(), 3u);
  const char* texts[] = {"  indented", "# kept", ""};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(std::string(all[i]->text), texts[i]);
    EXPECT_EQ(all[i]->flags, kFlagStatic);
    EXPECT_EQ(all[i]->x, 4);
    // Each line of the block becomes a gadget of its own on rows 2, 3 and 4; the empty one still
    // takes its row, with width 0.
    EXPECT_EQ(all[i]->y, 2 + i);
    EXPECT_EQ(all[i]->w, static_cast<int>(std::string(texts[i]).size()));
  }
}

TEST_F(ScreenFile, AutomaticButtonsStandRightToLeft) {
  // pop:60,10 gives the window (10, 7, 60, 10): right edge at column 70.
  ASSERT_EQ(parse("pop:60,10\nbutton:One:one\nbutton:Two:two\nbutton:Three:three").status, 0);
  const auto all = gadgets();
  ASSERT_EQ(all.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // The first button stands furthest right: x is 51, then 37, then 23.
    EXPECT_EQ(70 - all[i]->x, 19 + 14 * i);
    EXPECT_EQ(all[i]->y, 15);
  }
  // Every interactive gadget before a button counts for its place.
  ASSERT_EQ(parse("pop:60,10\netext:1,1,5::a:CHAR\nbutton:Ok:ok\npbutton:3,4:Go:go").status, 0);
  const auto mixed = gadgets();
  // The edit field takes the first place, so this button gets the second: 70 - 5 - 2 * 14 = 37,
  // the same column as Two above.
  EXPECT_EQ(mixed[1]->x, 70 - 5 - 28);
  // A button with its own position is placed relative to the window: 10 + 3 and 7 + 4.
  EXPECT_EQ(mixed[2]->x, 13);
  EXPECT_EQ(mixed[2]->y, 11);
}

TEST_F(ScreenFile, ButtonCaptionsFramesHotKeysAndActions) {
  struct Case {
    const char* line;
    std::string text;
    int w;
    char hotkey;
    const char* op;
    int dbtype;
  };
  // The letter after an underscore becomes the hot key in lower case and is stored with its high
  // bit set: S is 0x53 and turns into 0xd3. The underscore itself is dropped and not counted in
  // the width. A caption without a frame gets parentheses, an opening < or ( gets its partner, and
  // a leading blank is removed and means no frame. The action ends at the first blank. The first
  // literal is split because the a after \xd3 would be read as another hex digit.
  const Case cases[] = {
      {"button:_Save:save", "(\xd3" "ave)", 6, 's', "save", 0},
      {"button:<_Ok:ok:Y", "<\xcfk>", 4, 'o', "ok", kDbCheckFields},
      {"button:(Back:^", "(Back)", 6, 0, "^", 0},
      {"button: Plain:>next", "Plain", 5, 0, ">next", 0},
      {"button:Quit", "(Quit)", 6, 0, "", 0},
      {"button:E_xit:quit more words", "(E\xf8it)", 6, 'x', "quit", 0},
      {"button:Up _Q:^menu", "(Up \xd1)", 6, 'q', "^menu", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const gadget_list& g = only_gadget(std::string("pop:60,10\n") + c.line);
    EXPECT_EQ(std::string(g.text), c.text);
    EXPECT_EQ(g.w, c.w);
    EXPECT_EQ(g.hotkey, c.hotkey);
    EXPECT_EQ(std::string(g.op), c.op);
    EXPECT_EQ(g.dbtype, c.dbtype);
    EXPECT_EQ(g.flags, kFlagButton);
  }
}

TEST_F(ScreenFile, EditFieldsWidthCapacityTypeAndDefault) {
  struct Case {
    const char* line;
    int flags, w, m, dbtype;
    std::string text;
    const char* pattern;
  };
  const std::string long_default(100, 'd');
  // Named rather than built in the table, since the case keeps only its c_str() pointer.
  const std::string long_line = "etext:2,3,5:" + long_default + ":f:CHAR";
  // 10/40 means 10 columns on screen and room for 40 characters; without the slash the room equals
  // the width, and 500 is cut to kTextMax. The default \p hides the input and leaves the text
  // empty. An unknown type such as TEXT is accepted with dbtype 0. A default is limited by
  // kTextMax, not by the field's own room of 5.
  const Case cases[] = {
      {"etext:2,3,10/40:\\p:pw:VARCHAR2:N", kFlagEdit | kFlagHidden, 10, 40,
       kDbVarchar2 | kDbRequired, "", ""},
      {"etext:2,3,8:abc:code:NUMBER", kFlagEdit, 8, 8, kDbNumber, "abc", ""},
      {"detext:2,3,19:*:when:DATE", kFlagEdit | kFlagFocus, 19, 19, kDbDate, "*",
       "MM/DD/YYYY HH mm SS"},
      {"etext:2,3,5/500::big:CHAR", kFlagEdit, 5, kTextMax, kDbChar, "", ""},
      {"etext:2,3,5::odd:TEXT", kFlagEdit, 5, 5, 0, "", ""},
      {long_line.c_str(), kFlagEdit, 5, 5, kDbChar, long_default.substr(0, kTextMax), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const gadget_list& g = only_gadget(c.line);
    EXPECT_EQ(g.flags, c.flags);
    EXPECT_EQ(g.w, c.w);
    EXPECT_EQ(g.m, c.m);
    EXPECT_EQ(g.dbtype, c.dbtype);
    EXPECT_EQ(std::string(g.text), c.text);
    EXPECT_EQ(std::string(g.pattern), c.pattern);
    // Without a pop window the coordinates stay as written.
    EXPECT_EQ(g.x, 2);
    EXPECT_EQ(g.y, 3);
  }
}

TEST_F(ScreenFile, SubstitutionOfVariablesAndEscapes) {
  ::setenv("FPT_A", "value", 1);
  ::unsetenv("FPT_UNSET");
  ::setenv("FPT_LONG", std::string(3000, 'x').c_str(), 1);
  ASSERT_TRUE(set_alt_an_env("first line"));
  struct Case {
    std::string in, out;
  };
  // Only the braced form is replaced. A missing closing brace lets the name run to the end of the
  // line, an unset variable gives nothing, and ${0} gives the line set by set_alt_an_env. A lone
  // backslash at the end stays. Both a long value and a long plain line are cut to kValueMax.
  const Case cases[] = {
      {"<${FPT_A}>", "<value>"},
      {"$FPT_A stays", "$FPT_A stays"},
      {"x${FPT_A", "xvalue"},
      {"${FPT_UNSET}.", "."},
      {"${0}", "first line"},
      {"a\\\\b", "a\\b"},
      {"\\p", "\xf0"},
      {"ends in \\", "ends in \\"},
      {"${FPT_LONG}", std::string(kValueMax, 'x')},
      {std::string(5000, 'y'), std::string(kValueMax, 'y')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 20));
    std::string line = c.in;
    ASSERT_TRUE(env_substitute(line));
    EXPECT_EQ(line, c.out);
  }
  // Each name is taken from the environment once.
  ::setenv("FPT_A", "changed", 1);
  // The first case already looked FPT_A up, so the kept value comes back and not the new one.
  std::string again = "${FPT_A}";
  ASSERT_TRUE(env_substitute(again));
  EXPECT_EQ(again, "value");
}

TEST_F(ScreenFile, FocusLinksFollowReadingOrderAndWrap) {
  // A(1,1)  B(10,1)
  //    C(5,3)        plus static text, which takes no part.
  ASSERT_EQ(parse("fulls\npbutton:1,1:A:a\ntext:\nstatic\nendtext:\n"
                  "pbutton:10,1:B:b\npbutton:5,3:C:c")
                .status,
            0);
  const auto all = gadgets();
  ASSERT_EQ(all.size(), 4u);
  const gadget_list &a = *all[0], &text = *all[1], &b = *all[2], &c = *all[3];
  struct Links {
    const char* name;
    const gadget_list& g;
    int right, left, down, up;
  };
  // Right and left go through the gadgets row by row and wrap, so left of A is C. Down and up
  // change rows and wrap as well: with two rows, both lead from A and B to C, and from C to A.
  const Links expected[] = {
      {"A", a, b.gadgetid, c.gadgetid, c.gadgetid, c.gadgetid},
      {"B", b, c.gadgetid, a.gadgetid, c.gadgetid, c.gadgetid},
      {"C", c, a.gadgetid, b.gadgetid, a.gadgetid, a.gadgetid},
      {"static text", text, -1, -1, -1, -1},
  };
  for (const Links& e : expected) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.g.right, e.right);
    EXPECT_EQ(e.g.left, e.left);
    EXPECT_EQ(e.g.down, e.down);
    EXPECT_EQ(e.g.up, e.up);
  }
  // No gadget is marked for focus here, so it starts on the first.
  EXPECT_EQ(screen_.activeg, 0);
}

TEST_F(ScreenFile, InitialFocusIsTheFirstGadgetMarkedForIt) {
  ASSERT_EQ(parse("fulls\netext:1,1,5::a:CHAR\ndetext:1,2,5::b:CHAR\ndbutton:Go:go").status, 0);
  // The button is marked too, but the edit field comes earlier in the file.
  EXPECT_EQ(screen_.activeg, 1);
  EXPECT_EQ(screen_.oldactive, -1);
}

TEST_F(ScreenFile, CheckBoxesGroupsAndSaveTexts) {
  ASSERT_EQ(parse("pop:40,10\nxcheckbox:1,1:X:one:a\ndxcheckbox:1,2:_:two:b\n"
                  "checkbox:1,3:_:three\natext:2,1\nfirst\n  second\nthird\nendtext:\n"
                  "btext:2,2\nendtext:")
                .status,
            0);
  const auto all = gadgets();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]->flags, kFlagExclusive);
  EXPECT_EQ(all[1]->flags, kFlagExclusive | kFlagFocus);
  EXPECT_EQ(all[2]->flags, kFlagCheck);
  // Exclusive boxes are chained in file order from cb_link; the plain checkbox stays out of the
  // chain.
  EXPECT_EQ(screen_.cb_link, all[0]);
  EXPECT_EQ(all[0]->link, all[1]);
  EXPECT_EQ(all[1]->link, nullptr);
  // The link holds the address of the global pointer, not the text, so a box can refer to a block
  // that is read after it.
  EXPECT_EQ(all[0]->tlink, &atext);
  EXPECT_EQ(all[1]->tlink, &btext);
  EXPECT_EQ(all[2]->tlink, nullptr);
  ASSERT_NE(atext, nullptr);
  EXPECT_EQ(std::string(atext->text), "first\n  second\nthird\n");
  EXPECT_EQ(atext->x, 22);  // window (20, 7)
  EXPECT_EQ(atext->y, 8);
  // A block without lines still gives a text, an empty one.
  EXPECT_EQ(std::string(btext->text), "");
}

TEST_F(ScreenFile, PickListWidthDefaultAndArgumentVector) {
  const gadget_list& g = only_gadget("pop:40,10\npoplist:2,3::color:red:green:turquoise");
  EXPECT_EQ(g.flags, kFlagPoplist);
  // The longest choice, turquoise, has 9 characters, and 2 are added.
  EXPECT_EQ(g.w, 11);
  EXPECT_EQ(g.m, 11);
  EXPECT_EQ(g.h, 1);
  // With no default given, the first choice is shown.
  EXPECT_EQ(std::string(g.text), "red");
  EXPECT_EQ(std::string(g.op), "color");
  std::vector<std::string> args;
  for (char** p = g.list; *p; ++p) args.emplace_back(*p);
  // The vector starts with the field's screen position, 20 + 2 and 7 + 3, followed by the choices,
  // and ends with a null pointer.
  EXPECT_EQ(args, (std::vector<std::string>{"22", "10", "red", "green", "turquoise"}));

  // This parse frees the gadget behind g, so the checks on g have to come before it.
  const gadget_list& chosen = only_gadget("poplist:0,0:green:c:red:green");
  EXPECT_EQ(std::string(chosen.text), "green");
}

TEST_F(ScreenFile, ScrollingWindowReadsItsFileAndHighlights) {
  // A writable array, because mkstemp replaces the X characters in place.
  char path[] = "/tmp/fpswinXXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string lines = "alpha\nbeta\ngamma\n";
  ASSERT_EQ(::write(fd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  ::close(fd);
  // swhigh and swpos have to follow the swin they apply to; without one they are errors.
  const std::string file = std::string("fulls\nswdefer\nswin:1,1,12,5:") + path +
                           ":pick\nswhigh:cursor\nswpos:2,1";
  ASSERT_EQ(parse(file).status, 0);
  ::unlink(path);
  const auto all = gadgets();
  ASSERT_EQ(all.size(), 1u);
  const gadget_list& g = *all[0];
  EXPECT_EQ(g.flags, kFlagSwin | kFlagSwinCursor | kFlagModified);
  EXPECT_EQ(g.l, 3);
  EXPECT_EQ(g.swoff, 1);
  EXPECT_EQ(g.swiny, 1);
  EXPECT_EQ(std::string(g.text), "2,1");  // line 2 selected at offset 1
  EXPECT_EQ(std::string(g.op), "pick");
  EXPECT_EQ(screen_.last_swin, all[0]);
}

}  // namespace
