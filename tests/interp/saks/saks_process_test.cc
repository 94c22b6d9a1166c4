// Two processes on one SAKS file: a node one of them holds with Lock Node
// is waited for by the other's Lock Node, which goes on once it is written
// back and released, and sees it as written.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <string>

#include "interp/core/machine.h"
#include "interp/saks/saks_buffers.h"
#include "tests/interp/saks/saks_fixture.h"
#include "tests/support/poll.h"
#include "tests/support/vurn_fixture.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/l_vurnif.h"

namespace {

using namespace interp::core;
using saksbuild::Kind;
using saksbuild::NodeImage;
using namespace testsupport;

// Refusals of a locked track the second process met, in memory both share.
volatile int* g_refusals = nullptr;

int counting_read(int lock, int file, int node, char* into) {
  const int ok = cif_rdtrack(lock, file, node, into);
  if (ok == 0 && c_status == 2) *g_refusals = *g_refusals + 1;
  return ok;
}
int write_unlock(int file, int node, char* from) { return cif_wrtrack(1, file, node, from); }
constexpr interp::saks::TrackIo kCountingIo{&counting_read, &write_unlock};

class SaksProcessTest : public SaksTest {};

TEST_F(SaksProcessTest, ANodeHeldByOneProcessIsWaitedForByAnother) {
  void* shared = ::mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  g_refusals = static_cast<volatile int*>(shared);
  *g_refusals = 0;
  put_node(1, NodeImage(3, Kind::kLeaf, 1).entry(1, "BBB", 1));
  ASSERT_EQ(saks(kStart), 0);

  Peer other([&](Peer& me) {
    interp::saks::set_track_io(&kCountingIo);
    ASSERT_TRUE(me.wait());  // the first process holds node 1
    EXPECT_EQ(saks(kLockNode, 1), 0);
    EXPECT_GT(*g_refusals, 0) << "it had to wait";
    page().n[2] = 1;
    EXPECT_EQ(saks(kReadEntry, 1), 0);
    EXPECT_EQ(x(3), "CCC") << "the node as the first process wrote it";
    EXPECT_EQ(saks(kFinish), 0);
  });

  ASSERT_EQ(saks(kLockNode, 1), 0);
  set_x("CCC");
  page().n[2] = 1;
  ASSERT_EQ(saks(kWriteEntry, 1), 0);
  other.signal();
  // The other process tries, is refused, and keeps trying.
  ASSERT_TRUE(poll_until([] { return *g_refusals > 0; }));
  ASSERT_EQ(saks(kReadHeader, 1), 0);
  std::memcpy(page().buf_w, page().buf_r, 35);
  ASSERT_EQ(saks(kWriteNode, 1), 0);
  EXPECT_EQ(other.join(), 0);
  ::munmap(shared, sizeof(int));
}

}  // namespace
