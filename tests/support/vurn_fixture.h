// Fixtures for tests of the file access library that need a logged-on
// process: a sandbox whose data tree holds "/SYSVOL" on device 0, the shared
// tables made in the test's own IPC namespace, and helpers to look at the
// tables' bytes and to run a second process against the same tables.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ipc_probe.h"
#include "tests/support/sandbox.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"
#include "vurn/tables/shm_create.h"
#include "vurn/format/shm_format.h"

namespace testsupport {

// A writable attachment of a table, for tests that damage it.
template <typename Table>
class TableView {
 public:
  explicit TableView(key_t key) {
    const int id = ::shmget(key, 0, 0);
    void* at = id < 0 ? reinterpret_cast<void*>(-1) : ::shmat(id, nullptr, 0);
    table_ = at == reinterpret_cast<void*>(-1) ? nullptr : static_cast<Table*>(at);
  }
  ~TableView() {
    if (table_ != nullptr) ::shmdt(table_);
  }
  TableView(const TableView&) = delete;
  TableView& operator=(const TableView&) = delete;
  Table* operator->() const { return table_; }
  Table* get() const { return table_; }

 private:
  Table* table_ = nullptr;
};

// A second process for contention tests. The body runs in a fork and talks
// to the test through two pipes, one byte per step; it ends with exit status
// 0 when none of its expectations failed.
class Peer {
 public:
  template <typename Body>
  explicit Peer(Body body) {
    int down[2], up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(down[1]);
      ::close(up[0]);
      in_ = down[0];
      out_ = up[1];
      body(*this);
      ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    ::close(down[0]);
    ::close(up[1]);
    in_ = up[0];
    out_ = down[1];
  }
  ~Peer() {
    if (pid_ > 0 && !joined_) {
      ::kill(pid_, SIGKILL);
      (void)join();
    }
    ::close(in_);
    ::close(out_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // One step to the other side, and waiting for one from it.
  void signal() { (void)!::write(out_, "x", 1); }
  bool wait() {
    char byte;
    ssize_t got;
    do {
      got = ::read(in_, &byte, 1);
    } while (got < 0 && errno == EINTR);
    return got == 1;
  }
  pid_t pid() const { return pid_; }
  // Exit status of the peer (128 + signal when killed).
  int join() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    joined_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool joined_ = false;
};

// A sandbox with "/SYSVOL" on device 0 and the shared tables made (as the
// user-number server makes them) but nobody logged on.
class TablesTest : public SandboxTest {
 protected:
  void SetUp() override {
    make_volume(0, "%sysvol");
    ASSERT_EQ(create_shm_ma(-1), 0);
  }
  void TearDown() override {
    cif_finish();
    remove_shm_ma();
  }

  // Makes {data}/{dev}.device/{host name}.
  std::string make_volume(int dev, const std::string& host_name) {
    const std::string dir = device_dir(dev) + "/" + host_name;
    std::filesystem::create_directories(dir);
    return dir;
  }
  std::string device_dir(int dev) const {
    return sandbox_.data() + "/" + std::to_string(dev) + ".device";
  }
};

// TablesTest with this process logged on as user 0.
class LoggedOnTest : public TablesTest {
 protected:
  void SetUp() override {
    TablesTest::SetUp();
    ASSERT_EQ(c_init(0), 1) << "c_status " << c_status << " c_errcode " << c_errcode;
  }
};

}  // namespace testsupport
