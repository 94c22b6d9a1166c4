#include "interp/data/usertable.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstring>

#include "tests/support/tallyd_server.h"
#include "vurn/format/usernum_format.h"

namespace {

using vurn::user_entry;

// A user table as the server lays it out, `stated` users in its header but
// room for `room`.
class UserTable : public ::testing::Test {
 protected:
  void make(int stated, int room) {
    id_ = ::shmget(vurn::kUserTableKey, vurn::user_table_size(room),
                   IPC_CREAT | 0660);
    ASSERT_NE(id_, -1);
    base_ = static_cast<std::uint8_t*>(::shmat(id_, nullptr, 0));
    vurn::put_le32(base_ + vurn::kMaxUsersOffset, stated);
  }
  void TearDown() override {
    // Attachments are the process's: the next test starts with none.
    while (usertable_base() != nullptr) usertable_detach();
    if (base_) ::shmdt(base_);
    ::shmctl(id_, IPC_RMID, nullptr);
  }
  user_entry& at(int n) {
    return reinterpret_cast<user_entry*>(base_ + vurn::kUserEntriesOffset)[n];
  }
  void hold(int n, pid_t pid, const char* name) {
    at(n).kind = 1;
    at(n).pid = pid;
    std::strcpy(at(n).name, name);
  }

  int id_ = -1;
  std::uint8_t* base_ = nullptr;
};

TEST_F(UserTable, EntriesAreCopiedOneByOneOrTheNextInUse) {
  make(6, 6);
  const pid_t gone = testsupport::run_in_child([] { return 0; });
  testsupport::wait_child(gone);
  hold(2, ::getpid(), "anna");
  hold(5, gone, "bert");
  EXPECT_EQ(usertable_get(1, nullptr, 0), -2);  // not attached yet
  ASSERT_EQ(usertable_attach(), 0);

  struct Row {
    int mode, n, result;
    const char* name;  // of the copied entry
  };
  const Row rows[] = {{1, 2, 0, "anna"},  {1, 3, -3, nullptr}, {1, 6, -4, nullptr},
                      {1, -1, -4, nullptr}, {2, 0, 2, "anna"},   {2, 3, 5, "bert"},
                      {2, 6, -4, nullptr}, {3, 2, -1, nullptr}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "mode " << row.mode << " n " << row.n);
    user_entry copy{};
    EXPECT_EQ(usertable_get(row.mode, &copy, row.n), row.result);
    if (row.name) {
      EXPECT_STREQ(copy.name, row.name);
    }
  }
  EXPECT_EQ(usertable_pid(2), ::getpid());
  EXPECT_EQ(usertable_pid(5), -3);  // its process is gone
  EXPECT_EQ(usertable_pid(4), -3);  // not in use
  EXPECT_EQ(usertable_pid(9), -4);
  at(4).kind = 1;  // in use, but no pid at all: never a process group
  at(4).pid = 0;
  EXPECT_EQ(usertable_pid(4), -3);
}

TEST_F(UserTable, AttachmentsAreCountedAndACountBeyondTheSegmentIsNotTrusted) {
  make(1000, 4);
  hold(3, ::getpid(), "anna");
  ASSERT_EQ(usertable_attach(), 0);
  ASSERT_EQ(usertable_attach(), 0);
  EXPECT_EQ(usertable_max_users(), 4);  // what the segment holds
  user_entry copy{};
  EXPECT_EQ(usertable_get(1, &copy, 999), -4);
  usertable_detach();
  EXPECT_EQ(usertable_get(1, &copy, 3), 0);  // still attached once
  EXPECT_NE(usertable_base(), nullptr);
  usertable_detach();
  EXPECT_EQ(usertable_base(), nullptr);
  EXPECT_EQ(usertable_get(1, &copy, 3), -2);
}

TEST(UserTableMissing, AttachFails) { EXPECT_EQ(usertable_attach(), -2); }

}  // namespace
