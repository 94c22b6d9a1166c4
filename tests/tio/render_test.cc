// Masks drawn by the toolkit, read back cell by cell from the pty screen.
#include "tests/tio/toolkit_fixture.h"

namespace tiotest {
namespace {

using namespace std::string_literals;

using Render = ToolkitTest;

TEST_F(Render, EveryCodeOfAMaskRecordShowsInItsCell) {
  const std::string coded =
      "Name:" "\xC1\xC2" "\x05\x7F" "\x01\x03" "|"        // bit 7 removed, '~', 3 blanks
      "\x8D" "\x8E" "\xC0\xC1\xC2\xC5\xC3\xC8" "A"        // graphics
      "\x8F" "ok"                                        // graphics off again
      "\x8D" "!\x82" "Label" "!" "\x00"                  // a protected label
      "\x80" "XYZ"s;                                     // 0 ends the record
  add_mask("MAIN", {mask_record(0, coded)});
  auto p = start({"mask|MAIN|0", "where", "regions"});
  EXPECT_EQ(report(*p), "mask 0");
  EXPECT_EQ(report(*p), "at 2 7");  // the first field: behind the label
  EXPECT_EQ(report(*p), "regions 2,0-2,6");
  EXPECT_EQ(p->screen().dump(), "Name:AB~~   |\n-|~+++~ok\n Label");
  EXPECT_TRUE(p->live().unknown().empty());
}

TEST_F(Render, CodesSplitAcrossRecordsAndOtherLanguagesSkipped) {
  add_mask("SPLIT", {
                        mask_record(0, "AB!"),              // attribute byte in the next record
                        mask_record(1, "zzzz"),             // another language between
                        mask_record(0, "\x82" "CD" "\x01"),  // blank count in the next record
                        mask_record(0, "\x04" "EF!"),
                        mask_record(0, "\0G"s),
                    });
  add_mask("ONLY1", {mask_record(1, "one")});
  {
    auto p = start({"mask|SPLIT|0", "regions", "mask|ONLY1|0", "mask|NONE|0"});
    EXPECT_EQ(report(*p), "mask 0");
    EXPECT_EQ(report(*p), "regions 0,2-0,11");
    EXPECT_EQ(p->screen().row(0).substr(0, 14), "AB CD    EF G ");
    EXPECT_EQ(report(*p), "mask 210");
    EXPECT_EQ(report(*p), "mask 210");
  }
  // Language 1 draws only its own records.
  make_keyed_file("/HELP.1");
  make_keyed_file("/MESS.1");
  auto p = launch({"init|1|-|-|-", "mask|SPLIT|0", "home", "mask|ONLY1|1"});
  EXPECT_EQ(report(*p), "ready");
  EXPECT_EQ(report(*p), "init 0");
  EXPECT_EQ(report(*p), "mask 0");
  EXPECT_EQ(p->screen().dump(), "zzzz");
  EXPECT_EQ(report(*p), "home 0");
  EXPECT_EQ(report(*p), "mask 0");
  EXPECT_EQ(p->screen().dump(), "onez");
}

TEST_F(Render, OverlayDrawsOverTheScreenAndARegionLeftOpenEndsAtTheLastCell) {
  add_mask("BASE", {mask_record(0, "1234567890")});
  add_mask("TOP", {mask_record(0, "ab")});
  add_mask("OPEN", {mask_record(0, "x!\x82" "y")});
  auto p = start({"mask|BASE|0", "home", "mask|TOP|1", "mask|OPEN|0", "regions"}, screen(30, 100));
  EXPECT_EQ(report(*p), "mask 0");
  EXPECT_EQ(report(*p), "home 0");
  EXPECT_EQ(report(*p), "mask 0");
  EXPECT_EQ(p->screen().dump(), "ab34567890");
  EXPECT_EQ(report(*p), "mask 0");
  EXPECT_EQ(p->screen().dump(), "x y");
  EXPECT_EQ(report(*p), "regions 0,1-29,99");
}

}  // namespace
}  // namespace tiotest
