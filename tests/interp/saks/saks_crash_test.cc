// The interpreter killed at each of its host calls in turn while an IL
// program frees nodes and takes them again through SAKS: node 0's free list
// names only nodes that are free, whatever the point of the kill.
#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <string>

#include "tests/interp/saks/saks_fixture.h"
#include "tests/support/crash_points.h"
#include "tests/support/mokal_run_fixture.h"
#include "tests/support/sandbox.h"

namespace {

using saksbuild::NodeImage;

constexpr int kNodes = 8;
constexpr std::uint8_t kUsed = 'U';
constexpr std::uint8_t kFree = 'F';

// Marks node N1 with the letter on the stack (configuration byte 0) under
// a read lock; then the free-list call in F1 (pushed before the letter).
constexpr const char* kProgram = R"(
.library FREE 8
.program 203 X
        STR= KEY "KEYS"
        3
        OPENDCOM OPEN DATA ON 0 fail
        3
        N=
        0
        LET F
        0
        LET F1
        FIELD 2 #-76        ; Start
        GOSUB
        3
        N1=
        GOS free
        4
        N1=
        GOS free
        GOS take
        5
        N1=
        GOS free
        GOS take
        GOS take
        ESC
fail:   TRAP
; free: node N1 marked free, then put on the list.
free:   FIELD 1 #70
        GOS mark
        3
        LET F1              ; Free Node
        FIELD 2 #-76
        GOSUB
        RETURN
; take: a node off the list into N1, then marked used.
take:   0
        N1=
        2
        LET F1              ; New Node
        FIELD 2 #-76
        GOSUB
        SYSVAR STATUS
        0
        IF # fail
        FIELD 1 #85
        GOS mark
        RETURN
mark:   N9=
        16
        LET F1              ; Read Lock
        FIELD 2 #-76
        GOSUB
        7
        LET F1              ; Read Config
        FIELD 2 #-76
        GOSUB
        INIT WP
        INIT RP
        0
        MOVE W R
        INIT WP
        N9
        FIELD= 1 W
        INIT WP
        8
        LET F1              ; Write Config
        FIELD 2 #-76
        GOSUB
        17
        LET F1              ; Unlock Node
        FIELD 2 #-76
        GOSUB
        RETURN
)";

class SaksCrashTest : public testsupport::MokalRunTest {
 protected:
  std::string keys() const { return sandbox_.data() + "/0.device/%sysvol/keys.dat"; }
  NodeImage node(const std::string& file, int n) const {
    NodeImage image;
    std::copy(file.begin() + n * 8192, file.begin() + (n + 1) * 8192, image.bytes.begin());
    return image;
  }

  int run_free(const testsupport::Arming& arming) {
    return testsupport::wait_child(start_mokal({"-s", "-l", "FREE", "-P", "X"}, arming));
  }
};

// The nodes node 0's list names, in order; empty with a fault when it
// names a node in use, one beyond the file, or one twice.
std::string list_fault(const std::string& file, std::set<int>* listed) {
  NodeImage zero;
  std::copy(file.begin(), file.begin() + 8192, zero.bytes.begin());
  NodeImage at = zero;
  while (!at.free_link_empty()) {
    const int n = at.get16(8180);
    if (n <= 0 || n >= kNodes) return "node 0's list names node " + std::to_string(n);
    if (!listed->insert(n).second) return "node " + std::to_string(n) + " listed twice";
    std::copy(file.begin() + n * 8192, file.begin() + (n + 1) * 8192, at.bytes.begin());
    if (at.bytes[7936] != kFree) return "node " + std::to_string(n) + " is listed but in use";
  }
  return "";
}

TEST_F(SaksCrashTest, AKilledInterpreterLeavesNodeZerosListNamingOnlyFreeNodes) {
  run_tool("vurncall", "-u 3", "opvol 0 /SYSVOL\ncreatel 0 0 0 KEYS 2 8 0x011714\n");
  store(kProgram);
  std::string initial = testsupport::read_file(keys());
  ASSERT_GE(initial.size(), static_cast<std::size_t>(kNodes) * 8192);
  // Every node in use, its link naming node 1 (in use too): a head written
  // before the freed node's link would name a used node.
  for (int n = 0; n < kNodes; ++n) {
    NodeImage image;
    image.free_link(n == 0 ? -1 : 1);
    image.bytes[7936] = kUsed;
    initial.replace(static_cast<std::size_t>(n) * 8192, 8192, std::string(image.bytes.begin(), image.bytes.end()));
  }
  const auto restore = [&] {
    ASSERT_TRUE(testsupport::write_file(keys(), initial));
    ASSERT_TRUE(testsupport::write_file(errlog(), ""));
  };

  restore();
  ASSERT_EQ(run_free({}), 0) << log() << testsupport::read_file(mokal_out());
  ASSERT_EQ(log(), "");
  {
    const std::string file = testsupport::read_file(keys());
    std::set<int> listed;
    EXPECT_EQ(list_fault(file, &listed), "");
    EXPECT_TRUE(listed.empty()) << "every freed node taken again";
    for (int n : {3, 4, 5}) EXPECT_EQ(node(file, n).bytes[7936], kUsed) << n;
  }

  const long calls = testsupport::for_each_program_crash_point(
      [&](const testsupport::Arming& arming) { return run_free(arming); }, restore, [&](long n) {
        SCOPED_TRACE(n);
        std::set<int> listed;
        EXPECT_EQ(list_fault(testsupport::read_file(keys()), &listed), "");
      });
  EXPECT_GT(calls, 20);
}

}  // namespace
