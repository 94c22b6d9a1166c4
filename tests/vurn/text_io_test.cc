// Text channel transfers: records with terminators in plain and converted
// documents, moving back, blocks, zero filling, copying, and named pipes
// fed by a writer process.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/chan_fixture.h"
#include "tests/support/data_tree.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/l_vurnif.h"
#include "vurn/text/txtchan.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Peer;
using testsupport::read_file;
using testsupport::status_text;
using testsupport::TextDocument;

class TextIo : public testsupport::SysvolTreeTest {
 protected:
  void SetUp() override {
    SysvolTreeTest::SetUp();
    ASSERT_EQ(cif_opvol(0, "/SYSVOL"), 1) << status_text();
    dir_ = sysvol_.tfa("BOOKS", {{.name = "PLAIN", .content = "one\x8dtwo\x8d"},
                                 {.name = "SEVEN", .converted = true, .content = "one\ntwo\n"}});
    ASSERT_EQ(cif_opentfa(c_vol, "BOOKS"), 1) << status_text();
    tfa_ = c_tfa;
  }
  // One record read with the default terminators: its text, or the status.
  std::string read_record(int chan) {
    char buffer[256];
    if (cif_readchan(chan, 255, nullptr, buffer) != 1) return "status " + std::to_string(c_status);
    return std::string(buffer, static_cast<std::size_t>(c_strl));
  }
  std::string dir_;
  int tfa_ = -1;
};

TEST_F(TextIo, RecordsInPlainAndConvertedDocuments) {
  char abc[] = "ABC";
  ASSERT_EQ(cif_creatchan(1, tfa_, 0, "NEWPLAIN", 0, 0), 1) << status_text();
  ASSERT_EQ(cif_writchan(1, 3, 0x8D, abc), 1);
  EXPECT_EQ(c_strl, 4);
  ASSERT_EQ(cif_creatchan(2, tfa_, 0, "NEWSEVEN", 1, 0), 1) << status_text();
  char high[] = "\xc1\xc2\xc3\x1e";
  ASSERT_EQ(cif_writchan(2, 4, 0x8D, high), 1);
  EXPECT_EQ(read_file(dir_ + "/newplain"), "ABC\x8d");
  EXPECT_EQ(read_file(dir_ + "/newseven"), "ABC\n\n");  // RS stored as newline too

  ASSERT_EQ(cif_rewndchan(1), 1);
  EXPECT_EQ(read_record(1), "ABC");
  EXPECT_EQ(c_term, 0x8D);
  EXPECT_EQ(read_record(1), "status 9");  // at the end
  EXPECT_EQ(c_strl, 0);
  EXPECT_EQ(c_term, 255) << "the end of the data, as a byte";

  ASSERT_EQ(cif_openchan(0, 3, tfa_, "SEVEN", 0, nullptr), 1);
  EXPECT_EQ(c_eltype, 256);
  EXPECT_EQ(read_record(3), "\xef\xee\xe5");
  EXPECT_EQ(c_term, 0x1E);
  EXPECT_EQ(read_record(3), "\xf4\xf7\xef");

  // A fixed length without terminators, ending early at the end of the data.
  ASSERT_EQ(cif_openchan(0, 4, tfa_, "PLAIN", 0, nullptr), 1);
  const std::uint8_t none[] = {0xFF};
  char buffer[256];
  ASSERT_EQ(cif_readchan(4, 5, none, buffer), 1);
  EXPECT_EQ(std::string(buffer, 5), "one\x8dt");
  EXPECT_EQ(cif_readchan(4, 5, none, buffer), 0);
  EXPECT_EQ(c_status, 9);
  EXPECT_EQ(c_strl, 3);
}

TEST_F(TextIo, BackchanReturnsToTheRecordStart) {
  ASSERT_EQ(cif_openchan(0, 1, tfa_, "PLAIN", 0, nullptr), 1);
  char buffer[256];
  EXPECT_EQ(read_record(1), "one");
  EXPECT_EQ(read_record(1), "two");
  ASSERT_EQ(cif_backchan(1, 255, nullptr, buffer), 1) << status_text();
  EXPECT_EQ(c_strl, 4);  // the record and its terminator
  EXPECT_EQ(c_term, 0x8D);
  EXPECT_EQ(read_record(1), "two");
  ASSERT_EQ(cif_backchan(1, 255, nullptr, buffer), 1);
  EXPECT_EQ(cif_backchan(1, 255, nullptr, buffer), 0);  // the first record
  EXPECT_EQ(c_status, 9);
  EXPECT_EQ(read_record(1), "one");

  // A record of 255 bytes and its terminator: back by the full 256.
  ASSERT_EQ(cif_creatchan(2, tfa_, 0, "LONG", 0, 0), 1);
  std::string line(255, 'x');
  ASSERT_EQ(cif_writchan(2, 0, '\n', buffer), 1);
  ASSERT_EQ(cif_writchan(2, 255, '\n', line.data()), 1);
  const std::uint8_t newline[] = {'\n', 0xFF};
  ASSERT_EQ(cif_backchan(2, 256, newline, buffer), 1) << status_text();
  EXPECT_EQ(c_strl, 256);
  ASSERT_EQ(cif_readchan(2, 256, newline, buffer), 1);
  EXPECT_EQ(c_strl, 255);
}

TEST_F(TextIo, BlocksZeroFillAndCopy) {
  ASSERT_EQ(cif_creatchan(1, tfa_, 0, "BLOCKS", 0, 1), 1) << status_text();
  std::string block(1024, 'b');
  ASSERT_EQ(cif_writchan(1, 0, 0, block.data()), 1);
  EXPECT_EQ(c_strl, 1024);
  ASSERT_EQ(cif_zerofill(2, 1, 100), 1) << status_text();  // one block more
  EXPECT_EQ(fs::file_size(dir_ + "/blocks"), 2048u);
  ASSERT_EQ(cif_windchan(1), 1);
  EXPECT_EQ(c_strl, 2048);
  ASSERT_EQ(cif_rewndchan(1), 1);
  char buffer[1024];
  ASSERT_EQ(cif_readchan(1, 0, nullptr, buffer), 1);
  EXPECT_EQ(std::string(buffer, 1024), block);
  ASSERT_EQ(cif_readchan(1, 0, nullptr, buffer), 1);
  EXPECT_EQ(std::string(buffer, 1024), std::string(1024, '\0'));
  EXPECT_EQ(cif_readchan(1, 0, nullptr, buffer), 0);
  EXPECT_EQ(c_status, 9);

  ASSERT_EQ(cif_openchan(0, 2, tfa_, "PLAIN", 0, nullptr), 1);
  ASSERT_EQ(cif_txtflcopy(2, 1), 1) << status_text();
  EXPECT_EQ(read_file(dir_ + "/blocks"), "one\x8dtwo\x8d");
  // Never onto itself: the same channel, or the same file on another one.
  EXPECT_EQ(cif_txtflcopy(1, 1), 0);
  EXPECT_EQ(c_errcode, VE_SRC_EQ_DST);
  std::string path = dir_ + "/plain";
  ASSERT_EQ(cif_openchan(1, 3, 252, nullptr, 0, path.data()), 1) << status_text();
  EXPECT_EQ(cif_txtflcopy(2, 3), 0);
  EXPECT_EQ(c_errcode, VE_SRC_EQ_DST);
  EXPECT_EQ(read_file(path), "one\x8dtwo\x8d");
}

class TextPipe : public TextIo {
 protected:
  void SetUp() override {
    TextIo::SetUp();
    fifo_ = sandbox_.data() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
  }
  std::string fifo_;
};

// Two records in one host write come out of two reads; a read returns a
// record already buffered without waiting for the writer.
TEST_F(TextPipe, RecordsFromAWriterProcess) {
  Peer writer([&](Peer& me) {
    const int fd = ::open(fifo_.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "ab\x8d" "cd\x8d" "e", 7), 7);
    me.wait();  // held open until the reader has both records
    ASSERT_EQ(::write(fd, "f\x8d", 2), 2);
    ::close(fd);
  });
  ASSERT_EQ(cif_openchan(0, 7, 252, nullptr, 0, fifo_.data()), 1) << status_text();
  EXPECT_EQ(read_record(7), "ab");
  EXPECT_EQ(read_record(7), "cd");
  writer.signal();
  EXPECT_EQ(read_record(7), "ef");
  EXPECT_EQ(writer.join(), 0);
  EXPECT_EQ(read_record(7), "status 9");
  ASSERT_EQ(cif_closchan(7), 1);
}

TEST_F(TextPipe, OpenWithoutWriterTimesOutAndLeavesNoAlarm) {
  const int before = vurn::set_pipe_timeout(1);
  ::signal(SIGALRM, SIG_IGN);
  EXPECT_EQ(cif_openchan(0, 7, 252, nullptr, 0, fifo_.data()), 0);
  EXPECT_EQ(c_status, -2);
  EXPECT_EQ(c_errcode, VE_PIPE_TIMEOUT);
  EXPECT_EQ(::alarm(0), 0u);
  // The caller's own alarm survives the wait.
  ::alarm(100);
  EXPECT_EQ(cif_openchan(0, 7, 252, nullptr, 0, fifo_.data()), 0);
  const unsigned left = ::alarm(0);
  EXPECT_GE(left, 1u);
  EXPECT_LE(left, 100u);
  vurn::set_pipe_timeout(before);
}

}  // namespace
