// -11, a number formatted as the IL program's own SPOOL under a format
// formats it: its two-instruction template runs through the IL loop as a
// nested run of a code buffer, so the bytes are SPOOL's by construction and
// an error inside the template is reported where the program called -236.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "interp/core/machine.h"
#include "tests/interp/core/spine_fixture.h"

namespace {

using namespace interp::core;

constexpr int kR = 1024, kW = 2048;
constexpr int kRCurrent = 2, kWCurrent = 18;

// A picture byte: bit 7 sign, bits 6-3 digits, bits 2-0 decimals.
constexpr int picture(int digits, int decimals, bool sign = false) {
  return (sign ? 0x80 : 0) | digits << 3 | decimals;
}

class WpFormatTest : public spinetest::SpineTest {
 protected:
  // Program 1: -236 with the registers as set, then the IL program's own
  // SPOOL of N1 under the same format into R; ESC ends the run.
  void load_comparison(int flag, int pic) {
    char text[256];
    std::snprintf(text, sizeof text,
                  ".library T 5\n.program 1\n"
                  "        FIELD 2 #-236\n        GOSUB\n"
                  "        N1\n        .byte 0xC8, %d, %d, %d\n"
                  "        ESC\n",
                  flag, kRCurrent, pic);
    load(text);
    // The same program number holds new code: a fresh segment cache.
    seg_cache_free();
    ASSERT_TRUE(seg_cache_alloc());
  }
  // The field a run stored from start to the pointer in slot.
  static std::string field(int start, int slot) {
    return std::string(reinterpret_cast<char*>(part() + start), static_cast<std::size_t>(slot_get(slot) - start));
  }
};

TEST_F(WpFormatTest, TheBytesAreThoseOfSpoolUnderTheSameFormat) {
  struct Case {
    int flag, pic;
    std::int64_t value;
    char decimal, thousands;
  } cases[] = {
      {0x00, picture(6, 2), 1234567, '.', ','},  {0x10, picture(6, 2), -1234567, '.', ','},
      {0x01, picture(7, 0), 1234, ',', '.'},      {0x02, picture(5, 0), 42, '.', ','},
      {0x04, picture(5, 0), 42, '.', ','},        {0xA0, picture(7, 0), -5, '.', ','},
      {0x40, picture(4, 1), -15, ',', '.'},       {0x00, picture(15, 0), 7, '.', ','},
      {0x00, picture(3, 0), 123456, '.', ','},    {0x00, picture(6, 2, true), -1, '.', ','},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    init_work_areas();
    g_machine.sp = 0;
    page().decimal_char = static_cast<std::uint8_t>(c.decimal | 0x80);
    page().thousands_char = static_cast<std::uint8_t>(c.thousands | 0x80);
    page().flag[0] = static_cast<std::uint8_t>(-11);
    page().n[0] = c.pic;
    page().n[1] = c.value;
    page().n[3] = c.flag;
    load_comparison(c.flag, c.pic);
    run(0, 5, 1);
    EXPECT_EQ(last_error(), "");
    const std::string spooled = field(kR, kRCurrent);
    ASSERT_FALSE(spooled.empty());
    EXPECT_EQ(field(kW, kWCurrent), spooled);
    EXPECT_EQ(page().n[1], c.value);
    EXPECT_EQ(stack_depth(), 0);
    EXPECT_EQ(g_machine.gsp, 0) << "the nested entry and the GOSUB's are gone";
  }
}

// An error inside the template is reported where the program called -236,
// as an error of the machine itself is.
TEST_F(WpFormatTest, AnErrorInsideTheTemplateIsReportedAtTheProgramsOwnLocation) {
  load_comparison(0, picture(3, 0));
  page().flag[0] = static_cast<std::uint8_t>(-31);  // R count beyond the partition
  page().n[0] = 1 << 20;
  run(0, 5, 1);
  ASSERT_EQ(last_error(), "Buffer Overflow");
  const std::string machine_location = last_location();

  init_work_areas();
  slot_set(kWCurrent, kUserPageBytes - 2);  // no room for the field
  page().flag[0] = static_cast<std::uint8_t>(-11);
  page().n[0] = picture(6, 0);
  page().n[1] = 123456;
  page().n[3] = 0;
  run(0, 5, 1);
  ASSERT_EQ(last_error(), "Buffer Overflow");
  EXPECT_EQ(last_location(), machine_location);
  // The return point of the GOSUB at byte 5.
  EXPECT_NE(last_location().find("PROG 1 SEG 0x00 BYTE 0x06"), std::string::npos) << last_location();
}

}  // namespace
