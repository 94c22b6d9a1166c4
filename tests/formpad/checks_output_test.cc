// Field checks and the writers, in-process: the DATE rules as a table, SQL
// literals by type, and which output a changed field goes to.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "formpad/form.h"
#include "formpad/output.h"
#include "formpad/screen_file.h"
#include "formpad_fixture.h"

namespace {

using namespace formpad;

TEST(CheckDate, RewritesAcceptsAndRefusesByTheLayout) {
  struct Case {
    const char* text;
    const char* result;  // the text afterwards when valid
    const char* error;   // nullptr: valid
  };
  const Case cases[] = {
      {"1/2/99", "01/02/1999 00 00 00", nullptr},
      {"12/31/1999 10 20 30", "12/31/1999 10 20 30", nullptr},
      {"2/29/1996", "02/29/1996 00 00 00", nullptr},
      {"2/29/1997", nullptr, dayerr},
      {"4/31/2000", nullptr, dayerr},
      {"6/31/2000", nullptr, dayerr},
      {"2/30/2000", nullptr, dayerr},
      {"13/01/2000", nullptr, montherr},
      {"0/01/2000", nullptr, montherr},
      {"01/32/2000", nullptr, dayerr},
      {"01/00/2000", nullptr, dayerr},
      {"12/31/*", "12/31/**", nullptr},
      {"*/*/*", "**/**/**", nullptr},
      // Wildcards skip the month-length test: the month or day is unknown,
      // and an unknown year allows the 29th of February.
      {"*/31/2000", "**/31/2000 00 00 00", nullptr},
      {"2/29/*999", "02/29/*999 00 00 00", nullptr},
      {"4/31/*999", nullptr, dayerr},
      {"12/31/1999 10", nullptr, syntaxerr},  // an incomplete time
      {"12/31/1999 1a 00 00", nullptr, syntaxerr},
      {"12-31-1999", nullptr, syntaxerr},
      {"a/1/2000", nullptr, syntaxerr},
      {"12/31/1*", "12/31/1*", nullptr},     // a year ending in '*' stops the check
      {"12/31/1*99", nullptr, syntaxerr},  // no digit after a '*' in the year
      {"12/3", nullptr, syntaxerr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char text[kTextMax + 1];
    copy_field(text, c.text);
    const char* error = nullptr;
    const int status = check_date_text(text, sizeof text, &error);
    if (c.error == nullptr) {
      EXPECT_EQ(status, 0) << error;
      EXPECT_STREQ(text, c.result);
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_STREQ(error, c.error);
    }
  }
}

TEST(CheckDate, MonthAndDayAreForgottenBetweenTexts) {
  // 31 read as a day of a first text must not fail a later text whose day
  // is a wildcard.
  char first[kTextMax + 1] = "01/31/2000";
  char second[kTextMax + 1] = "04/*/2000";
  const char* error = nullptr;
  EXPECT_EQ(check_date_text(first, sizeof first, &error), 0);
  EXPECT_EQ(check_date_text(second, sizeof second, &error), 0) << error;
  EXPECT_STREQ(second, "04/**/2000 00 00 00");
}

TEST(CheckDate, ATextThatWouldOutgrowItsFieldIsRefused) {
  char text[kTextMax + 1];
  copy_field(text, "1/2/99" + std::string(kTextMax - 6, 'x'));
  const char* error = nullptr;
  EXPECT_EQ(check_date_text(text, sizeof text, &error), 1);
  EXPECT_STREQ(error, syntaxerr);
  EXPECT_EQ(std::string(text).size(), static_cast<std::size_t>(kTextMax));
}

gadget_list field(int dbtype, const char* text) {
  gadget_list g{};
  g.flags = kFlagEdit;
  g.dbtype = dbtype;
  copy_field(g.text, text);
  return g;
}

TEST(SqlLiteral, QuotedByTypeWithQuotesDoubled) {
  struct Case {
    int dbtype;
    const char* value;
    const char* plain;
    const char* with_operator;
  };
  const Case cases[] = {
      {kDbChar, "O'Brien", "'O''Brien'", "like 'O''Brien'"},
      {kDbVarchar2, "a%'; drop table t; --", "'a%''; drop table t; --'",
       "like 'a%''; drop table t; --'"},
      {kDbDate, "*", "NULL", "IS NULL"},
      {kDbDate, "01/02/1999 00 00 00", "to_date('01/02/1999 00 00 00','MM/DD/YYYY HH24 MI SS')",
       "like to_date('01/02/1999 00 00 00','MM/DD/YYYY HH24 MI SS')"},
      {kDbDate, "12/31/**", "to_date('12/31/**','MM/DD/YYYY HH24 MI SS')",
       "like to_date('12/31/**','MM/DD/YYYY HH24 MI SS')"},
      {kDbDate, "1'", "to_date('1''','MM/DD/YYYY HH24 MI SS')",
       "like to_date('1''','MM/DD/YYYY HH24 MI SS')"},
      {kDbNumber, "-12.50", "-12.50", "= -12.50"},
      {kDbNumber, "42", "42", "= 42"},
      {kDbNumber, "1-2", "'1-2'", "= '1-2'"},
      {kDbNumber, "1.", "'1.'", "= '1.'"},
      {kDbNumber, "", "''", "= ''"},
      {0, "1 or 1=1", "'1 or 1=1'", "= '1 or 1=1'"},
      {0, "it's", "'it''s'", "= 'it''s'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const gadget_list g = field(c.dbtype, c.value);
    EXPECT_STREQ(p_dbtype_cvt(&g, 0), c.plain);
    EXPECT_STREQ(p_dbtype_cvt(&g, 1), c.with_operator);
  }
}

// One screen read from text; the SQL files in memory.
class Writers : public ::testing::Test {
 protected:
  void SetUp() override { open(); }
  void TearDown() override { close(); }

  void open() {
    fptest::reset_screens();
    screen_list = new per_screen[1];
    screens = 1;
    init_screen(screen_list[0], "test.scr");
    std::string bytes =
        "fulls\n"
        "etext:1,1,10:O'Hara:NAME:CHAR\n"
        "etext:1,2,10:7:AGE:NUMBER\n"
        "etext:1,3,10::NOTE\n"
        "checkbox:1,4:_:OK\n";
    FILE* in = ::fmemopen(bytes.data(), bytes.size(), "r");
    EXPECT_EQ(parse_screen(screen_list[0], in).status, 0);
    std::fclose(in);
    scrstack[1] = curscrn = &screen_list[0];
    scr = &scrstack[1];
    for (Sink& s : sinks_) s.f = ::open_memstream(&s.data, &s.size);
    afd = sinks_[0].f;
    wfd = sinks_[1].f;
    ufd = sinks_[2].f;
    outcount = 0;
  }
  void close() {
    afd = wfd = ufd = nullptr;
    global_flags = 0;
    outcount = 0;
    for (Sink& s : sinks_) {
      if (s.f != nullptr) std::fclose(s.f);
      std::free(s.data);
      s = Sink{};
    }
    fptest::reset_screens();
  }

  gadget_list* gadget(int id) {
    for (gadget_list* g = screen_list[0].gadget_lp; g; g = g->next)
      if (g->gadgetid == id) return g;
    return nullptr;
  }

  // What each file received: add, where, update; and standard output.
  std::array<std::string, 4> write(int flags) {
    global_flags = flags;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(out_modified(0), 1);
    std::fflush(stdout);
    std::array<std::string, 4> got;
    got[3] = ::testing::internal::GetCapturedStdout();
    for (int i = 0; i < 3; ++i) {
      std::fflush(sinks_[i].f);
      got[i].assign(sinks_[i].data, sinks_[i].size);
    }
    return got;
  }

  struct Sink {
    FILE* f = nullptr;
    char* data = nullptr;
    std::size_t size = 0;
  };
  std::array<Sink, 3> sinks_;
  fptest::DrawCapture drawn_;
};

TEST_F(Writers, AddBeforeWhereBeforeUpdateBeforeTheShell) {
  struct Case {
    int flags;
    std::array<std::string, 4> expected;
  };
  const Case cases[] = {
      // Add mode also takes every typed edit field, changed or not.
      {kSqlAdd | kSqlWhere | kSqlUpdate, {"NAME 'O''Hara'\nAGE 7\nOK 'X'\n", "", "", ""}},
      {kSqlWhere | kSqlUpdate, {"", "NAME like 'O''Hara'\nOK = 'X'\n", "", ""}},
      {kSqlUpdate, {"", "", "NAME = 'O''Hara'\nOK = 'X'\n", ""}},
      {0, {"", "", "", "NAME=\"O'Hara\";export NAME;OK=\"X\";export OK"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    close();
    open();  // fresh files for each case
    gadget(0)->flags |= kFlagModified;  // NAME changed; AGE typed but unchanged
    gadget(3)->flags |= kFlagModified;  // OK, a check box without a type
    copy_field(gadget(3)->text, "X");
    EXPECT_EQ(write(c.flags), c.expected);
  }
}

TEST_F(Writers, ARequiredFieldLeftEmptyStopsTheWriting) {
  gadget(2)->dbtype |= kDbRequired;
  gadget(0)->flags |= kFlagModified;
  // The check shows its pop-up and waits for a key: give it one.
  int keys[2];
  ASSERT_EQ(::pipe(keys), 0);
  ASSERT_EQ(::write(keys[1], "x", 1), 1);
  tty_fd = keys[0];
  global_flags = kSqlUpdate;
  EXPECT_EQ(out_modified(1), 0);
  tty_fd = 0;
  ::close(keys[0]);
  ::close(keys[1]);
  std::fflush(ufd);
  EXPECT_EQ(sinks_[2].size, 0u);
  EXPECT_EQ(screen_list[0].activeg, 2);  // the focus on the field to fill
  EXPECT_NE(drawn_.take().find("Missing value in required field!"), std::string::npos);
}

}  // namespace
