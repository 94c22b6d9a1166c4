// An IL program builds a B-tree of 10,000 keys through the SAKS node
// functions (splits of leaves and index nodes, ripples, nodes from the free
// list and beyond it) and finds every key again; the tree it leaves is then
// walked here, node by node, from the file.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "interp/core/machine.h"
#include "tests/interp/saks/saks_fixture.h"
#include "tests/support/sandbox.h"

namespace {

using namespace interp::core;
using saksbuild::Kind;
using saksbuild::NodeImage;

constexpr int kKeys = 10000;
constexpr int kTracks = 400;
constexpr int kKeyLength = 100;

class SaksTreeTest : public testsupport::MachineTreeTest {
 protected:
  void SetUp() override {
    MachineTreeTest::SetUp();
    testsupport::KeyedSpec spec;
    spec.key_length = 8;
    spec.index_sectors = 1;
    spec.tracks = kTracks;
    path_ = sysvol_.data_file("KEYS", spec);
    NodeImage zero;
    zero.free_link(-1);
    zero.put16(7936, 7);  // the next node never used
    zero.put16(7938, 6);  // the root: an empty leaf
    write(0, zero);
    write(6, NodeImage(kKeyLength, Kind::kLeaf, 0));
  }
  void write(int n, const NodeImage& node) {
    std::string bytes = testsupport::read_file(path_);
    bytes.replace(static_cast<std::size_t>(n) * 8192, 8192,
                  std::string(node.bytes.begin(), node.bytes.end()));
    ASSERT_TRUE(testsupport::write_file(path_, bytes));
  }
  std::string path_;
};

// The key of record i as the program makes it.
std::string key_of(int i) {
  const int k = static_cast<int>(static_cast<long long>(i) * 7919 % 10007);
  std::string key(kKeyLength, 'A');
  key[0] = static_cast<char>(65 + k / 676);
  key[1] = static_cast<char>(65 + k / 26 % 26);
  key[2] = static_cast<char>(65 + k % 26);
  return key;
}

struct Walk {
  std::vector<std::pair<std::string, int>> leaf_entries;  // in tree order
  int depth = 0;
  bool sound = true;
  std::string fault;
  std::set<int> nodes;
};

// Every entry of the subtree at n, in order; keys within [low, high).
void walk(const std::string& file, int n, int level, const std::string& low, const std::string& high, Walk& w) {
  NodeImage node;
  std::copy(file.begin() + static_cast<long>(n) * 8192, file.begin() + static_cast<long>(n + 1) * 8192,
            node.bytes.begin());
  if (!w.nodes.insert(n).second || node.key_length() != kKeyLength) {
    w.sound = false;
    w.fault = "node " + std::to_string(n) + " met twice or no tree node";
    return;
  }
  const int count = node.get16(25);
  std::string previous = low;
  for (int i = 1; i <= count; ++i) {
    const std::string key = node.key(i);
    if (key < previous || (!high.empty() && key >= high)) {
      w.sound = false;
      w.fault = "key out of order in node " + std::to_string(n);
    }
    previous = key;
  }
  if (node.get16(2) != 0) {
    w.depth = std::max(w.depth, level);
    for (int i = 1; i <= count; ++i) {
      const std::size_t tail = node.entry_at(i) + kKeyLength;
      w.leaf_entries.emplace_back(node.key(i), node.bytes[tail] << 16 | node.get16(tail + 1));
    }
    return;
  }
  walk(file, node.get16(22), level + 1, low, count > 0 ? node.key(1) : high, w);
  for (int i = 1; i <= count; ++i)
    walk(file, node.get16(node.entry_at(i) + kKeyLength), level + 1, node.key(i), i < count ? node.key(i + 1) : high,
         w);
}

TEST_F(SaksTreeTest, AnIlProgramInsertsTenThousandKeysAndFindsEveryOne) {
  page().n[24] = kKeys;
  run_program(testsupport::read_file(std::string(MOKAL_SOURCE_DIR) + "/tests/interp/saks/btree.il"));
  ASSERT_EQ(last_error(), "");
  EXPECT_EQ(page().n[8], kKeys) << "the search loop ran to its end";
  EXPECT_EQ(page().n[17], kKeys) << "every key found with its record number";

  const std::string file = testsupport::read_file(path_);
  NodeImage zero;
  std::copy(file.begin(), file.begin() + 8192, zero.bytes.begin());
  EXPECT_TRUE(zero.free_link_empty()) << "nodes 1-5 were taken from the free list";
  Walk w;
  walk(file, zero.get16(7938), 1, "", "", w);
  ASSERT_TRUE(w.sound) << w.fault;
  EXPECT_EQ(w.depth, 3) << "index nodes split too";
  ASSERT_EQ(w.leaf_entries.size(), static_cast<std::size_t>(kKeys));
  std::map<std::string, int> expected;
  for (int i = 0; i < kKeys; ++i) expected[key_of(i)] = i;
  auto it = expected.begin();
  for (const auto& [key, record] : w.leaf_entries) {
    EXPECT_EQ(key, it->first);
    EXPECT_EQ(record, it->second);
    ++it;
  }
  // Every node used lies below the next never used one; 1-5 are among them.
  EXPECT_EQ(static_cast<int>(w.nodes.size()) + 1, zero.get16(7936) - 0) << "no node lost";
  for (int n = 1; n <= 5; ++n) EXPECT_TRUE(w.nodes.count(n)) << n;
}

}  // namespace
