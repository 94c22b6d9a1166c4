// Prompts from message texts and the help pager, on a pty.
#include "tests/tio/toolkit_fixture.h"

namespace tiotest {
namespace {

using namespace std::string_literals;
using Prompts = ToolkitTest;

// add_message stores the text with its closing 0 byte, which the s literal keeps. Size 0 makes the
// script pass a null buffer and get the whole text; size 5 leaves room for four characters and the
// terminator, so "Good" comes back. A key without a record yields null, reported as "(none)".
TEST_F(Prompts, MessagesAreReadWholeOrCutToTheBuffer) {
  add_message("GREET", "Good morning\0"s);
  auto p = start({"message|GREET|0", "message|GREET|5", "message|NONE|0"});
  EXPECT_EQ(report(*p), "message Good morning");
  EXPECT_EQ(report(*p), "message Good");
  EXPECT_EQ(report(*p), "message (none)");
}

// The message carries prompt and answers: the text before the first '^' is shown, then J or j
// means yes and N or n means no. A key without a message is itself shown as the prompt, followed
// by "[Y/N] ?", and takes Y.
TEST_F(Prompts, YesNoTakesTheMessagesOwnLetters) {
  add_message("ASK", "Weiter?^Jj^Nn\0"s);
  auto p = start({"move|1|0", "yesno|ASK|-", "move|2|0", "yesno|ASK|-", "move|3|0",
                  "yesno|NOKEY|-"});
  ASSERT_EQ(report(*p), "move 0");
  const int bells = p->live().bells();
  p->type("y\rJ\r");  // 'y' is no answer here
  EXPECT_EQ(report(*p), "yesno 1");
  EXPECT_EQ(p->screen().bells() - bells, 1);
  EXPECT_EQ(p->screen().text(1, 0, 9), "Weiter?J ");
  ASSERT_EQ(report(*p), "move 0");
  p->type("n\r");
  EXPECT_EQ(report(*p), "yesno 0");
  ASSERT_EQ(report(*p), "move 0");
  p->type("Y\r");
  EXPECT_EQ(report(*p), "yesno 1");
  EXPECT_EQ(p->screen().text(3, 0, 15), "NOKEY [Y/N] ?Y ");
}

TEST_F(Prompts, YesNoWithDefaultShowsTheDefaultAnswer) {
  // The last part, ^NEIN, is the word the field opens with when the default is 0; the letters in
  // front of it still decide what may be typed.
  add_message("KEEP", "Keep it? ^Jj^Nn^JA^NEIN\0"s);
  auto p = start({"move|1|0", "yesdef|1|NODEF|-", "move|2|0", "yesdef|0|NODEF|-", "move|3|0",
                  "yesdef|0|KEEP|-", "move|4|0", "yesdef|1|KEEP|-"});
  ASSERT_EQ(report(*p), "move 0");
  ASSERT_TRUE(p->wait_for([](const TermModel& t) { return t.row(1).starts_with("YES"); }));
  p->type("\r");
  EXPECT_EQ(report(*p), "yesdef 1");
  ASSERT_EQ(report(*p), "move 0");
  // A wrong answer beeps and the field starts again with the default.
  const int bells = p->live().bells();
  // The two backspaces take out "NO", so that q alone is the answer.
  p->type("\b\bq\r");
  // Wait for the bell before looking at the row: it said "NO " before the wrong answer too, so the
  // next wait could otherwise pass on the old text and the test would type too early.
  ASSERT_TRUE(p->wait_for([bells](const TermModel& t) { return t.bells() > bells; }));
  ASSERT_TRUE(p->wait_for([](const TermModel& t) { return t.row(2).starts_with("NO "); }));
  p->type("\b\by\r");
  EXPECT_EQ(report(*p), "yesdef 1");
  ASSERT_EQ(report(*p), "move 0");
  ASSERT_TRUE(p->wait_for([](const TermModel& t) { return t.row(3).starts_with("Keep it? NEIN"); }));
  p->type("\r");
  EXPECT_EQ(report(*p), "yesdef 0");
  ASSERT_EQ(report(*p), "move 0");
  p->type("\b\b\bn\r");
  EXPECT_EQ(report(*p), "yesdef 0");
  // The prompt takes columns 0 to 8, so the typed n stands in column 9 with nothing of the default
  // left behind it.
  EXPECT_EQ(p->screen().text(4, 0, 14), "Keep it? n    ");
}

TEST_F(Prompts, ChoiceTakesOneLetterOrANumber) {
  // Only the last '^' starts the list of letters, here a and b; the one in "a^b" is shown as text.
  add_message("PICK", "Pick a^b, or a number:^ab\0"s);
  auto p = start({"choice|PICK|10|-", "choice|PICK|10|-", "choice|PICK|2|-"});
  const int bells = p->live().bells();
  // Three answers to the first prompt: c is not in the list and ab is two letters, so each rings
  // the bell; b is taken with result 1.
  p->type("c\rab\rb\r");
  EXPECT_EQ(report(*p), "choice 1 [b]");
  EXPECT_EQ(p->screen().bells() - bells, 2);
  EXPECT_EQ(p->screen().text(0, 0, 24), "Pick a^b, or a number:b ");
  // 7x is no number and is refused, then 12 is taken with result 0.
  p->type("7x\r12\r");
  EXPECT_EQ(report(*p), "choice 0 [12]");
  EXPECT_EQ(report(*p), "choice -1 []");  // no room for two characters
}

TEST_F(Prompts, HelpPagesThroughALongTopicAndRestoresTheScreen) {
  std::string text;
  // The 40 lines make 311 bytes, more than write_records takes in one record, so the pager has to
  // read on into a further record.
  for (int line = 1; line <= 40; ++line) text += "line " + std::to_string(line) + "\n";
  add_help("LONG", text);
  add_message("RETMORE", "More: RETURN\0"s);
  add_mask("BACK", {mask_record(0, "Behind the help")});
  auto p = start({"mask|BACK|0", "move|5|3", "help|LONG", "where", "help|NOPE"});
  ASSERT_EQ(report(*p), "mask 0");
  ASSERT_EQ(report(*p), "move 0");
  // The help step reports only once the pager is left, so its pages are watched on the live
  // screen. The 24 rows hold 23 lines of text and the prompt.
  ASSERT_TRUE(p->wait_for([](const TermModel& t) {
    return t.row(0).starts_with("line 1 ") && t.row(23).starts_with("More: RETURN");
  }));
  EXPECT_EQ(p->live().row(0).substr(0, 8), "line 1  ");
  EXPECT_EQ(p->live().row(22).substr(0, 8), "line 23 ");
  // ^X and ESC go on as Enter does; other keys are passed over.
  p->type("x\x18");
  ASSERT_TRUE(p->wait_for([](const TermModel& t) {
    return t.row(0).starts_with("line 24 ") && t.row(18).starts_with("Hit <RETURN>");
  })) << p->live().dump();
  EXPECT_EQ(p->live().row(16).substr(0, 8), "line 40 ");
  EXPECT_EQ(p->live().row(17).substr(0, 8), "        ");
  EXPECT_EQ(p->live().row(18).substr(0, 14), "Hit <RETURN>  ");
  EXPECT_FALSE(p->live().contains("line 23"));
  p->type("\r");
  EXPECT_EQ(report(*p), "help 0");
  EXPECT_EQ(p->screen().dump(), "Behind the help");
  EXPECT_EQ(report(*p), "at 5 3");
  // A topic without records.
  ASSERT_TRUE(p->wait_for([](const TermModel& t) { return t.row(0).starts_with("Help not found : [NOPE]"); }));
  p->type("\x1b");
  EXPECT_EQ(report(*p), "help 0");
}

// The message replaces only the words; the topic in brackets is still added behind them.
TEST_F(Prompts, MissingHelpUsesTheNoHelpMessage) {
  add_message("NOHELP", "Keine Hilfe\0"s);
  auto p = start({"help|NOPE"});
  ASSERT_TRUE(p->wait_for([](const TermModel& t) { return t.row(0).starts_with("Keine Hilfe : [NOPE]"); }));
  p->type("\r");
  EXPECT_EQ(report(*p), "help 0");
}

}  // namespace
}  // namespace tiotest
