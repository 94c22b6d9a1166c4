// Sorting from assembled IL programs with the real host sort: the tag
// lines, the order FETCH gives back, the run-time errors, the records of a
// file fetched by their tags, and sorting a whole file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "interp/sort/sort.h"
#include "interp/sort/sort_line.h"
#include "tests/interp/sort/sort_fixture.h"

namespace {

using namespace interp::core;
using namespace sorttest;
using sorttest::SortTest;

TEST(SortLine, ALineIsTakenOnlyWithItsWholeTail) {
  struct Case {
    std::string line;
    bool ok;
    std::string key;
    long long rec;
  } cases[] = {
      {"ABCDE\t005\t00000000000042\n", true, "ABCDE", 42},
      {"xxABC\t003\t00000000000007\n", true, "ABC", 7},         // the key is the k bytes before the tail
      {"\t000\t00000000000001\n", true, "", 1},                 // an empty key
      {"ABC\t003\t-0000000000042\n", true, "ABC", -42},         // a negative number as written
      {"AB\t003\t00000000000042\n", false, "", 0},              // k larger than what precedes
      {"ABC\t003\t00000000000042", false, "", 0},               // no newline
      {"ABC\t003\t0000000000042\n", false, "", 0},              // 13 digits
      {"ABC\t03\t000000000000042\n", false, "", 0},             // 2 digits
      {"ABC 003\t00000000000042\n", false, "", 0},              // no tab
      {"ABC\t0x3\t00000000000042\n", false, "", 0},
      {"ABC\t003\t0000000-000042\n", false, "", 0},
      {"\n", false, "", 0},
      {"", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    interp::sort::TagLine tag;
    ASSERT_EQ(interp::sort::parse_tag_line(c.line, &tag), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(tag.key, c.key);
    EXPECT_EQ(tag.rec, c.rec);
  }
}

// The line is written as "%s\t%03d\t%014d\n" of the key, its length and
// the record number as the library keeps it (32 bits), and reads back.
TEST(SortLine, ALineIsWrittenAsThePrintfFormatAndReadsBack) {
  const std::uint8_t key[] = {'K', 'E', 'Y'};
  struct Case {
    int length;
    std::int64_t rec;
  } cases[] = {{3, 0}, {15, 42}, {256, 2147483647}, {3, -1}, {3, -2147483647 - 1}, {3, 0x100000005LL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rec);
    char line[interp::sort::kTagLineMax];
    const std::size_t size = interp::sort::format_tag_line(key, c.length, c.rec, line);
    char expected[64];
    std::snprintf(expected, sizeof expected, "KEY\t%03d\t%014d\n", c.length % 1000, static_cast<std::int32_t>(c.rec));
    EXPECT_EQ(std::string(line, size), expected);
    interp::sort::TagLine tag;
    if (c.length <= 3) {
      ASSERT_TRUE(interp::sort::parse_tag_line(std::string_view(line, size), &tag));
      EXPECT_EQ(tag.rec, static_cast<std::int32_t>(c.rec));
    }
  }
}

TEST_F(SortTest, TagLinesHoldTheConvertedKeyItsLengthAndTheRecord) {
  const auto hi = [](std::string s) {
    for (char& c : s) c = static_cast<char>(c | 0x80);
    return s;
  };
  struct Case {
    std::string tag;
    std::string line;
  } cases[] = {
      {key_tag("ABC", 5, 42), hi("ABC  ") + "\t005\t00000000000042\n"},
      {key_tag("LONGERKEY", 4, 7), hi("LONG") + "\t004\t00000000000007\n"},
      {key_tag("", 3, 0), hi("   ") + "\t003\t00000000000000\n"},
      {num_tag(-7, 15, 42), hi("-00000000000007") + "\t015\t00000000000042\n"},
      {num_tag(123, 9, 1), hi(" 00000000000123") + "\t015\t00000000000001\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_EQ(body(init(40) + c.tag + run_sort()), "");
    EXPECT_EQ(work_file(tmp()), c.line);
  }
}

// A locale whose collation is not byte order, made in the sandbox (empty
// when the host cannot make one).
std::string make_locale(const std::string& dir) {
  if (std::system(("localedef -i en_US -f UTF-8 " + dir + "/en_US.UTF-8 >/dev/null 2>&1").c_str()) != 0) return "";
  return dir;
}

TEST_F(SortTest, FetchGivesKeysInByteOrderTiesByRecordWhateverTheLocale) {
  const std::string locales = make_locale(sandbox_.path("locale"));
  if (!locales.empty()) {
    ::setenv("LOCPATH", locales.c_str(), 1);
    ::setenv("LANG", "en_US.UTF-8", 1);
  }
  const std::vector<std::pair<std::string, long long>> tags = {
      {"b", 4}, {"a", 3}, {"B", 2}, {"a", 1}, {"_x", 5}, {"A c", 6}, {"ab", 7}, {"a-c", 8}};
  std::string il = init(40);
  for (const auto& [key, rec] : tags) il += key_tag(key, 3, rec);
  ASSERT_EQ(body(il + run_sort()), "");
  const std::vector<std::pair<std::string, long long>> ascending = {
      {"A c", 6}, {"B  ", 2}, {"_x ", 5}, {"a  ", 1}, {"a  ", 3}, {"a-c", 8}, {"ab ", 7}, {"b  ", 4}};
  EXPECT_EQ(fetch_all(), ascending);
  // After the last: 0 with STATUS 0, and again.
  EXPECT_EQ(page().status, 0);
  EXPECT_EQ(fetch(-1), 0);

  if (!locales.empty()) {
    // The same work file under the locale's own collation comes out
    // otherwise: the order above is the interpreter's doing.
    const std::string work = tmp() + "/" + own_files(tmp()).front();
    ASSERT_EQ(std::system(("sort " + work + " > " + sandbox_.path("plain")).c_str()), 0);
    EXPECT_NE(testsupport::read_file(sandbox_.path("plain")),
              testsupport::read_file(tmp() + "/" + own_files(tmp()).back()));
  }

  // 'D' in byte 104 turns one sort round, and is cleared.
  page().sort_state = 'D';
  ASSERT_EQ(body(il + run_sort()), "");
  EXPECT_EQ(page().sort_state, 0);
  const std::vector<std::pair<std::string, long long>> descending(ascending.rbegin(), ascending.rend());
  EXPECT_EQ(fetch_all(), descending);
  ASSERT_EQ(body(il + run_sort()), "");
  EXPECT_EQ(fetch_all(), ascending);

  // -60 opens the same output again from its start.
  ASSERT_EQ(body(open_output()), "");
  EXPECT_EQ(page().status, 0);
  EXPECT_EQ(fetch_all(), ascending);
  ::unsetenv("LOCPATH");
  ::unsetenv("LANG");
}

// The host sort gets its options as separate arguments and LC_ALL=C, so a
// SORTTMP full of shell syntax is one argument; a sort that cannot run or
// fails is error 12 with its command, and leaves no sorted file.
TEST_F(SortTest, TheHostSortGetsAnArgumentVectorAndItsFailuresAreError12) {
  const std::string real_sort = interp::sort::host_sort_program();
  struct Restore {
    std::string program;
    ~Restore() {
      interp::sort::set_host_sort_program(program);
      ::unsetenv("SORTTMP");
    }
  } restore{real_sort};
  const std::string seen = sandbox_.path("seen");
  const std::string recorder = sandbox_.path("recording-sort");
  ASSERT_TRUE(testsupport::write_file(recorder, "#!/bin/sh\nprintf '%s\\n' \"$@\" \"LC_ALL=$LC_ALL\" > '" + seen +
                                                    "'\nexec " + real_sort + " \"$@\"\n"));
  ASSERT_EQ(::chmod(recorder.c_str(), 0700), 0);
  const std::string sort_tmp = sandbox_.path("sort tmp;touch x");
  std::filesystem::create_directories(sort_tmp);
  ::setenv("SORTTMP", sort_tmp.c_str(), 1);
  const std::string tags = init(40) + key_tag("b", 1, 1) + key_tag("a", 1, 2) + key_tag("c", 1, 3);

  interp::sort::set_host_sort_program(recorder);
  page().sort_state = 'D';
  ASSERT_EQ(body(tags + run_sort()), "");
  EXPECT_EQ(testsupport::read_file(seen), "-r\n-T\n" + sort_tmp + "\nLC_ALL=C\n");
  EXPECT_EQ(fetch_all(), (std::vector<std::pair<std::string, long long>>{{"c", 3}, {"b", 1}, {"a", 2}}));

  struct Case {
    std::string program;
    std::string error;
  } cases[] = {
      {sandbox_.path("no-such-sort"), "MERGE failed: unable to exec " + sandbox_.path("no-such-sort") + " -T " +
                                          sort_tmp + ". errno=" + std::to_string(ENOENT)},
      {"/bin/false", "MERGE failed: unable to exec /bin/false -T " + sort_tmp + ". errno=" + std::to_string(EIO)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    interp::sort::set_host_sort_program(c.program);
    EXPECT_EQ(body(tags + run_sort()), c.error);
    const std::vector<std::string> left = own_files(tmp());
    EXPECT_TRUE(std::none_of(left.begin(), left.end(), [](const std::string& f) { return f.rfind("sort", 0) == 0; }));
  }
}

TEST_F(SortTest, RunTimeErrorsOfTheSortStatements) {
  struct Case {
    const char* what;
    std::string il;
    std::string error;
  } cases[] = {
      {"a tag before any set-up", key_tag("A", 5, 1), "SORT not initialized"},
      {"a numeric tag before any set-up", num_tag(1, 15, 1), "SORT not initialized"},
      {"running before any set-up", run_sort(), "SORT not initialized"},
      {"length 0", init(40) + key_tag("A", 0, 1), "Invalid sort tag length 0"},
      {"length 257", init(40) + key_tag("A", 257, 1), "Invalid sort tag length 257"},
      {"numeric length 0", init(40) + num_tag(5, 0, 1), "Invalid sort tag length 0"},
      {"a second length", init(40) + key_tag("A", 5, 1) + key_tag("B", 6, 2), "Sort tag size changed"},
      {"a key and a numeric tag", init(40) + key_tag("A", 5, 1) + num_tag(5, 15, 2), "Sort tag size changed"},
      {"FETCH of file 32", init(40) + key_tag("A", 5, 1) + run_sort() + push(32) + "        FETCH x\nx:      NOP\n",
       "Invalid file number 32"},
      {"FETCH of file -2", push(-2) + "        FETCH x\nx:      NOP\n", "Invalid file number -2"},
      // R's pointer three bytes before the end of the partition, no last
      // byte there: the key would be read past it.
      {"a key running out of the machine",
       init(40) + push(static_cast<long long>(kUserPageBytes) - 3) + "        LET RP\n" + push(15) + "        LET RP2\n" +
           push(10) + "        SORT R\n",
       "Buffer Overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sort_cleanup();
    std::memset(part() + kUserPageBytes - 3, 0xC1, 3);
    EXPECT_EQ(body(c.il), c.error);
  }
  // A tag of the first length after a refused one is still taken.
  sort_cleanup();
  EXPECT_EQ(body(init(40) + key_tag("A", 5, 1) + key_tag("B", 5, 2) + run_sort()), "");
  EXPECT_EQ(fetch_all(), (std::vector<std::pair<std::string, long long>>{{"A    ", 1}, {"B    ", 2}}));
}

class SortFileTest : public sorttest::SortTest {
 protected:
  void SetUp() override {
    SortTest::SetUp();
    testsupport::KeyedSpec spec;
    spec.key_length = 8;
    spec.index_sectors = 1;
    spec.tracks = 2;
    sysvol_.data_file("CUST", spec);
    // K3, K1, K2 with their data; N1, N2, N3 := their record numbers.
    ASSERT_EQ(body(testsupport::open_data("CUST", 3) +
                   "        STR= KEY \"K3\"\n        REC=0\n        STR= W \"charlie\"\n        3\n        WRITE KEY bad\n"
                   "        REC\n        N3=\n"
                   "        STR= KEY \"K1\"\n        REC=0\n        STR= W \"alpha\"\n        3\n        WRITE KEY bad\n"
                   "        REC\n        N1=\n"
                   "        STR= KEY \"K2\"\n        REC=0\n        STR= W \"bravo\"\n        3\n        WRITE KEY bad\n"
                   "        REC\n        N2=\n        ESC\nbad:    TRAP\n"),
              "");
    for (int k = 1; k <= 3; ++k) rec_[k] = page().n[k];
  }
  // R as text up to its first 0 byte, bit 7 cleared.
  static std::string r_text(std::size_t n) {
    std::string s(reinterpret_cast<const char*>(page().buf_r), n);
    for (char& c : s) c = static_cast<char>(c & 0x7F);
    return s;
  }
  long long rec_[4] = {};
};

TEST_F(SortFileTest, FetchReadsEachRecordByItsTagAndUnlocksAtTheEnd) {
  // Tags that order K2, K3, K1, then a record number with no record.
  ASSERT_EQ(body(init(3) + key_tag("M", 2, rec_[1]) + key_tag("B", 2, rec_[2]) + key_tag("D", 2, rec_[3]) +
                 key_tag("ZZ", 2, std::max({rec_[1], rec_[2], rec_[3]}) + 1) + run_sort()),
            "");
  // A sort for file 3 works in the directory of its volume.
  EXPECT_EQ(own_files(tmp()), std::vector<std::string>{});
  EXPECT_EQ(own_files(sysvol_.dir()).size(), 2u);
  struct Step {
    std::string data;
    std::string c;
    long long rec;
  } steps[] = {{"bravo", "B ", rec_[2]}, {"charlie", "D ", rec_[3]}, {"alpha", "M ", rec_[1]}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.data);
    ASSERT_EQ(fetch(3), 1);
    EXPECT_EQ(page().status, 0);
    EXPECT_EQ(r_text(s.data.size()), s.data);
    EXPECT_EQ(page().rec, s.rec);
    char c[41];
    hibit_to_str(page().c, c, sizeof c);
    EXPECT_EQ(std::string(c), s.c);
  }
  // No record under that number: the read's failure is STATUS 5.
  EXPECT_EQ(fetch(3), 0);
  EXPECT_EQ(page().status, 5);

  // At the end a record lock held on file 3 is given back; one on another
  // file number stays.
  ASSERT_EQ(body("        STR= KEY \"K1\"\n        REC=0\n        LOCK\n        3\n        READ KEY x\nx:      NOP\n"), "");
  ASSERT_EQ(lock_note.active, 1);
  EXPECT_EQ(fetch(4), 0);
  EXPECT_EQ(lock_note.active, 1);
  EXPECT_EQ(fetch(3), 0);
  EXPECT_EQ(page().status, 0);
  EXPECT_EQ(lock_note.active, 0);
}

TEST_F(SortFileTest, SortingAWholeFileOrdersItsRecordsByKey) {
  // -58: N0 the directory (40: no file, the root's tmp), N1 the file.
  page().n[0] = 40;
  page().n[1] = 3;
  ASSERT_EQ(body(testsupport::gosub(58)), "");
  EXPECT_EQ(page().status, 0);
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(fetch(3), 1);
    EXPECT_EQ(page().rec, rec_[k]);
    char c[41];
    hibit_to_str(page().c, c, sizeof c);
    EXPECT_EQ(std::string(c), "K" + std::to_string(k) + std::string(18, ' '));
  }
  EXPECT_EQ(fetch(3), 0);
  EXPECT_EQ(page().status, 0);
}

}  // namespace
