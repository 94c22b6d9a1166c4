// Fixture for the SAKS tests run in this process: a SAKS file "KEYS" of
// eight nodes on "/SYSVOL" whose node images the test writes, open as
// file 3 (N0 3, F0 0), and the SAKS functions called from IL (GOSUB -76).
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "interp/core/machine.h"
#include "interp/core/transfer.h"
#include "interp/saks/saks_buffers.h"
#include "interp/saks/saksio.h"
#include "tests/interp/machine_tree_fixture.h"
#include "tests/support/data_tree.h"

namespace saksbuild {

enum class Kind { kLeaf, kIndex };

// One node as stored: a header, entries, a configuration area.
struct NodeImage {
  std::array<std::uint8_t, 8192> bytes{};

  NodeImage() = default;
  NodeImage(int key_length, Kind kind, int count = 0) {
    put16(0, key_length);
    put16(kind == Kind::kLeaf ? 2 : 4, 1);
    put16(6, key_length + (kind == Kind::kLeaf ? 3 : 2));
    put16(25, count);
  }
  void put16(std::size_t at, int value) {
    bytes[at] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(value);
  }
  int get16(std::size_t at) const { return bytes[at] << 8 | bytes[at + 1]; }
  int key_length() const { return get16(0); }
  int entry_length() const { return get16(6); }
  std::size_t entry_at(int i) const { return 35 + static_cast<std::size_t>((i - 1) * entry_length()); }
  // Entry i: the key, then a record number (leaf) or a child (index node).
  NodeImage& entry(int i, const std::string& key, int number) {
    const std::size_t at = entry_at(i);
    std::memcpy(bytes.data() + at, key.data(), key.size());
    const std::size_t tail = at + static_cast<std::size_t>(key_length());
    if (get16(2) != 0) {
      bytes[tail] = static_cast<std::uint8_t>(number >> 16);
      put16(tail + 1, number);
    } else {
      put16(tail, number);
    }
    return *this;
  }
  std::string key(int i) const {
    return std::string(reinterpret_cast<const char*>(bytes.data() + entry_at(i)),
                       static_cast<std::size_t>(key_length()));
  }
  // The free list's six bytes: all 0xFF (empty) or a node.
  void free_link(int node) {
    for (int i = 0; i < 6; ++i) bytes[8176 + static_cast<std::size_t>(i)] = node < 0 ? 0xFF : 0;
    if (node >= 0) put16(8180, node);
  }
  bool free_link_empty() const {
    for (int i = 0; i < 6; ++i)
      if (bytes[8176 + static_cast<std::size_t>(i)] != 0xFF) return false;
    return true;
  }
};

}  // namespace saksbuild

namespace testsupport {

class SaksTest : public MachineTreeTest {
 protected:
  static constexpr int kNodes = 8;

  void SetUp() override {
    MachineTreeTest::SetUp();
    KeyedSpec spec;
    spec.key_length = 8;
    spec.index_sectors = 1;
    spec.tracks = kNodes;
    path_ = sysvol_.data_file("KEYS", spec);
    saksbuild::NodeImage zero;
    zero.free_link(-1);
    put_node(0, zero);
    run(open_data("KEYS", 3));
    ASSERT_EQ(last_error(), "");
  }
  void TearDown() override {
    // The work area, the node buffers and the lock slots are the process's:
    // the next test finds SAKS not started, as a new process does.
    interp::saks::set_track_io(nullptr);
    (void)interp::saks::saks_finish();
    MachineTreeTest::TearDown();
  }

  void put_node(int n, const saksbuild::NodeImage& node) {
    const int fd = ::open(path_.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, node.bytes.data(), node.bytes.size(), static_cast<off_t>(n) * 8192), 8192);
    ::close(fd);
  }
  saksbuild::NodeImage node(int n) const {
    saksbuild::NodeImage image;
    const int fd = ::open(path_.c_str(), O_RDONLY);
    if (fd >= 0) {
      (void)!::pread(fd, image.bytes.data(), image.bytes.size(), static_cast<off_t>(n) * 8192);
      ::close(fd);
    }
    return image;
  }

  std::string node_text(int n) const {
    const saksbuild::NodeImage image = node(n);
    return std::string(image.bytes.begin(), image.bytes.end());
  }

  // SAKS function f on file 3 (N0 3, F0 0): STATUS afterwards.
  int saks(int f) {
    using namespace interp::core;
    page().n[0] = 3;
    page().flag[0] = 0;
    page().flag[1] = static_cast<std::uint8_t>(f);
    run(gosub(76));
    return page().status;
  }
  // The same with node N1 := node.
  int saks(int f, int node) {
    interp::core::page().n[1] = node;
    return saks(f);
  }

  // Program reset, as the restart runs it; false when it raised an error.
  bool guarded_reset() {
    using namespace interp::core;
    if (sigsetjmp(g_restart_point, 1) != 0) {
      g_restart_set = 0;
      return false;
    }
    g_restart_set = 1;
    program_reset();
    g_restart_set = 0;
    return true;
  }

  void set_x(const std::string& key) { std::memcpy(interp::core::page().buf_x, key.data(), key.size()); }
  std::string x(std::size_t n) const { return std::string(reinterpret_cast<const char*>(interp::core::page().buf_x), n); }

  std::string path_;
};

// SAKS function numbers.
enum Fn {
  kStart = 0, kCopyEntries, kNewNode, kFreeNode, kFindFirst, kFindLast, kGetChild, kReadConfig,
  kWriteConfig, kReadEntry, kWriteEntry, kReadHeader, kLockNode, kWriteNode, kRippleLeft, kRippleRight,
  kReadLock, kUnlockNode, kFinish, kCheckNode, kCompareKey,
};

}  // namespace testsupport
