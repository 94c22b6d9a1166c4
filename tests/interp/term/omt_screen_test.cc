// The adapter's screen model: byte streams fed to it and the planes, cursor,
// replies and sink calls compared. Every stream is also fed split at every
// byte, which must give the same model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interp/term/omt_screen.h"

namespace {

using interp::term::kAttrCell;
using interp::term::kAttrGraphics;
using interp::term::kAttrProtected;
using interp::term::kAttrReverse;
using interp::term::kEndMarker;
using interp::term::kNoAttr;
using interp::term::kOmtCols;
using interp::term::kOmtLastCell;
using interp::term::OmtScreen;
using interp::term::OmtSink;

// Records what the terminal is told that a test can check.
struct Recorder : OmtSink {
  std::string replies;
  std::string unknown;
  std::vector<int> shapes;
  int updates = 0;
  void reply(std::span<const unsigned char> bytes) override { replies.append(bytes.begin(), bytes.end()); }
  void unknown_escape(unsigned char b) override {
    char text[16];
    std::snprintf(text, sizeof text, "Escape-%02x ", b);
    unknown += text;
  }
  void cursor_shape(int shape) override { shapes.push_back(shape); }
  void update() override { ++updates; }
};

struct Model {
  Recorder rec;
  OmtScreen s;
  Model() {
    s.sink = &rec;
    s.active = true;
    s.status_allowed = true;
  }
};

// ESC @ with column and row.
std::string at(int row, int col) {
  return std::string("\x1b@") + static_cast<char>(col + 32) + static_cast<char>(row + 32);
}
std::string attr(int a) { return std::string("\x1b!") + static_cast<char>(a); }

int pos(int row, int col) { return row * kOmtCols + col; }

// Feeds the stream whole, then split at every byte into a second model;
// the two must agree in planes, cursor, state and replies.
void feed_checked(Model& m, const std::string& stream) {
  m.s.feed(stream);
  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    Model split;
    split.s.feed(std::string_view(stream).substr(0, cut));
    split.s.feed(std::string_view(stream).substr(cut));
    ASSERT_TRUE(split.s.same_model(m.s)) << "split at " << cut;
    ASSERT_EQ(split.rec.replies, m.rec.replies) << "split at " << cut;
  }
  EXPECT_TRUE(m.s.consistent());
}

TEST(OmtScreen, CharacterOnTheLastCellScrollsAndLandsInPlace) {
  Model m;
  feed_checked(m, "top" + at(23, 78) + "a");
  EXPECT_EQ(m.s.row, 23);
  EXPECT_EQ(m.s.col, 79);
  m.s.feed("b");
  EXPECT_EQ(m.s.row_text(0), "");  // "top" scrolled away
  EXPECT_EQ(m.s.row_text(22).substr(78), "ab");
  EXPECT_EQ(m.s.row, 23);
  EXPECT_EQ(m.s.col, 0);
  EXPECT_EQ(m.s.attrs[kOmtLastCell], kEndMarker);
  // A line feed on row 23 scrolls the same way; the end marker stays on
  // the last cell and does not turn the row above into a field whose
  // attribute blanks what follows.
  Model lf;
  feed_checked(lf, "x" + at(23, 0) + "BOTTOM\nNEWLAST");
  EXPECT_EQ(lf.s.row_text(22), "BOTTOM");
  EXPECT_EQ(lf.s.row_text(23), "      NEWLAST");
  EXPECT_EQ(lf.s.attrs[pos(22, 79)], kNoAttr);
  EXPECT_EQ(lf.s.inherited(pos(23, 6)), 0);
  EXPECT_EQ(lf.s.row, 23);
}

TEST(OmtScreen, EraseUnprotectedKeepsProtectedAndAttributeCells) {
  Model m;
  const std::string screen = attr(kAttrProtected) + "keep" + attr(0) + "gone" + at(23, 70) + "tail";
  Model before;
  before.s.feed(screen);
  EXPECT_EQ(before.s.dump_text().substr(0, 12), " keep gone..");
  feed_checked(m, screen + "\x1bH\x1bJ");
  EXPECT_EQ(m.s.row_text(0), " keep");
  EXPECT_EQ(m.s.attrs[0], kAttrProtected | kAttrCell);
  EXPECT_EQ(m.s.attrs[5], kAttrCell);
  EXPECT_EQ(m.s.row_text(23), "");
  EXPECT_EQ(m.s.attrs[kOmtLastCell], kEndMarker);
}

TEST(OmtScreen, RepliesAreQueuedAsInput) {
  struct Case {
    const char* what;
    std::string stream;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"cursor position", at(5, 7) + "\x1bZ", std::string{5 + 32, 7 + 32}},
      {"key definitions taken", "\x1b%", "\x82"},
      {"row from the cursor with attributes and line drawing",
       at(2, 0) + "ab" + attr(kAttrReverse) + "c\x0e" "q\x0f" "d" + at(2, 1) + "\x1b=",
       // 'q' is index 6 (q & 31 = 17, less 11); the table holds '+' from
       // index 2 up, and the highest index wins.
       std::string("b\x1b!\x08" "c\x0e") + static_cast<char>(0x20 + 10) + "\x0f" "d\r\n"},
      {"nothing while no sequence asks", "plain text", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Model m;
    feed_checked(m, c.stream);
    EXPECT_EQ(m.rec.replies, c.reply);
  }
}

TEST(OmtScreen, InsertAndDeleteLineMoveOnlyTheRegion) {
  const std::string screen = at(3, 0) + "three" + at(4, 0) + "four" + at(6, 0) + attr(kAttrProtected) +
                             "fixed" + at(7, 0) + "below";
  Model ins;
  feed_checked(ins, screen + at(3, 2) + "\x1bL");
  EXPECT_EQ(ins.s.row_text(3), "");
  EXPECT_EQ(ins.s.row_text(4), "three");
  EXPECT_EQ(ins.s.row_text(5), "four");  // row 5 (empty) fell out of the region
  EXPECT_EQ(ins.s.row_text(6), " fixed");
  EXPECT_EQ(ins.s.row_text(7), "below");

  Model del;
  feed_checked(del, screen + at(3, 2) + "\x1bM");
  EXPECT_EQ(del.s.row_text(3), "four");
  EXPECT_EQ(del.s.row_text(5), "");
  EXPECT_EQ(del.s.row_text(6), " fixed");

  // A protected attribute cell at the start of the cursor row: empty region.
  Model none;
  feed_checked(none, screen + at(6, 0) + "\x1bL\x1bM");
  EXPECT_EQ(none.s.row_text(6), " fixed");
  EXPECT_EQ(none.s.row_text(7), "below");

  // Without a protected field the region reaches the end of the screen.
  Model whole;
  feed_checked(whole, at(22, 0) + "x" + at(23, 0) + "last" + at(22, 0) + "\x1bL");
  EXPECT_EQ(whole.s.row_text(23), "x");
  EXPECT_EQ(whole.s.attrs[kOmtLastCell], kEndMarker);
}

TEST(OmtScreen, CursorSequencesStayInsideTheScreen) {
  struct Case {
    const char* what;
    std::string stream;
    int row;
    int col;
  };
  const std::vector<Case> cases = {
      {"ESC X below 32 leaves the row", at(5, 5) + "\x1bX\x1f", 5, 5},
      {"ESC X above 55 leaves the row", at(5, 5) + "\x1bX8", 5, 5},
      {"ESC X in range", "\x1bX7", 23, 0},
      {"ESC Y above 111 leaves the column", at(5, 5) + "\x1bYp", 5, 5},
      {"ESC @ with the column out of range is ignored whole", at(5, 5) + "\x1b@p!", 5, 5},
      {"ESC @ with the row out of range is ignored whole", at(5, 5) + "\x1b@!8", 5, 5},
      {"BS at the first cell stays", "\b", 0, 0},
      {"BS at column 0 goes to the row above", at(3, 0) + "\b", 2, 79},
      {"counted left stops at the first cell", at(0, 3) + "\x1b$6(", 0, 0},
      {"counted down wraps from row 23", at(23, 4) + "\x1b$5\"", 1, 4},
      {"counted up wraps from row 0", "\x1b$4!", 23, 0},
      {"counted right wraps to the next row", at(2, 79) + "\x1b$7!", 3, 0},
      {"right on the last cell goes to the first row", at(23, 79) + "\x1b" "C", 0, 0},
      {"tab without stops ends on the last cell", "\t", 23, 79},
      {"tab goes past a tab stop", "\x1bY*\x1b" "1\x1bH\t", 0, 11},
      {"tab goes to the next unprotected field", attr(kAttrProtected) + "ab" + attr(0) + "cd\x1bH\t", 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Model m;
    feed_checked(m, c.stream);
    EXPECT_EQ(m.s.row, c.row);
    EXPECT_EQ(m.s.col, c.col);
  }
}

TEST(OmtScreen, ClearResetsTabsStatusAndPlanes) {
  Model m;
  feed_checked(m, "\x1bY%\x1b" "1\x1b" "dHello\x1d\x1b" "btext" + attr(kAttrReverse) + "\x1bK");
  EXPECT_EQ(m.s.tabs, decltype(m.s.tabs){});
  EXPECT_FALSE(m.s.status_shown);
  EXPECT_EQ(std::string(m.s.status.begin(), m.s.status.end()), std::string(80, ' '));
  EXPECT_EQ(m.s.attrs[0], 0);
  EXPECT_EQ(m.s.chars[0], ' ');
  EXPECT_EQ(m.s.attrs[1], kNoAttr);
  EXPECT_EQ(m.s.attrs[kOmtLastCell], kEndMarker);
}

TEST(OmtScreen, StatusTextIsBoundedAndDropsEscapes) {
  Model m;
  feed_checked(m, "\x1b" "dA\x01" "B\x1bxC" + std::string(100, 'z') + "\x1d\x1b" "b");
  const std::string status(m.s.status.begin(), m.s.status.end());
  EXPECT_EQ(status.substr(0, 4), "A BC");
  EXPECT_EQ(status.size(), 80u);
  EXPECT_TRUE(m.s.status_shown);
  Model hidden;
  hidden.s.status_allowed = false;
  hidden.s.feed("\x1b" "b");
  EXPECT_FALSE(hidden.s.status_shown);
}

TEST(OmtScreen, EscapesWithoutEffectOnTheScreen) {
  Model unknown;
  feed_checked(unknown, "a\x1bqb");
  EXPECT_EQ(unknown.rec.unknown, "Escape-71 ");
  EXPECT_EQ(unknown.s.row_text(0), "ab");

  // ESC ESC ? updates and stays armed: the next byte is a command.
  Model armed;
  feed_checked(armed, "\x1b\x1b?H");
  EXPECT_EQ(armed.s.row_text(0), "");
  EXPECT_EQ(armed.s.col, 0);
  EXPECT_GE(armed.rec.updates, 1);

  Model shapes;
  feed_checked(shapes, "\x1b[?62l\x1b[?62;1h\x1b[?62;3h\x1b[?60h\x1b[0123456789abcdefl");
  EXPECT_EQ(shapes.rec.shapes, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(shapes.s.idle());

  Model skipped;
  feed_checked(skipped, "\x1b" "eABCD" "\x1b{junk}" "\x1b" "F1xy" "\x10Q" "\x1b<Q" "\x1bl" "ok");
  EXPECT_EQ(skipped.s.row_text(0), "ok");
}

TEST(OmtScreen, InsertAndDeleteCharacterStopAtFields) {
  Model ins;
  feed_checked(ins, "abc" + attr(kAttrProtected) + "xyz\x1bH\x1bNQ");
  EXPECT_EQ(ins.s.row_text(0), "Qab xyz");  // 'c' pushed against the field is lost
  Model end;
  feed_checked(end, "abc\x1bH\x1bNQ");
  EXPECT_EQ(end.s.row_text(0), "Qabc");
  Model del;
  feed_checked(del, "abc" + attr(kAttrProtected) + "xyz\x1bH\x1bO");
  EXPECT_EQ(del.s.row_text(0), "bc  xyz");
  Model text;
  feed_checked(text, "abc\x1bH\x1bO");
  EXPECT_EQ(text.s.row_text(0), "bc");
}

TEST(OmtScreen, AttributesPropagateAndLineDrawingTranslates) {
  Model m;
  feed_checked(m, "ab" + at(0, 1) + attr(kAttrReverse) + at(0, 10) + "x" + at(0, 20) + "\x0eqj\x0f");
  EXPECT_EQ(m.s.attrs[pos(0, 1)], kAttrReverse | kAttrCell);
  EXPECT_EQ(m.s.attrs[pos(0, 10)], kAttrReverse);
  EXPECT_EQ(m.s.chars[pos(0, 20)], '+');  // q: index 6
  EXPECT_EQ(m.s.chars[pos(0, 21)], '+');  // j: index 10 - 0 = index 10 (j & 31 = 10)
  EXPECT_EQ(m.s.attrs[pos(0, 20)], kAttrReverse | kAttrGraphics);
  // The attribute plane as the dump shows it: own attributes in hex.
  EXPECT_EQ(m.s.dump_attrs().substr(0, 2 * 11), "0028080808080808080808");
  Model bars;
  feed_checked(bars, "\x0e`a\x0f");
  EXPECT_EQ(bars.s.row_text(0), "-|");
  // A character over an attribute cell carries the field before it on.
  Model over;
  feed_checked(over, attr(kAttrReverse) + "ab" + attr(kAttrProtected) + "cd\x1bY#x");
  EXPECT_EQ(over.s.attrs[pos(0, 3)], kAttrReverse);
  EXPECT_EQ(over.s.attrs[pos(0, 5)], kAttrReverse);
}

TEST(OmtScreen, SaveAndRestoreBringBackPlanesAndCursor) {
  Model m;
  feed_checked(m, "saved" + at(4, 4) + "\x1b$2\x1bKother\x1b$3");
  EXPECT_EQ(m.s.row_text(0), "saved");
  EXPECT_EQ(m.s.row, 4);
  EXPECT_EQ(m.s.col, 4);
  Model none;
  feed_checked(none, "kept\x1b$3");
  EXPECT_EQ(none.s.row_text(0), "kept");
}

TEST(OmtScreen, ClearToEndLeavesNeverWrittenCells) {
  Model m;
  feed_checked(m, "abcdef" + at(1, 0) + "next" + at(0, 3) + "\x1bh");
  EXPECT_EQ(m.s.row_text(0), "abc");
  EXPECT_EQ(m.s.row_text(1), "");
  EXPECT_EQ(m.s.chars[pos(0, 3)], 0);
  EXPECT_EQ(m.s.attrs[kOmtLastCell], kEndMarker);
}

}  // namespace
