// The word-processing machine's document streams over the text channels of
// a text file area, in this process: blocks written and read at their
// boundaries, the push-back spill, the end of the document, the work area,
// the clipboard, merge reading and moving a whole document.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "tests/interp/wp/wp_fixture.h"

namespace {

using namespace wptest;
using interp::core::nreg_set;
using interp::core::page;

constexpr char kEnd = '\x83';     // 131
constexpr char kFiller = '\xff';  // 255
constexpr char kSoftEnd = '\x8a';  // 138

// A document's text as read: soft line ends and fillers left out, through
// the end code.
std::string as_read(const std::string& doc) {
  std::string s;
  for (char c : doc) {
    if (c == kFiller || c == kSoftEnd) continue;
    s += c;
    if (c == kEnd) break;
  }
  return s;
}

// Printable text of n bytes with bit 7 set and now and then a soft line
// end: never a filler, never an end code.
std::string text_of(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; s.size() < n; ++i) s += i % 61 == 60 ? kSoftEnd : static_cast<char>(0xC1 + i % 26);
  return s;
}

class WpStreamsTest : public WpTest {};

TEST_F(WpStreamsTest, TheOutputBlockGoesOutWithItsLastByteAndThePointerWraps) {
  books({});
  ASSERT_EQ(open(2, "NEW", true), 0);
  for (int i = 0; i < 1023; ++i) ASSERT_EQ(put(0xC1 + i % 26), 0);
  EXPECT_EQ(host_file("new"), "") << "nothing before the block is full";
  EXPECT_EQ(get16(wpc::kOutputPtr), kOutput + 1023);
  ASSERT_EQ(put(0xC2), 0);
  const std::string file = host_file("new");
  ASSERT_EQ(file.size(), 1024u);
  EXPECT_EQ(file[0], '\xc1');
  EXPECT_EQ(file[1023], '\xc2');
  EXPECT_EQ(get16(wpc::kOutputPtr), kOutput);
}

TEST_F(WpStreamsTest, PushedBytesSpillAndComeBackLastFirstThenTheDocument) {
  books({{.name = "OLD", .content = stored("\xe1\xe2\xe3\xe4\xe5\xe6")}});
  ASSERT_EQ(open(1, "OLD"), 0);
  ASSERT_EQ(open(3, "SPILL", true), 0);
  Primitives p;
  EXPECT_EQ(p.next(), 0xE1);
  EXPECT_EQ(p.next(), 0xE2);
  std::vector<int> pushed;
  for (int i = 0; i < 1025; ++i) {
    pushed.push_back(0xA0 + i % 64);
    nreg_set(1, pushed.back());
    ASSERT_EQ(call(9), "");
    if (i == 1022) {
      EXPECT_EQ(host_file("spill"), "") << "the block's first byte is still free";
    }
  }
  // The 1024th byte landed on the block's first byte: the block spilled and
  // pushing went on at its last byte.
  EXPECT_EQ(host_file("spill").size(), 1024u);
  EXPECT_EQ(get8(wpc::kInputChannel), 3);
  EXPECT_EQ(get16(wpc::kInputPtr), kPushBack + kLast - 1);
  std::vector<int> read;
  for (std::size_t i = 0; i < pushed.size(); ++i) read.push_back(p.next());
  std::reverse(pushed.begin(), pushed.end());
  EXPECT_EQ(read, pushed);
  EXPECT_EQ(p.next(), 0xE3) << "the document at its saved position";
  EXPECT_EQ(get8(wpc::kInputChannel), 1);
  EXPECT_EQ(p.next(), 0xE4);
}

TEST_F(WpStreamsTest, ReadingPastTheEndGivesTheEndCodeAgainAndAgain) {
  struct Case {
    const char* name;
    std::string content;
    int status;  // STATUS once the end is past
  } cases[] = {
      {"SHORT", "\xe1\xe2", 0},                   // a short last block reads as ended
      {"WHOLE", std::string(1024, '\xe3'), 9},    // the next block is not there
  };
  books({{.name = "SHORT", .content = cases[0].content}, {.name = "WHOLE", .content = cases[1].content}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)cif_closchan(1);
    set16(wpc::kInputPtr, kInput + kLast);
    set8(wpc::kInputChannel, 1);
    ASSERT_EQ(open(1, c.name), 0);
    Primitives p;
    for (const char ch : c.content) ASSERT_EQ(p.next(), static_cast<std::uint8_t>(ch));
    for (int i = 0; i < 1500; ++i) {
      ASSERT_EQ(p.next(), 131) << i;
      ASSERT_EQ(get8(wpc::kInputChannel), 0);
    }
    if (c.status != 0) {
      EXPECT_EQ(page().status, c.status);
    }
  }
}

TEST_F(WpStreamsTest, ReadAheadTakesAtMost252AndKeepsARulerChangeWhole) {
  std::string doc = std::string(247, '\xc4') + "\x91" + text_of(10) + "\x95";
  books({{.name = "OLD", .content = stored(text_of(300))}, {.name = "RULED", .content = stored(doc)}});
  ASSERT_EQ(open(1, "OLD"), 0);
  ASSERT_EQ(call(0), "");
  EXPECT_EQ(work(), as_read(text_of(300)).substr(0, 252));
  EXPECT_EQ(cb()[256], 'W');
  EXPECT_EQ(cb()[257], 'W');

  (void)cif_closchan(1);
  set16(wpc::kInputPtr, kInput + kLast);
  set8(wpc::kInputChannel, 1);
  set8(wpc::kRulerToggle, 0);
  ASSERT_EQ(open(1, "RULED"), 0);
  ASSERT_EQ(call(0), "");
  // The ruler code came 248th (the soft line ends are skipped): it waits
  // for the next read, fillers take its place.
  const std::string text = as_read(doc);
  ASSERT_EQ(text[247], '\x91');
  EXPECT_EQ(work(), text.substr(0, 247) + std::string(5, kFiller));
  EXPECT_EQ(get8(wpc::kRulerToggle), 0);
  ASSERT_EQ(call(0), "");
  EXPECT_EQ(work(), text.substr(247) + kEnd);
}

// The ruler code that must be put back is the first byte of a fresh block:
// stepping back would leave the block, so it is pushed back instead.
TEST_F(WpStreamsTest, ARulerCodeAtABlockStartIsPutBackAllTheSame) {
  books({{.name = "OLD", .content = stored("\x91\xe2\xe3")}});
  ASSERT_EQ(open(1, "OLD"), 0);
  ASSERT_EQ(open(3, "SPILL", true), 0);
  std::memset(mem(kInput + 1024 - 247), 0xC1, 247);
  set16(wpc::kInputPtr, kInput + 1023 - 247);
  ASSERT_EQ(call(0), "");
  EXPECT_EQ(work(), std::string(247, '\xc1') + std::string(5, kFiller));
  ASSERT_EQ(call(0), "");
  EXPECT_EQ(work(), std::string("\x91\xe2\xe3") + kEnd);
}

TEST_F(WpStreamsTest, MovingTheRestAndFillingTheLastBlockCopiesTheDocument) {
  const std::string old = stored(text_of(3000));
  books({{.name = "OLD", .content = old}});
  ASSERT_EQ(open(1, "OLD"), 0);
  ASSERT_EQ(open(2, "NEW", true), 0);
  ASSERT_EQ(call(7), "");
  EXPECT_EQ(get8(wpc::kInputChannel), 0);
  while (get16(wpc::kOutputPtr) != kOutput) ASSERT_EQ(put(0xFF), 0);
  const std::string copy = host_file("new");
  EXPECT_EQ(copy.size() % 1024, 0u);
  EXPECT_EQ(as_read(copy), as_read(old));
}

// Function 7 moves runs of bytes within the blocks, and runs of whole
// blocks at a time: what it leaves is what the primitives leave byte by
// byte: the file written, the pointers, the counters and both blocks, also
// when the output file cannot grow any further part of the way through.
TEST_F(WpStreamsTest, MovingTheRestLeavesWhatTheBytesOneByOneLeave) {
  struct Case {
    const char* what;
    std::string text;
    int input;     // the input pointer's offset in its block (the block filled with 0xC5)
    int output;    // the output pointer's offset in its block
    long limit;    // the largest file this process may write, 0 any
  };
  auto with_fillers = [](std::string text, std::size_t from, std::size_t every) {
    for (std::size_t i = from; i < text.size(); i += every) text[i] = kFiller;
    return text;
  };
  std::string at_block_ends = text_of(100 * 1024);
  for (std::size_t i = 1023; i + 1 < at_block_ends.size(); i += 1024) at_block_ends[i] = at_block_ends[i + 1] = kFiller;
  const std::vector<Case> cases = {
      {"a document read in the middle of a block", with_fillers(text_of(2500), 100, 300), 300, 1000, 0},
      {"runs of whole blocks and a rest", with_fillers(text_of(150 * 1024), 7, 997), kLast, 0, 0},
      {"blocks that stay aligned", std::string(70 * 1024 + 5, '\xc1'), kLast, 0, 0},
      {"fillers and soft ends at the block ends", at_block_ends, 500, 1023, 0},
      {"an end code at a block's first byte", text_of(3 * 1024), kLast, 17, 0},
      {"an output file that cannot grow", text_of(120 * 1024), kLast, 200, 37 * 1024 + 512},
  };
  struct Outcome {
    std::string file;
    std::vector<int> fields;
    std::string input_block, output_block;
    bool operator==(const Outcome&) const = default;
  };
  std::vector<testsupport::TextDocument> documents;
  for (std::size_t i = 0; i < cases.size(); ++i)
    documents.push_back({.name = "OLD" + std::to_string(i), .content = stored(cases[i].text)});
  books(documents);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string old = "OLD" + std::to_string(i);
    auto run = [&](bool by_function, const std::string& name) {
      (void)cif_closchan(1);
      (void)cif_closchan(2);
      set16(wpc::kInputPtr, kInput + c.input);
      set16(wpc::kOutputPtr, kOutput + c.output);
      set16(wpc::kSectors, 0);
      set16(wpc::kBlocksRead, 0);
      set8(wpc::kInputChannel, 1);
      std::memset(mem(kInput), 0xC5, 1024);
      std::memset(mem(kOutput), 0, 1024);
      EXPECT_EQ(open(1, old.c_str()), 0);
      EXPECT_EQ(open(2, name.c_str(), true), 0);
      page().status = 7;
      rlimit saved{};
      ::getrlimit(RLIMIT_FSIZE, &saved);
      const auto saved_signal = ::signal(SIGXFSZ, SIG_IGN);
      if (c.limit != 0) {
        rlimit limited = saved;
        limited.rlim_cur = static_cast<rlim_t>(c.limit);
        ::setrlimit(RLIMIT_FSIZE, &limited);
      }
      if (by_function) {
        EXPECT_EQ(call(7), "");
      } else {
        Primitives p;
        for (int ch = 0; ch != 131;) {
          ch = p.next();
          if (!p.streams.put(wpc::kOutputPtr, 2, ch)) break;
        }
      }
      ::setrlimit(RLIMIT_FSIZE, &saved);
      ::signal(SIGXFSZ, saved_signal);
      const auto block = [](int at) { return std::string(reinterpret_cast<const char*>(mem(at)), 1024); };
      std::string host = name;
      for (char& ch : host) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      return Outcome{host_file(host),
                     {get16(wpc::kInputPtr), get16(wpc::kOutputPtr), get16(wpc::kSectors), get16(wpc::kBlocksRead),
                      get16(wpc::kEndPosition), get8(wpc::kInputChannel), page().status, c_status},
                     block(kInput), block(kOutput)};
    };
    const Outcome by_function = run(true, "NEW" + std::to_string(i));
    const Outcome by_bytes = run(false, "BYTES" + std::to_string(i));
    EXPECT_EQ(by_function.fields, by_bytes.fields);
    EXPECT_TRUE(by_function.file == by_bytes.file) << by_function.file.size() << " bytes, by bytes " << by_bytes.file.size();
    EXPECT_TRUE(by_function.input_block == by_bytes.input_block);
    EXPECT_TRUE(by_function.output_block == by_bytes.output_block);
    if (c.limit != 0)
      EXPECT_EQ(by_function.file.size(), static_cast<std::size_t>(c.limit)) << "stopped at the limit";
    else
      EXPECT_GT(by_function.file.size(), c.text.size() / 2);
  }
}

TEST_F(WpStreamsTest, NextBlockFillsTheInputBlockAtItsOwnStartOnly) {
  std::string doc(1024, '\xe7');
  books({{.name = "OLD", .content = doc}});
  ASSERT_EQ(open(1, "OLD"), 0);
  std::memset(mem(4096 * 3), 0x5A, 4096);  // the 4096 bytes around the block
  set16(wpc::kInputPtr, kOddBlock + 500);
  ASSERT_EQ(call(27), "");
  EXPECT_EQ(page().status, 0);
  EXPECT_EQ(get16(wpc::kInputPtr), kOddBlock);
  EXPECT_EQ(get16(wpc::kBlocksRead), 1);
  for (int at = 4096 * 3; at < 4096 * 4; ++at) {
    const bool in_block = at >= kOddBlock && at < kOddBlock + 1024;
    ASSERT_EQ(*mem(at), in_block ? 0xE7 : 0x5A) << at;
  }
}

TEST_F(WpStreamsTest, ClipboardTakesBytesFlushesAndComesBackInFrontOfTheInput) {
  books({{.name = "OLD", .content = stored("\xe1\xe2")}});
  ASSERT_EQ(open(1, "OLD"), 0);
  ASSERT_EQ(open(3, "SPILL", true), 0);
  ASSERT_EQ(open(4, "CLIP", true), 0);
  for (const char c : std::string("\xc8\xc5")) {
    nreg_set(1, static_cast<std::uint8_t>(c));
    ASSERT_EQ(call(11), "");
  }
  // The R page's bytes from byte 4, their count in byte 2.
  page().buf_r[2] = 3;
  std::memcpy(page().buf_r + 4, "\xcc\xcc\xcf", 3);
  ASSERT_EQ(call(13), "");
  nreg_set(1, 131);
  ASSERT_EQ(call(11), "");
  ASSERT_EQ(call(14), "");
  EXPECT_EQ(page().status, 0);
  EXPECT_EQ(get16(wpc::kClipPtr), kClip);
  const std::string clip = host_file("clip");
  ASSERT_EQ(clip.size(), 1024u);
  EXPECT_EQ(clip.substr(0, 6), "\xc8\xc5\xcc\xcc\xcf\x83");
  ASSERT_EQ(call(14), "") << "a block start: nothing to write";
  EXPECT_EQ(host_file("clip").size(), 1024u);

  // Read back like the input; the end code's position is recorded.
  ASSERT_EQ(cif_rewndchan(4), 1);
  set16(wpc::kClipPtr, kClip + kLast);
  std::string got;
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(call(8), "");
    got += static_cast<char>(interp::core::nreg_get(1));
  }
  EXPECT_EQ(got, "\xc8\xc5\xcc\xcc\xcf\x83");
  EXPECT_EQ(get16(wpc::kEndPosition), kClip + 5);
  EXPECT_EQ(get8(wpc::kInputChannel), 1) << "the input is not the clipboard";

  // Inserted: everything after the start position and before the end code.
  set16(wpc::kClipStart, kClip - 1);
  ASSERT_EQ(call(26), "");
  Primitives p;
  std::string input;
  for (int i = 0; i < 8; ++i) input += static_cast<char>(p.next());
  EXPECT_EQ(input, "\xc8\xc5\xcc\xcc\xcf\xe1\xe2\x83");
}

TEST_F(WpStreamsTest, CopyToTheClipboardAndBackToTheParagraphMarker) {
  books({{.name = "OLD", .content = stored("\xe1\xe2\x8a\xe3\x9a\xe4")}});
  ASSERT_EQ(open(1, "OLD"), 0);
  ASSERT_EQ(open(2, "NEW", true), 0);
  ASSERT_EQ(open(3, "SPILL", true), 0);
  ASSERT_EQ(open(4, "CLIP", true), 0);
  // Up to the marker, soft line ends included, into the output and the
  // clipboard; the marker itself goes nowhere.
  ASSERT_EQ(call(12), "");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(mem(kOutput)), 4), "\xe1\xe2\x8a\xe3");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(mem(kClip)), 4), "\xe1\xe2\x8a\xe3");
  EXPECT_EQ(get16(wpc::kOutputPtr), kOutput + 4);
  EXPECT_EQ(get16(wpc::kClipPtr), kClip + 4);
  Primitives p;
  EXPECT_EQ(p.next(), 0xE4);

  // Back over the output to a marker: the text after it returns to the
  // input, the marker is written again.
  (void)put(0xF1);
  (void)put(0x9A);
  (void)put(0xF2);
  (void)put(0xF3);
  ASSERT_EQ(call(10), "");
  EXPECT_EQ(get16(wpc::kOutputPtr), kOutput + 6);
  EXPECT_EQ(*mem(kOutput + 5), 0x9A);
  EXPECT_EQ(p.next(), 0xF2);
  EXPECT_EQ(p.next(), 0xF3);
  EXPECT_EQ(p.next(), 131);
}

TEST_F(WpStreamsTest, CopyToTheClipboardStopsAtTheEndWithoutAMarker) {
  books({{.name = "OLD", .content = stored("\xe1\xe2")}});
  ASSERT_EQ(open(1, "OLD"), 0);
  ASSERT_EQ(open(2, "NEW", true), 0);
  ASSERT_EQ(open(4, "CLIP", true), 0);
  ASSERT_EQ(call(12), "");
  EXPECT_EQ(get16(wpc::kOutputPtr), kOutput + 2);
  Primitives p;
  EXPECT_EQ(p.next(), 131) << "the end stays in front of the input";
}

TEST_F(WpStreamsTest, ReadBackAndPushWorkRestoreTheInput) {
  books({{.name = "OLD", .content = stored("\xe1\xe2\xe3")}});
  ASSERT_EQ(open(1, "OLD"), 0);
  ASSERT_EQ(open(2, "NEW", true), 0);
  ASSERT_EQ(open(3, "SPILL", true), 0);
  // 1030 bytes out: one block in the file, six in the output block.
  for (int i = 0; i < 1030; ++i) ASSERT_EQ(put(0xC1 + i % 26), 0);
  ASSERT_EQ(call(1), "");
  EXPECT_EQ(cb()[256], 'X');
  ASSERT_EQ(get8(wpc::kWorkCount), 252);
  std::string expected;
  for (int i = 1030 - 252; i < 1030; ++i) expected += static_cast<char>(0xC1 + i % 26);
  EXPECT_EQ(work(), expected) << "in document order, across the block read back";
  ASSERT_EQ(call(2), "");
  EXPECT_EQ(get16(wpc::kPushCount), 252);
  Primitives p;
  std::string read;
  for (int i = 0; i < 252; ++i) read += static_cast<char>(p.next());
  EXPECT_EQ(read, expected);
  EXPECT_EQ(p.next(), 0xE1);

  ASSERT_EQ(call(3), "");
  EXPECT_EQ(get16(wpc::kPutCount), 252);
  EXPECT_EQ(get16(wpc::kOutputPtr), kOutput + 1030 - 1024);
}

TEST_F(WpStreamsTest, ReadingBackStopsAtTheStartOfTheDocument) {
  books({});
  ASSERT_EQ(open(2, "NEW", true), 0);
  for (int i = 0; i < 5; ++i) (void)put(0xD0 + i);
  ASSERT_EQ(call(1), "");
  EXPECT_EQ(work(), "\xd0\xd1\xd2\xd3\xd4");
  EXPECT_EQ(page().status, 9);
  EXPECT_EQ(get16(wpc::kOutputPtr), kOutput);
}

TEST_F(WpStreamsTest, FillBlockPushesUntilTheBlockSpilled) {
  books({{.name = "OLD", .content = stored("\xe1")}});
  ASSERT_EQ(open(1, "OLD"), 0);
  ASSERT_EQ(open(3, "SPILL", true), 0);
  nreg_set(1, 0xA5);
  ASSERT_EQ(call(9), "");
  nreg_set(1, 0xFF);
  ASSERT_EQ(call(24), "");
  EXPECT_EQ(get16(wpc::kInputPtr), kPushBack + kLast);
  const std::string spill = host_file("spill");
  EXPECT_EQ(spill, std::string(1023, kFiller) + "\xa5");
  Primitives p;
  EXPECT_EQ(p.next(), 0xA5) << "fillers are skipped";
  EXPECT_EQ(p.next(), 0xE1);
}

TEST_F(WpStreamsTest, MergeReadingSkipsLeadingRulersAndEndsWithTheEndCode) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> reads;  // the work area of each call
  } cases[] = {
      {"SHORT", stored("\x02\xa0\xa0\x80\x01\x80\xce\xc1\xcd\xc5"), {"\xce\xc1\xcd\xc5\x83", ""}},
      {"LONG", stored(std::string(300, '\xc4')), {std::string(252, '\xc4'), std::string(48, '\xc4') + "\x83", ""}},
      {"NORULE", stored("\xc1\x02\x80"), {"\xc1\x02\x80\x83"}},  // only at the start
  };
  books({{.name = "SHORT", .content = cases[0].content},
         {.name = "LONG", .content = cases[1].content},
         {.name = "NORULE", .content = cases[2].content}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)cif_closchan(5);
    ASSERT_EQ(open(5, c.name), 0);
    set8(wpc::kMergeChannel, 5);
    set8(wpc::kMergeProgress, 0);
    set16(wpc::kClipPtr, kMerge + kLast);
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
      ASSERT_EQ(call(25), "");
      EXPECT_EQ(work(), c.reads[i]) << i;
      EXPECT_EQ(cb()[257], 'V');
      EXPECT_EQ(get8(wpc::kInputChannel), 1) << "the input channel comes back";
      EXPECT_EQ(get16(wpc::kClipStart), get16(wpc::kClipPtr));
    }
    EXPECT_EQ(get8(wpc::kMergeProgress), 1);
    EXPECT_EQ(get8(wpc::kMergeChannel), 0);
  }
}

}  // namespace
