// The word-processing machine's line layout over the text channels of a
// text file area, in this process, the way an IL program drives it: lines
// loaded (21) against the rulers with tabs, aligned stops, hanging indents,
// word wrap, inline ruler definitions and merge fields; lines stored plain
// (23); rulers that do not exist.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/interp/wp/wp_layout_fixture.h"

namespace {

using namespace wptest;
using interp::core::nreg_set;
using interp::core::page;

constexpr int kInsert = 0x97;
constexpr int kSkip = 0x98;

class WpLayoutLoadTest : public WpLayoutTest {};

TEST_F(WpLayoutLoadTest, LinesAreLaidOutBetweenTheMarginsOfTheRuler) {
  struct Case {
    const char* name;
    std::vector<RulerDef> rulers;  // the current ruler is ruler 1
    const char* document;
    std::vector<const char*> lines;  // each load in turn
    const char* merge = "";          // merge data on channel 4
  };
  const Case cases[] = {
      {"four words: the fourth word's first letter goes back, 138 takes the margin",
       {{5, 20}},
       "aaaa bbbb cccc dddd",
       {"_____aaaa bbbb cccc /", "_____dddd$"}},
      {"a tab with no stop after it ends the line", {{0, 40, {10}}}, "ab>cd>ef", {"ab>~~~~~~~cd|", "ef$"}},
      {"a right stop at 30 after a tab at 20: 1 2 3 in 27..29",
       {{0, 60, {20, 193, 30}}},
       "x>y>123|",
       {"x>~~~~~~~~~~~~~~~~~~y>~~~~~123|"}},
      {"a decimal stop: the text grows leftwards until the decimal character",
       {{0, 60, {192, 30}}},
       ">12.5|",
       {">~~~~~~~~~~~~~~~~~~~~~~~~~~~12.5|"}},
      {"a right stop whose fillers are used up: the text goes on to the right",
       {{0, 60, {193, 3}}},
       ">1234|",
       {">1234|"}},
      {"a hanging indent: the lines after the mark start behind it",
       {{5, 20}},
       "1.^aaaa bbbb cccc dddd|",
       {"_____1.^aaaa bbbb /", "________cccc dddd|"}},
      {"a blank at the right margin stays, the next character goes back",
       {{0, 4}},
       "abcd efg|",
       {"abcd /", "efg|"}},
      {"a word longer than the line breaks after its last fitting letter",
       {{0, 4}},
       "abcdefg|",
       {"abcde/", "fg|"}},
      {"a byte 30 is a hard return", {{0, 40}}, "ab[1e]cd", {"ab|", "cd$"}},
      {"the previous ruler 5 is skipped with its two bytes (a margin of 138 included)",
       {{0, 60}},
       "[06]  ^  >  [80][b1][8a]ab|",
       {"ab|"}},
      {"a definition on an empty line restarts it at column 0",
       {{0, 60}},
       "[01]    ^    >    [80]abcd|",
       {"[01]    ^    >    [80]", "_____abcd|"}},
      {"a definition after text ends the line with a hard return",
       {{0, 60}},
       "ab[02]   ^[80]cd|",
       {"ab|", "[02]   ^[80]", "cd|"}},
      {"merge fields inserted and skipped",
       {{0, 60}},
       "To [97]![98]ok|[97]|",
       {"To Ann!ok|", "Cy|"},
       "A[91]n[03]zz[80]n[97]Bob[97]Cy[97]"},
      {"a field wrapped at the margin: its pushed-back text comes first",
       {{5, 20}},
       "[97]|",
       {"_____aaaa bbbb cccc /", "_____dddd|"},
       "aaaa bbbb cccc dddd[97]"},
      {"the end of the merge data: later field codes are text",
       {{0, 60}},
       "[97]-[97]|",
       {"x-[97]|"},
       "x"},
  };
  std::vector<testsupport::TextDocument> docs;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    docs.push_back({.name = "D" + std::to_string(i), .content = stored(wp(cases[i].document))});
    docs.push_back({.name = "M" + std::to_string(i), .content = stored(wp(cases[i].merge))});
  }
  books(docs);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string merge = *c.merge != 0 ? "M" + std::to_string(i) : "";
    begin("D" + std::to_string(i), merge);
    set_rulers(c.rulers);
    use_ruler(177);
    if (!merge.empty()) {
      set8(wpc::kMergeState, 0);
      set8(wpc::kInsertFieldCode, kInsert);
      set8(wpc::kSkipFieldCode, kSkip);
    }
    for (const char* expected : c.lines) EXPECT_EQ(load(), expected);
  }
}


// Field text pushed back while the field is being inserted, more than the
// push-back block holds (one block spilled to channel 3): all of it is read
// before the rest of the field comes from the merge data and the document
// goes on.
TEST_F(WpLayoutLoadTest, FieldTextSpilledToChannelThreeArrivesWhole) {
  books({{.name = "DOC", .content = stored(wp("-|"))}, {.name = "MERGE", .content = stored(wp("rest[97]"))}});
  begin("DOC", "MERGE");
  set_rulers({{0, 60}});
  use_ruler(177);
  set8(wpc::kInsertFieldCode, kInsert);
  set8(wpc::kSkipFieldCode, kSkip);
  set8(wpc::kMergeState, kInsert);
  std::string field;
  for (int i = 0; i < 150; ++i) field += wp("abcdefghi ");
  for (auto c = field.rbegin(); c != field.rend(); ++c) {
    nreg_set(1, static_cast<std::uint8_t>(*c));
    ASSERT_EQ(call(9), "");
  }
  ASSERT_EQ(host_file("spill" + std::to_string(runs_)).size(), 1024u) << "a block went to channel 3";
  std::string text;
  for (int lines = 0; lines < 40 && text.find('|') == std::string::npos; ++lines) {
    const std::string l = load();
    for (const char c : l)
      if (c != ' ' && c != '/' && c != '_') text += c;
  }
  std::string expected;
  for (int i = 0; i < 150; ++i) expected += "abcdefghi";
  EXPECT_EQ(text, expected + "rest-|");
  EXPECT_EQ(get8(wpc::kMergeState), 0);
}

TEST_F(WpLayoutLoadTest, PlainLinesHaveBlanksForEmptyColumnsTabsAndMarksAndNoCodes) {
  struct Case {
    const char* name;
    int paragraph_code;  // byte 45
    const char* line;
    const char* written;
  } cases[] = {
      {"up to the line end", 160, "__a[89]b>~~c^[9e]_[96]d[9a]e|xyz", "  ab   c   de"},
      {"a paragraph marker that stands for a hard return ends it", 141, "__ab[9a]cd|", "  ab"},
      {"a soft line end ends it too", 160, "ab /cd", "ab "},
  };
  books({{.name = "DOC", .content = stored("")}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    begin("DOC");
    set8(wpc::kParagraphCode, c.paragraph_code);
    set_line(wp(c.line));
    ASSERT_EQ(call(23), "");
    EXPECT_EQ(shown(output()), c.written);
  }
  // No line end: every column, the empty ones as blanks.
  begin("DOC");
  set_line(wp("ab"));
  ASSERT_EQ(call(23), "");
  EXPECT_EQ(shown(output()), "ab" + std::string(160, ' '));
}

// Ruler numbers 0 and 7..15 name no ruler: an inline definition of one is
// loaded as a ruler line and defines nothing; a line under such a code
// takes the whole width. The ruler index and entries stay as they were.
TEST_F(WpLayoutLoadTest, RulersThatDoNotExistLeaveTheRulerAreaAlone) {
  const int codes[] = {0x00, 0x07, 0x0C, 0x0F, 0x10};
  std::vector<testsupport::TextDocument> docs;
  const std::string text(170, 'x');
  for (const int code : codes)
    docs.push_back({.name = "D" + std::to_string(code), .content = stored(static_cast<char>(code) + wp("  ^   >  [80]") + wp(text))});
  books(docs);
  for (const int code : codes) {
    SCOPED_TRACE(code);
    begin("D" + std::to_string(code));
    set_rulers({{5, 30, {10}}, {0, 20}});
    use_ruler(177);
    const std::vector<std::uint8_t> area(cb() + 512, cb() + 2606);
    EXPECT_EQ(load(), shown(static_cast<char>(code & 15) + wp("  ^   >  [80]")));
    EXPECT_EQ(get8(wpc::kRulerCode), 240 + (code & 15));
    EXPECT_EQ(get8(wpc::kPendingRuler), 177) << "no pending ruler for it";
    set8(wpc::kPendingRuler, 0);
    EXPECT_EQ(load(), std::string(161, 'x') + "/") << "columns 0..160, the soft line end in 161";
    EXPECT_EQ(get8(wpc::kRightMargin), 160);
    EXPECT_TRUE(std::equal(area.begin(), area.end(), cb() + 512));
  }
}

}  // namespace
