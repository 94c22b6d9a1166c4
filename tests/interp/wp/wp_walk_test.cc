// Walking through a laid-out document with the word-processing machine:
// every line loaded (21) and stored (22), moved back over (20) to the start
// and forward again, with ruler changes and a redefinition of ruler 5 on the
// way; and the search (19).
#include <gtest/gtest.h>

#include <string>
#include <ostream>
#include <utility>
#include <vector>

#include "tests/interp/wp/wp_layout_fixture.h"

namespace {

using namespace wptest;
using interp::core::page;


// A ruler line: the ruler number, blanks to the left margin and its 143,
// '-' elsewhere, '>' a plain stop, '#' a decimal and '@' a right stop (the
// fixture's marker codes), 128 at the right margin.
std::string ruler_line(int n, int left, int right, const std::vector<std::pair<char, int>>& stops) {
  std::string text(static_cast<std::size_t>(right), '-');
  for (int col = 1; col < left; ++col) text[static_cast<std::size_t>(col)] = ' ';
  text[static_cast<std::size_t>(left)] = '^';
  for (const auto& [mark, col] : stops) text[static_cast<std::size_t>(col)] = mark;
  return static_cast<char>(n) + wp(text.substr(1)) + '\x80';
}

// What a loaded line is laid out with: the line, the current ruler code,
// the margins (the right one for text lines only: a ruler line carries its
// own), the current ruler and ruler 5.
struct Laid {
  std::string line;
  int code, left, right;
  RulerDef current, fifth;
  bool operator==(const Laid&) const = default;
};

void PrintTo(const Laid& l, std::ostream* os) {
  *os << "{" << l.line << " code " << l.code << " margins " << l.left << ".." << l.right << " stops";
  for (const int s : l.current.stops) *os << " " << s;
  *os << " ruler5 " << l.fifth.left << ".." << l.fifth.right << "}";
}

class WpWalkTest : public WpLayoutTest {
 protected:
  static Laid laid(const std::string& line) {
    const int code = get8(wpc::kRulerCode);
    const bool ruler_line = !line.empty() && line[0] == '[';
    return {line, code, get8(wpc::kLeftMargin), ruler_line ? -1 : get8(wpc::kRightMargin),
            ruler((code & 15) == 0 ? 1 : code & 15), ruler(5)};
  }
};

TEST_F(WpWalkTest, MovingBackToTheStartAndForwardAgainLaysEveryLineOutAsBefore) {
  const std::string document =
      ruler_line(1, 5, 40, {{'>', 15}, {'@', 25}, {'#', 35}}) + ruler_line(2, 1, 30, {{'>', 10}}) +
      ruler_line(5, 2, 50, {{'>', 20}}) +
      wp("the quick brown fox jumps over the lazy dog and runs far away from here[91][95]") +
      wp("a>b>12>3.5|") +
      wp("1.^hanging text that wraps around the margin more than once and then some[92]^[08]^[91]") +
      wp("short words here and there[95][92]") + wp("fifth ruler text line one|") +
      ruler_line(5, 10, 45, {{'>', 30}}) + wp("after the new ruler five comes this text that wraps around|");
  books({{.name = "DOC", .content = stored(document)}});
  begin("DOC");
  set_rulers({{0, 60}, {0, 60}, {0, 60}, {0, 60}, {4, 44, {12}}});
  use_ruler(177);

  std::vector<Laid> forward;
  while (forward.empty() || forward.back().line.find('$') == std::string::npos) {
    ASSERT_LT(forward.size(), 40u);
    forward.push_back(laid(load()));
    ASSERT_EQ(call(22), "");
  }
  const std::string stored_once = output();
  ASSERT_GE(forward.size(), 12u);
  EXPECT_NE(forward[3].fifth, forward.back().fifth) << "ruler 5 was defined again";

  // Back: the last line in front of the input; then each line is loaded,
  // stored again and moved back with the one before it.
  ASSERT_EQ(call(20), "");
  for (std::size_t i = forward.size(); i-- > 0;) {
    SCOPED_TRACE(i);
    EXPECT_EQ(laid(load()), forward[i]);
    if (i == 0) break;
    ASSERT_EQ(call(22), "");
    ASSERT_EQ(call(20), "");
    ASSERT_EQ(call(20), "");
  }
  // At the start: nothing before the first line.
  const int output_at = get16(wpc::kOutputPtr);
  ASSERT_EQ(call(22), "");
  ASSERT_EQ(call(20), "");
  ASSERT_EQ(call(20), "");
  EXPECT_EQ(page().status, 9);
  EXPECT_EQ(get16(wpc::kOutputPtr), output_at);
  // Forward again.
  for (std::size_t i = 0; i < forward.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(laid(load()), forward[i]);
    ASSERT_EQ(call(22), "");
  }
  EXPECT_EQ(shown(output()), shown(stored_once));
}

// The stored form of a ruler change and of a ruler-5 definition.
TEST_F(WpWalkTest, StoredLinesCarryTheirRulerChangeTails) {
  books({{.name = "DOC",
          .content = stored(wp("1.^aaa bbb[92]^[08]^[91]") + ruler_line(5, 3, 9, {{'>', 6}}) + wp("x|"))}});
  begin("DOC");
  set_rulers({{2, 9}, {0, 60}, {0, 60}, {0, 60}, {1, 20, {7}}});
  use_ruler(177);
  set8(wpc::kChangeRuler, 177);
  for (int i = 0; i < 4; ++i) {
    (void)load();
    ASSERT_EQ(call(22), "");
  }
  // The line after the indent mark starts at column 5 and ends with the
  // select code: then 143 5 143 and the code of ruler 1 (145). The ruler-5
  // definition comes after the ruler 5 it replaces as a ruler-6 line (fill
  // '-'), the code (178) and margin (0) in force before it.
  EXPECT_EQ(shown(output()), shown(wp("1.^aaa /bbb[92]^[05]^[91]") + "\x06" + wp("^----->------------[80]") +
                                   "\xb2" + std::string(1, '\0') + "\x05" + wp("  ^-->--[80]x|")));
}

TEST_F(WpWalkTest, SearchFindsWordsWithACapitalFirstLetterOnly) {
  struct Case {
    const char* name;
    int right;  // right margin of the ruler
    const char* document;
    const char* text;  // search text
    int f0, column, lines;
    const char* input;  // the input's first characters afterwards
  } cases[] = {
      {"a capital first letter, not one inside the word", 60, "I like tEa and Tea|", "tea", 1, 15, 0,
       "I like tEa and Tea|$"},
      {"a match on a later line: the lines before are stored", 14,
       "one two three four|five six seven tea cake|", "tea", 1, 0, 3, "tea cake|$"},
      {"a match that starts on the line before its end", 6, "ab dog cat z|", "dog cat", 1, 3, 0,
       "ab dog cat z|$"},
      {"a partial match across a soft line end, the whole one further on", 4, "abctexa tea|", "tea", 1, 0, 2,
       "tea|$"},
      {"the second word may start with a capital too", 60, "big Tea|", "big tea", 1, 0, 0, "big Tea|$"},
      {"no match: the end of the document", 60, "no such word|here|", "zzz", 0, 0, 2, "$"},
  };
  std::vector<testsupport::TextDocument> docs;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    docs.push_back({.name = "D" + std::to_string(i), .content = stored(wp(cases[i].document))});
  books(docs);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    begin("D" + std::to_string(i));
    set_rulers({{0, c.right}});
    use_ruler(177);
    const std::string text = wp(c.text);
    std::copy(text.begin(), text.end(), cb() + wpc::kSearchText.offset);
    ASSERT_EQ(call(19), "");
    EXPECT_EQ(page().flag[0], c.f0);
    EXPECT_EQ(get8(wpc::kSearchColumn), c.column);
    EXPECT_EQ(get16(wpc::kSearchLines), c.lines);
    EXPECT_EQ(get16(wpc::kSearchLinesBack), c.lines);
    const std::string expected = wp(c.input);
    EXPECT_EQ(shown(next_input(static_cast<int>(expected.size()))), shown(expected));
  }
}

}  // namespace
