// The SAKS node functions called from IL in this process: lock counting and
// write-back, the free list, searching with '?', entries read, written,
// shifted and copied, the statuses of calls that cannot run, every bound
// refused with nothing changed, run-time error 19, program reset, the
// messages and the trace.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include "interp/core/machine.h"
#include "interp/core/mem_segments.h"
#include "interp/core/transfer.h"
#include "interp/saks/saks_buffers.h"
#include "interp/statements/messages.h"
#include "tests/interp/saks/saks_fixture.h"
#include "vurn/host/sys_io.h"

namespace {

using namespace interp::core;
using namespace interp::statements;
using saksbuild::Kind;
using saksbuild::NodeImage;
using namespace testsupport;

// Gives 0 both when no buffer holds the node and when one does with no lock counted, so a 0 alone
// does not show that the node has left the buffers. The file is fixed at 3.
int lock_count(int node) {
  const interp::saks::NodeBuffer* b = interp::saks::held_buffer(3, node);
  return b != nullptr ? b->lock_count : 0;
}

// Standard error of what fn writes there.
template <typename Fn>
std::string stderr_of(Fn fn) {
  // Text still buffered from before must reach the real standard error, or it would land in the
  // file and be taken for fn's.
  std::fflush(stderr);
  // mkstemp writes the chosen name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char name[] = "/tmp/saks_stderr.XXXXXX";
  const int fd = ::mkstemp(name);
  const int saved = ::dup(2);
  ::dup2(fd, 2);
  fn();
  // Flushed while descriptor 2 still points at the file; after the swap back, fn's buffered text
  // would go to the real standard error and be lost from the result.
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(fd);
  std::string out = testsupport::read_file(name);
  ::unlink(name);
  return out;
}

class SaksFunctionTest : public SaksTest {};

// Follows node 1's count: two Lock Nodes give 1, Read Lock makes it 2, Write Node takes it to 1
// and Unlock Node to 0. The stored node is read on both sides of that last step, to show which
// release writes it.
TEST_F(SaksFunctionTest, LocksAreCountedAndANodeIsWrittenBackAtItsLastRelease) {
  put_node(1, NodeImage(3, Kind::kLeaf, 2).entry(1, "BBB", 10).entry(2, "DDD", 20));
  ASSERT_EQ(saks(kStart), 0);
  EXPECT_EQ(saks(kLockNode, 1), 0);
  EXPECT_EQ(saks(kLockNode, 1), 0);
  EXPECT_EQ(lock_count(1), 1) << "slot A already held it";
  EXPECT_EQ(saks(kReadLock, 1), 0);
  EXPECT_EQ(lock_count(1), 2);

  set_x("CCC");
  page().n[2] = 2;
  page().n[3] = 33;
  EXPECT_EQ(saks(kWriteEntry, 1), 0);
  EXPECT_EQ(saks(kReadHeader, 1), 0);
  // The header just read into R is handed on in W as it stands, so Write Node releases the node
  // with its 35 header bytes unchanged.
  std::memcpy(page().buf_w, page().buf_r, 35);
  EXPECT_EQ(saks(kWriteNode, 1), 0);
  EXPECT_EQ(lock_count(1), 1);
  EXPECT_EQ(node(1).key(2), "DDD") << "written back only at the last release";
  EXPECT_EQ(saks(kUnlockNode), 0);
  EXPECT_EQ(lock_count(1), 0);
  const NodeImage after = node(1);
  EXPECT_EQ(after.key(2), "CCC");
  // A leaf entry here is 6 bytes, a 3-byte key and a 3-byte record number with its high byte
  // first, so 33 shows in the last one, at offset 5.
  EXPECT_EQ(after.bytes[after.entry_at(2) + 5], 33);
  EXPECT_EQ(saks(kUnlockNode), 3) << "slot C holds nothing";

  // Three nodes held (node 1 by nobody's slot any more, 3 in A, 2 in C):
  // a fourth has no buffer, to lock or to read.
  EXPECT_EQ(saks(kLockNode, 1), 0);
  EXPECT_EQ(saks(kReadLock, 2), 0);
  // Slot A moves on from node 1 to node 3 without releasing node 1, which is why three buffers are
  // now taken.
  EXPECT_EQ(saks(kLockNode, 3), 0);
  EXPECT_EQ(saks(kReadLock, 4), 4);
  EXPECT_EQ(saks(kFindFirst, 5), 4);
  // Finish has to release node 1 as well, though no slot names it any more; the sum below would
  // otherwise stay above 0.
  EXPECT_EQ(saks(kFinish), 0);
  EXPECT_EQ(lock_count(1) + lock_count(2) + lock_count(3), 0);
}

// The list is linked through the 16-bit word at 8180, with its head in node 0. Freeing 5 and then
// 2 gives 0 -> 2 -> 5 -> empty, so New Node hands out 2, then 5, then nothing.
TEST_F(SaksFunctionTest, TheFreeListGivesBackWhatWasFreedLastFirst) {
  ASSERT_EQ(saks(kStart), 0);
  EXPECT_EQ(saks(kFreeNode, 5), 0);
  EXPECT_FALSE(node(0).free_link_empty());
  EXPECT_EQ(node(0).get16(8180), 5);
  EXPECT_TRUE(node(5).free_link_empty()) << "the old head, an empty list";
  EXPECT_EQ(saks(kFreeNode, 2), 0);
  EXPECT_EQ(node(2).get16(8180), 5);
  // The 7 only fills N1 before the call; New Node replaces it with the number of the node it took,
  // or with 0 when the list is empty.
  EXPECT_EQ(saks(kNewNode, 7), 0);
  EXPECT_EQ(page().n[1], 2);
  EXPECT_EQ(saks(kNewNode, 7), 0);
  EXPECT_EQ(page().n[1], 5);
  EXPECT_TRUE(node(0).free_link_empty());
  EXPECT_EQ(saks(kNewNode, 7), 1) << "STATUS 1: the list is empty";
  EXPECT_EQ(page().n[1], 0);
  // Node 0 must not stay held after a call on the list, not even after one that found it empty;
  // the refusals at the end are checked for the same.
  EXPECT_EQ(lock_count(0), 0);

  // Node 0 holds the list and is never on it; a head that names node 0 or
  // a node beyond the file is no free node.
  EXPECT_EQ(saks(kFreeNode, 0), 6);
  // Starts from the stored node 0 and changes its link alone, so the bad head is the one thing New
  // Node can object to.
  NodeImage zero = node(0);
  zero.free_link(99);
  put_node(0, zero);
  EXPECT_EQ(saks(kNewNode, 1), 6);
  zero.free_link(0);
  put_node(0, zero);
  EXPECT_EQ(saks(kNewNode, 1), 6);
  EXPECT_EQ(lock_count(0), 0);
}

TEST_F(SaksFunctionTest, SearchesAndComparisonsTakeQuestionMarksAsAnyByte) {
  put_node(1, NodeImage(3, Kind::kLeaf, 4).entry(1, "BBB", 1).entry(2, "DDD", 2).entry(3, "E?E", 3).entry(4, "FFF", 4));
  ASSERT_EQ(saks(kStart), 0);
  struct Case {
    const char* name;
    int function;
    std::string key;
    int length;  // N20
    int status;
    int entry;   // N2
  };
  // Status 0 is a match and N2 its entry; status 1 is no match and N2 the last entry below the
  // key. "CCC" lies between BBB (1) and DDD (2), so it gives 1 and N2 = 1, while "AAA" gives N2 =
  // 0. N20 limits the comparison: "D?X" over 2 bytes is just "D?". The byte 0xBF is '?' (0x3F)
  // with bit 7 set.
  const Case cases[] = {
      {"first: below every entry", kFindFirst, "AAA", 3, 1, 0},
      {"first: equal", kFindFirst, "DDD", 3, 0, 2},
      {"first: between", kFindFirst, "CCC", 3, 1, 1},
      {"first: above every entry", kFindFirst, "ZZZ", 3, 1, 4},
      {"first: '?' in the key", kFindFirst, "D?X", 2, 0, 2},
      {"first: '?' in the entry", kFindFirst, "EXE", 3, 0, 3},
      {"first: over two bytes", kFindFirst, "FFX", 2, 0, 4},
      {"first: high-bit '?' matches too", kFindFirst, "D\xbf" "D", 3, 0, 2},
      {"last: equal", kFindLast, "BBB", 3, 0, 1},
      {"last: between", kFindLast, "CCC", 3, 1, 1},
      {"last: below every entry", kFindLast, "AAA", 3, 1, 0},
      {"last: 0 is the key length", kFindLast, "FFF", 0, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_x(c.key);
    page().n[20] = c.length;
    // No case expects 99, so an N2 the search failed to set cannot pass for a result.
    page().n[2] = 99;
    EXPECT_EQ(saks(c.function, 1), c.status);
    EXPECT_EQ(page().n[2], c.entry);
  }
  set_x("EEE");
  EXPECT_EQ(saks(kCheckNode, 1), 0) << "not above the last entry";
  set_x("GGG");
  EXPECT_EQ(saks(kCheckNode, 1), 1);
  // Stored after Start, which works because no buffer holds node 2 yet.
  put_node(2, NodeImage(3, Kind::kLeaf, 0));
  set_x("AAA");
  EXPECT_EQ(saks(kCheckNode, 2), 1) << "no entries";

  struct Compare {
    std::string x, z;
    int f2;
  };
  // Flag 2 comes back as 1 when X is lower, 2 when equal, 3 when higher. The last pair shows that
  // bit 7 counts in an ordinary byte: 0xC1 is 'A' with the bit set and sorts above plain 'A'.
  const Compare compares[] = {{"ABC", "ABD", 1}, {"ABC", "ABC", 2}, {"ABD", "ABC", 3},
                              {"A?C", "AXC", 2}, {"AXC", "A?C", 2}, {"\xc1" "BC", "ABC", 3}};
  for (const Compare& c : compares) {
    SCOPED_TRACE(c.x + " " + c.z);
    set_x(c.x);
    std::memcpy(part() + 3072 + 10, c.z.data(), 3);
    slot_set(6, 3072 + 10);  // Z's pointer, on the T page
    page().n[18] = 3;
    EXPECT_EQ(saks(kCompareKey, 1), 0);
    EXPECT_EQ(page().flag[2], c.f2);
  }
}

TEST_F(SaksFunctionTest, EntriesAreReadWrittenShiftedAndCopied) {
  // The three bytes of 0x010203 all differ, so a record number read in the wrong byte order would
  // show.
  put_node(1, NodeImage(3, Kind::kLeaf, 3).entry(1, "BBB", 0x010203).entry(2, "DDD", 2).entry(3, "FFF", 3));
  NodeImage index(3, Kind::kIndex, 2);
  // The word at 22 in the header is the child of entry 0, which Read Entry returns in N4 when N2
  // is 0.
  index.entry(1, "CCC", 4).entry(2, "EEE", 5).put16(22, 6);
  put_node(2, index);
  put_node(3, NodeImage(3, Kind::kLeaf, 0));
  ASSERT_EQ(saks(kStart), 0);

  // Read Entry: the key into X, the record number of a leaf, the child of
  // an index node or of entry 0; N3 and N4 lose their high words first.
  page().n[3] = page().n[4] = 0x7700000000LL;
  page().n[2] = 1;
  EXPECT_EQ(saks(kReadEntry, 1), 0);
  EXPECT_EQ(x(3), "BBB");
  EXPECT_EQ(page().n[3], 0x010203);
  EXPECT_EQ(page().n[4], 0);
  page().n[2] = 2;
  EXPECT_EQ(saks(kReadEntry, 2), 0);
  EXPECT_EQ(x(3), "EEE");
  EXPECT_EQ(page().n[4], 5);
  page().n[2] = 0;
  EXPECT_EQ(saks(kReadEntry, 2), 0);
  EXPECT_EQ(page().n[4], 6);
  page().n[4] = 0x7700000000LL;
  page().n[2] = 1;
  EXPECT_EQ(saks(kGetChild, 2), 0);
  EXPECT_EQ(page().n[4], 4);

  // Ripple Right opens entry 2, Write Entry fills it, Ripple Left closes
  // entry 1: the node's bytes move, its count is the program's business.
  EXPECT_EQ(saks(kLockNode, 1), 0);
  page().n[2] = 2;
  page().n[7] = 1;
  // With three entries, opening 2 by one moves DDD and FFF to 3 and 4. CCC goes into the gap,
  // giving BBB CCC DDD FFF. Ripple Left by one then moves entries 2 and 3 to 1 and 2, giving CCC
  // DDD DDD FFF.
  EXPECT_EQ(saks(kRippleRight, 1), 0);
  set_x("CCC");
  page().n[3] = 9;
  EXPECT_EQ(saks(kWriteEntry, 1), 0);
  page().n[2] = 2;
  page().n[7] = 1;
  EXPECT_EQ(saks(kRippleLeft, 1), 0);
  EXPECT_EQ(saks(kReadHeader, 1), 0);
  std::memcpy(page().buf_w, page().buf_r, 35);
  EXPECT_EQ(saks(kWriteNode, 1), 0);
  // Ripple Left moved entries 2..3, as the header's count says, not 4.
  NodeImage now = node(1);
  EXPECT_EQ(now.key(1), "CCC");
  EXPECT_EQ(now.key(2), "DDD");
  EXPECT_EQ(now.key(3), "DDD");
  EXPECT_EQ(now.key(4), "FFF");

  // Copy Entries: into a held node only, never within one node.
  page().n[2] = 3, page().n[5] = 3, page().n[6] = 1, page().n[7] = 2;
  EXPECT_EQ(saks(kCopyEntries, 1), 3) << "node 3 not held";
  EXPECT_EQ(saks(kLockNode, 3), 0);
  page().n[2] = 3, page().n[5] = 3, page().n[6] = 1, page().n[7] = 2;
  // Copies two entries starting at 3 into node 3 from entry 1. The header of node 1 still counts
  // three entries, yet entry 4 is copied too: N7 and the area set the limit here, not the count.
  EXPECT_EQ(saks(kCopyEntries, 1), 0);
  page().n[2] = 2, page().n[5] = 1, page().n[6] = 1, page().n[7] = 1;
  EXPECT_EQ(saks(kCopyEntries, 1), 5);
  // The last entry the area holds (1316 of 6 bytes) is a place; one more
  // is not (below).
  page().n[2] = 1, page().n[5] = 3, page().n[6] = 1316, page().n[7] = 1;
  // Entry 1316 starts at 35 + 1315 * 6 = 7925, so its 6 bytes end at 7930.
  EXPECT_EQ(saks(kCopyEntries, 1), 0);
  EXPECT_EQ(saks(kFinish), 0);
  now = node(3);
  EXPECT_EQ(now.key(1), "DDD");
  EXPECT_EQ(now.key(2), "FFF");
  EXPECT_EQ(now.key(1316), "CCC");

  // The configuration area: out to R, in from W of a held node.
  ASSERT_EQ(saks(kStart), 0);
  std::memset(page().buf_w, 'c', 256);
  EXPECT_EQ(saks(kWriteConfig, 2), 3);
  EXPECT_EQ(saks(kReadLock, 2), 0);
  EXPECT_EQ(saks(kWriteConfig, 2), 0);
  EXPECT_EQ(saks(kUnlockNode), 0);
  // Left 9 bytes into the page on purpose, so that the rewind by Read Config can be seen.
  slot_set(2, 1024 + 9);
  EXPECT_EQ(saks(kReadConfig, 2), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(page().buf_r), 256), std::string(256, 'c'));
  EXPECT_EQ(slot_get(2), 1024) << "R's pointer rewound";
}

TEST_F(SaksFunctionTest, CallsThatCannotRunGiveTheirStatusAndRestart) {
  put_node(1, NodeImage(3, Kind::kLeaf, 0));
  // ESC is made non-zero first, so the 0 checked after the call must come from the call.
  page().esc = 4;
  g_machine.when[0] = {0, 5, 1, 0, 0, 0};
  EXPECT_EQ(saks(kFindFirst, 1), 2) << "not started";
  EXPECT_EQ(page().esc, 0) << "the ESCAPE path with ESC 0: the program starts over";
  ASSERT_EQ(saks(kStart), 0);
  EXPECT_EQ(saks(kStart), 0) << "once started, Start does nothing";
  EXPECT_EQ(mem_segment_count(), 1);
  struct Case {
    const char* name;
    int file;  // N0
    std::int64_t node;
    int function;
    int status;
  };
  // 1 << 32 has 0 in its low 32 bits, so a bound checked after narrowing would take it for node 0,
  // which exists.
  const Case cases[] = {
      {"a node beyond the file", 3, kNodes, kFindFirst, 6},
      {"a negative node", 3, -1, kLockNode, 6},
      {"a node past 32 bits", 3, 1LL << 32, kReadHeader, 6},
      {"file 32", 32, 1, kFindFirst, 6},
      {"file -1", -1, 1, kFindFirst, 6},
      {"a file not open", 4, 0, kReadHeader, 6},
      {"function 21", 3, 1, 21, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The registers are set here by hand because the file number varies too, and saks() takes only
    // a function and a node.
    page().n[0] = c.file;
    page().n[1] = c.node;
    page().flag[1] = static_cast<std::uint8_t>(c.function);
    run(gosub(76));
    EXPECT_EQ(page().status, c.status);
  }
  EXPECT_EQ(saks(kFinish), 0);
  EXPECT_EQ(mem_segment_count(), 0);
  EXPECT_EQ(saks(kReadHeader, 1), 2);
}

// Every bound: status 6, and neither the nodes (stored or held) nor the
// user area change.
TEST_F(SaksFunctionTest, EntriesAndLengthsOutsideTheNodeAreRefusedWithNothingChanged) {
  put_node(1, NodeImage(3, Kind::kLeaf, 3).entry(1, "BBB", 1).entry(2, "DDD", 2).entry(3, "FFF", 3));
  put_node(2, NodeImage(3, Kind::kIndex, 1).entry(1, "CCC", 4));
  put_node(4, NodeImage(3, Kind::kLeaf, 0));
  // A 300-byte key fits in the node but not in X, so the node is refused by the calls that move or
  // compare whole keys.
  put_node(5, NodeImage(300, Kind::kLeaf, 1));
  NodeImage wide(3, Kind::kLeaf, 2);
  wide.put16(6, 8000);  // an entry longer than the node
  put_node(6, wide);
  // 2000 entries of 6 bytes would need 12000 bytes, more than the 8192 of a node. Only the header
  // claims them.
  NodeImage many(3, Kind::kLeaf, 2000);  // more entries than the area holds
  put_node(7, many);
  struct Case {
    const char* name;
    int hold;  // a node locked first (0: none)
    std::function<void()> registers;
    int function;
    int node;
  };
  auto n = [](int k, std::int64_t v) { page().n[k] = v; };
  // Most bounds are missed by one. Ripple Right from 1 by 1314 would send entries 1 to 3 to 1315
  // to 1317, one past the last place, 1316. Find Last with N20 = 257 stays within the 300-byte key
  // of node 5 but passes the end of X.
  const Case cases[] = {
      {"copy: too many entries", 4, [&] { n(2, 1), n(5, 4), n(6, 1), n(7, 2000); }, kCopyEntries, 1},
      {"copy: to one entry past the area", 4, [&] { n(2, 1), n(5, 4), n(6, 1317), n(7, 1); }, kCopyEntries, 1},
      {"copy: from entry 0", 4, [&] { n(2, 0), n(5, 4), n(6, 1), n(7, 1); }, kCopyEntries, 1},
      {"copy: a negative count", 4, [&] { n(2, 1), n(5, 4), n(6, 1), n(7, -1); }, kCopyEntries, 1},
      {"copy: a target beyond the file", 4, [&] { n(2, 1), n(5, kNodes), n(6, 1), n(7, 1); }, kCopyEntries, 1},
      {"ripple left: before entry 1", 1, [&] { n(2, 1), n(7, 1); }, kRippleLeft, 1},
      {"ripple left: a negative count", 1, [&] { n(2, 2), n(7, -1); }, kRippleLeft, 1},
      {"ripple right: one past the area", 1, [&] { n(2, 1), n(7, 1314); }, kRippleRight, 1},
      {"ripple right: from entry 0", 1, [&] { n(2, 0), n(7, 1); }, kRippleRight, 1},
      {"ripple right: more entries than the area", 7, [&] { n(2, 1), n(7, 1); }, kRippleRight, 7},
      {"read entry: past the area", 0, [&] { n(2, 1317); }, kReadEntry, 1},
      {"read entry: negative", 0, [&] { n(2, -1); }, kReadEntry, 1},
      {"read entry: a key longer than X", 0, [&] { n(2, 1); }, kReadEntry, 5},
      {"read entry: an entry longer than the node", 0, [&] { n(2, 1); }, kReadEntry, 6},
      {"write entry: past the area", 1, [&] { n(2, 1317); }, kWriteEntry, 1},
      {"write entry: a key longer than X", 5, [&] { n(2, 1); }, kWriteEntry, 5},
      {"get child: past the area", 0, [&] { n(2, 1581); }, kGetChild, 2},
      {"find first: longer than the key", 0, [&] { n(20, 4); }, kFindFirst, 1},
      {"find first: negative", 0, [&] { n(20, -1); }, kFindFirst, 1},
      {"find first: more entries than the area", 0, [&] { n(20, 3); }, kFindFirst, 7},
      {"find first: an entry longer than the node", 0, [&] { n(20, 3); }, kFindFirst, 6},
      {"find last: longer than the key", 0, [&] { n(20, 4); }, kFindLast, 1},
      {"find last: a key longer than X", 0, [&] { n(20, 257); }, kFindLast, 5},
      {"check node: a key longer than X", 0, [] {}, kCheckNode, 5},
      {"compare key: longer than X", 0, [&] { n(18, 257); }, kCompareKey, 1},
      {"compare key: Z's key leaves the partition",
       0, [&] { n(18, 3), slot_set(6, static_cast<std::uint16_t>(g_machine.part_size - 2)); }, kCompareKey, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new work area, so a node held by the case before cannot affect it. On the
    // first pass nothing is started, and Finish still has to give 0.
    ASSERT_EQ(saks(kFinish), 0);
    ASSERT_EQ(saks(kStart), 0);
    if (c.hold != 0) {
      ASSERT_EQ(saks(kLockNode, c.hold), 0);
    }
    // Known values in the two registers that Read Entry and Get Child return results in, so a
    // refused call that touched them is noticed.
    page().n[3] = 3, page().n[4] = 4;
    c.registers();
    std::string stored[kNodes];
    for (int i = 0; i < kNodes; ++i) stored[i] = node_text(i);
    page().n[1] = c.node;
    page().flag[1] = static_cast<std::uint8_t>(c.function);
    page().n[0] = 3, page().flag[0] = 0;
    // Taken after the last register is set, since the registers lie in the area compared; anything
    // set later would count as a change.
    const std::string set(reinterpret_cast<const char*>(part()), g_machine.part_size);
    run(gosub(76));
    EXPECT_EQ(page().status, 6);
    std::string after(reinterpret_cast<const char*>(part()), g_machine.part_size);
    // STATUS is the one byte a refused call may change, so it is put back before comparing.
    after[sv::kStatus] = set[sv::kStatus];
    EXPECT_TRUE(after == set) << "the user area changed";
    if (c.hold != 0) {
      const interp::saks::NodeBuffer* held = interp::saks::held_buffer(3, c.hold);
      ASSERT_NE(held, nullptr);
      const std::string bytes(reinterpret_cast<const char*>(held->bytes), 8192);
      // Finds the first differing byte, so a failure prints an offset instead of two whole nodes.
      std::size_t d = 0;
      while (d < 8192 && bytes[d] == stored[c.hold][d]) ++d;
      EXPECT_EQ(d, 8192u) << "the held node changed";
    }
    for (int i = 0; i < kNodes; ++i) EXPECT_TRUE(node_text(i) == stored[i]) << "node " << i << " changed";
  }
}

TEST_F(SaksFunctionTest, AFailingTrackTransferIsRunTimeError19) {
  put_node(1, NodeImage(3, Kind::kLeaf, 0));
  ASSERT_EQ(saks(kStart), 0);
  // Armed after Start, so that the transfer that fails is the one Find First makes for node 1.
  vurn::sys_fail_nth(1, EIO);
  page().n[20] = 3;
  EXPECT_EQ(saks(kFindFirst, 1), 0);
  // Disarmed at once, or the setting could reach host calls made later.
  vurn::sys_fail_nth(0, 0);
  EXPECT_EQ(last_error(), "SAKSIO error 128: function 4 file 3 node 1");
}

TEST_F(SaksFunctionTest, ProgramResetFinishesTheWorkArea) {
  put_node(1, NodeImage(3, Kind::kLeaf, 1).entry(1, "BBB", 1));
  part()[508] = 0x5A;
  ASSERT_EQ(saks(kStart), 0);
  EXPECT_EQ(g_machine.part_size, 4096u + 8192);
  EXPECT_EQ(part()[508], 0x5A) << "bytes 508-509 are not SAKS's";
  EXPECT_EQ(part()[510], 0);
  // Pages are 256 bytes, so page 16 is 4096, the end of the partition before Start added its 8192
  // bytes.
  EXPECT_EQ(part()[511], 16) << "the work area's start: offset 0 of page 16";
  ASSERT_EQ(saks(kLockNode, 1), 0);
  set_x("ZZZ");
  page().n[2] = 1;
  ASSERT_EQ(saks(kWriteEntry, 1), 0);
  // The new key is in the held buffer only, so finding it in the file further down proves that the
  // reset wrote it.
  EXPECT_EQ(node(1).key(1), "BBB");
  ASSERT_TRUE(guarded_reset());
  EXPECT_EQ(node(1).key(1), "ZZZ") << "the held node written back";
  EXPECT_EQ(g_machine.part_size, 4096u);
  EXPECT_EQ(part()[511], 0);
  EXPECT_EQ(saks(kReadHeader, 1), 2) << "not started any more";
}

// Write Entry on a node not held reads the track, reports that and keeps the node. The second call
// therefore says nothing, and Finish writes the entry back.
TEST_F(SaksFunctionTest, WriteEntryOnANodeNotHeldSaysSoAndTheTraceShowsEachCall) {
  put_node(1, NodeImage(3, Kind::kLeaf, 1).entry(1, "BBB", 1));
  ASSERT_EQ(saks(kStart), 0);
  set_x("CCC");
  page().n[2] = 1;
  // In server mode the line is written and the call goes on.
  EXPECT_EQ(stderr_of([&] { EXPECT_EQ(saks(kWriteEntry, 1), 0); }), "SAKS: track read during WRITE_ENTRY\n");
  EXPECT_EQ(stderr_of([&] { EXPECT_EQ(saks(kWriteEntry, 1), 0); }), "") << "now it is held";
  EXPECT_EQ(saks(kFinish), 0);
  EXPECT_EQ(node(1).key(1), "CCC");

  // Where a user can press it, the return key is waited for; not in a
  // child that RELEASE TERMINAL detached. (Port 0 reads a pipe here.)
  struct Wait {
    const char* name;
    std::uint16_t orig;  // the user number stays 0
    bool waited;
  };
  for (const Wait& w : {Wait{"a session", 0, true}, Wait{"a detached child", 7, false}}) {
    SCOPED_TRACE(w.name);
    // Releases node 1, so that the next Write Entry has to read the track and report it again.
    EXPECT_EQ(saks(kFinish), 0);
    ASSERT_EQ(saks(kStart), 0);
    int keys[2];
    ASSERT_EQ(::pipe(keys), 0);
    // One return key waits in the pipe that stands in for port 0; whether the call takes it tells
    // whether it waited.
    ASSERT_EQ(::write(keys[1], "\r", 1), 1);
    const int saved = ::dup(0);
    ::dup2(keys[0], 0);
    g_settings.server_mode = false;
    g_machine.orig = w.orig;
    const std::string said = stderr_of([&] { EXPECT_EQ(saks(kWriteEntry, 1), 0); });
    // Put back before anything else runs, so the later calls do not stop for a key.
    g_settings.server_mode = true;
    g_machine.orig = 0;
    ::dup2(saved, 0);
    ::close(saved);
    // Bytes left in the pipe: 0 when the return key was read, 1 when it was not.
    int left = 0;
    ASSERT_EQ(::ioctl(keys[0], FIONREAD, &left), 0);
    EXPECT_EQ(left, w.waited ? 0 : 1);
    EXPECT_EQ(said, "SAKS: track read during WRITE_ENTRY\n");
    ::close(keys[0]);
    ::close(keys[1]);
  }

  EXPECT_EQ(saks(kFinish), 0);
  ASSERT_EQ(saks(kStart), 0);
  g_trace_flags = kTraceSaks;
  page().n[20] = 3;
  const std::string trace = stderr_of([&] { EXPECT_EQ(saks(kFindFirst, 1), 0); });
  // Entry 1 begins right after the 35-byte header, hence offset 35. The key is CCC because Finish
  // wrote that entry back.
  EXPECT_EQ(trace,
            "Saks Function  4:           Find First file  3, node     1\n"
            "Read saks key = CCC, entrynum = 1\n"
            "Offset of key in node = 35\n");
  // Find First left node 1 unlocked, and the line shows the count as it was before this lock is
  // added, so it reads 0.
  const std::string second = stderr_of([&] { EXPECT_EQ(saks(kLockNode, 1), 0); });
  EXPECT_EQ(second,
            "Saks Function 12:            Lock Node file  3, node     1\n"
            "Buffer 0: lock count  0, file  3, node     1\n");
  // The flags are global and would make later tests trace as well.
  g_trace_flags = 0;
}

}  // namespace
