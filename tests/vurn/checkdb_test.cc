// The data file check: statistics of an empty file, one damaged fixture per
// finding code, the report records (written by the check itself, not through
// the interface), and a file left untouched while another process protects
// it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/chan_fixture.h"
#include "tests/support/data_tree.h"
#include "tests/support/vurn_fixture.h"
#include "vurn/client/call_trace.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/l_vurnif.h"

namespace {

using testsupport::KeyedFileKind;
using testsupport::Peer;
using testsupport::read_file;
using testsupport::status_text;

// Key length 17: E = 20; I = 3: S = (768 - 7) / 20 = 38.
constexpr int kE = 20;
constexpr int kS = 38;

class CheckDb : public testsupport::ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    path_ = make_keyed("cust", {.kind = KeyedFileKind::kData, .key_length = 17, .index_sectors = 3, .tracks = 4});
  }
  void patch(long offset, std::vector<unsigned char> bytes) {
    const int fd = ::open(path_.c_str(), O_WRONLY);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  // Absolute offset of entry k on a track, both counted from 0, past the 7 byte track head:
  // entry(2, 4) is 16384 + 7 + 80 = 16471.
  static long entry(int track, int k) { return track * 8192L + 7 + static_cast<long>(k) * kE; }
  // The result text without bit 7, byte 0 as a number in front.
  std::string result(int option, int chan) {
    // The filler makes unwritten bytes visible. Without it the later check for a zero in byte 51
    // could pass on what an earlier call left there.
    std::fill(std::begin(buffer_), std::end(buffer_), 0x55);
    if (cif_checkdb(option, chan, 9, buffer_) != 1) return status_text();
    std::string text = std::to_string(static_cast<unsigned char>(buffer_[0])) + ":";
    for (int i = 1; i < 51; ++i) text += static_cast<char>(buffer_[i] & 0x7F);
    return text;
  }
  std::string path_;
  char buffer_[256];
};

TEST_F(CheckDb, EmptyFileStatistics) {
  ASSERT_EQ(c_opdata(2, "CUST"), 1) << status_text();
  // Adding 50 to the channel asks for the detailed check, so 52 is channel 2.
  ASSERT_EQ(cif_checkdb(1, 52, 0, buffer_), 1) << status_text();
  std::string expected(1, '\0');
  char text[256];
  // With no records, two figures are not zero: 4 * 38 = 152 free entries and 4 * (8192 - 768) =
  // 29696 free bytes. The widths add up to 212, and the leading zero byte and the terminator make
  // 214.
  std::snprintf(text, sizeof text, "%10d%10d%10d%10d%10d%10d%10d%7d%9d%7d%9d%3d%7d%9d%7d%9d%3d%7d%7d%7d%7d%7d%9d%7d%9d%7d%5d",
                0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4 * kS, 4 * (8192 - 768), 0, 0, 0, 0);
  for (const char* p = text; *p != '\0'; ++p) expected += static_cast<char>(*p | 0x80);
  expected += '\0';
  ASSERT_EQ(expected.size(), 214u);
  EXPECT_EQ(std::string(buffer_, 214), expected);
}

TEST_F(CheckDb, OneFindingPerCode) {
  // The expected text is the code, then track, sector of the entry and record number in 10 columns
  // each, then 20 for the key. The record number is track * 38 + entry, so entry 37 on track 3 is
  // 151, and it starts at byte 7 + 37 * 20 = 747, in sector 2. Bit 7 is set on key characters
  // except the last, which is how KEY ends. A track has 32 sectors, so 33, 40 and 0x21 lie outside
  // it.
  const struct Case {
    const char* what;
    long at;
    std::vector<unsigned char> bytes;
    bool detailed_only;
    const char* expected;
  } cases[] = {
      {"stray bytes in an empty entry", entry(1, 0), {0x00, 0x05, 0x00, 0x00}, false,
       "8:         1         0        38                    "},
      {"record inside the index", entry(2, 4), {0x02, 0x00, 0x10, 'K' | 0x80, 'E' | 0x80, 'Y'}, true,
       "9:         2         0        80KEY                 "},
      {"record beyond the free position", entry(0, 12), {0x1F, 0xF0, 0x20, 'A'}, true,
       "7:         0         0        12A                   "},
      {"overflow record at sector 40", entry(3, 37), {0x80 | 40, 0x00, 0x10, 'B'}, true,
       "10:         3         2       151B                   "},
      {"live record at sector 33", entry(2, 5), {33, 0x00, 0x10, 'D'}, true,
       "10:         2         0        81D                   "},
      {"moved pointer beyond the file", entry(0, 1), {0x7F, 0xFF, 0xFF, 'C'}, true,
       "5:         0         0         1C                   "},
      {"free position of 0x21 sectors", 1 * 8192L, {0x00, 0x21}, true,
       "6:         1         0         0                    "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a newly built file, so the damage of one does not show up in the next.
    path_ = make_keyed("cust", {.kind = KeyedFileKind::kData, .key_length = 17, .index_sectors = 3, .tracks = 4});
    patch(c.at, c.bytes);
    ASSERT_EQ(c_opdata(2, "CUST"), 1) << status_text();
    // The plain check passes over this damage and answers 0. Only the detailed run below finds it.
    if (c.detailed_only) {
      EXPECT_EQ(result(1, 2).substr(0, 2), "0:");
    }
    EXPECT_EQ(result(1, 52), c.expected);
    EXPECT_EQ(static_cast<unsigned char>(buffer_[51]), 0);
    ASSERT_EQ(c_close(2), 1);
  }
}

TEST_F(CheckDb, ChannelErrorsAndFlags) {
  EXPECT_EQ(cif_checkdb(3, 2, 0, buffer_), 0);
  EXPECT_EQ(c_errcode, VE_BAD_OPTION);
  // 82 is 32 + 50, so it is out of range even after the detailed offset is taken off.
  EXPECT_EQ(cif_checkdb(1, 82, 0, buffer_), 0);
  EXPECT_EQ(c_errcode, VE_FILE_RANGE);
  EXPECT_EQ(cif_checkdb(1, 2, 0, buffer_), 0);
  EXPECT_EQ(c_status, 63);
  ASSERT_EQ(c_opdata(2, "CUST"), 1);
  vurn::vurn_work.fcb[2].flags |= vurn::kFcbBadFile;
  EXPECT_EQ(result(1, 2).substr(0, 3), "12:");
  // The first flag is still set, so 13 also shows that bad geometry is reported ahead of a bad
  // file.
  vurn::vurn_work.fcb[2].flags |= vurn::kFcbBadGeometry;
  EXPECT_EQ(result(1, 2).substr(0, 3), "13:");
}

// Option 2 writes one record per finding into the report file and goes on;
// the examined file stays byte for byte what it was while another process
// protects it.
TEST_F(CheckDb, ReportRecordsAndAnUntouchedFile) {
  patch(entry(1, 0), {0x00, 0x05});
  patch(entry(2, 4), {0x02, 0x00, 0x10, 'K'});
  make_keyed("report", {.kind = KeyedFileKind::kData, .key_length = 20, .index_sectors = 3, .tracks = 2});
  const std::string before = read_file(path_);
  Peer holder([&](Peer& me) {
    ASSERT_EQ(c_init(0), 1);
    ASSERT_EQ(cif_opvol(0, "/SYSVOL"), 1);
    ASSERT_EQ(c_opdata(4, "CUST"), 1);
    ASSERT_EQ(cif_protfile(4), 1) << status_text();
    me.signal();
    me.wait();
  });
  // The protection must be in place before the check starts. The other process keeps it until it
  // is signalled after the file has been compared.
  ASSERT_TRUE(holder.wait());
  ASSERT_EQ(c_opdata(2, "CUST"), 1);
  ASSERT_EQ(c_opdata(3, "REPORT"), 1);
  // The check writes its records itself, not through the interface: the
  // trace holds the one call, and the return globals stay the caller's.
  const std::string trace = sandbox_.path("trace.log");
  ::setenv("TRACELOG", trace.c_str(), 1);
  vurn::trace_enable(0);
  // An unlikely value, so that any change the check makes to c_rec would show.
  c_rec = -7;
  // Channel 2 is given without the 50, yet the record inside the index is reported as well, which
  // option 1 finds only in a detailed run.
  ASSERT_EQ(cif_checkdb(2, 2, 3, buffer_), 1) << status_text();
  const std::string traced = read_file(trace);
  const std::size_t call = traced.find("CMD| ");
  EXPECT_EQ(traced.compare(call, 19, "CMD| cif_checkdb() "), 0) << traced;
  EXPECT_EQ(traced.find("CMD| ", call + 1), std::string::npos) << traced;
  EXPECT_EQ(c_rec, -7);
  EXPECT_EQ(read_file(path_), before);
  holder.signal();
  EXPECT_EQ(holder.join(), 0);

  std::vector<std::string> records;
  // c_rec holds the record just found and is passed back in to continue from there, until a read
  // no longer returns 1.
  for (int rec = 0; cif_rdkey(0, 3, rec, "", buffer_) == 1; rec = c_rec) {
    std::string text = std::to_string(static_cast<unsigned char>(buffer_[0])) + ":";
    for (int i = 1; i < 21; ++i) text += static_cast<char>(buffer_[i] & 0x7F);
    records.push_back(text);
  }
  // Sorting keeps the comparison independent of the order in which the report file returns its
  // records. They hold the code, the record number and the track: 1 * 38 + 0 = 38 and 2 * 38 + 4 =
  // 80.
  std::sort(records.begin(), records.end());
  EXPECT_EQ(records, (std::vector<std::string>{"8:        38         1", "9:        80         2"}));
}

}  // namespace
