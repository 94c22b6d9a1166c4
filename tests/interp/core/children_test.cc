// Children reaped in the main flow: the SIGCHLD handler only sets flags, and
// the reaper offers each ended child to the owners in their fixed order.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "interp/core/children.h"
#include "interp/core/inter.h"
#include "interp/core/runtime.h"
#include "tests/support/poll.h"

namespace {

using namespace interp::core;

// Children that end together when the test closes the pipe they block on.
class Children {
 public:
  explicit Children(int count) {
    EXPECT_EQ(::pipe(gate_), 0);
    for (int i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(gate_[1]);
        char c;
        (void)!::read(gate_[0], &c, 1);
        ::_exit(10 + i);
      }
      pids_.push_back(pid);
    }
    ::close(gate_[0]);
  }
  ~Children() {
    if (gate_[1] >= 0) ::close(gate_[1]);
    for (pid_t pid : pids_) (void)::waitpid(pid, nullptr, WNOHANG);
  }
  // Ends them all at once; true once every one has ended (and none has been
  // reaped: each still waits to be).
  bool end() {
    ::close(gate_[1]);
    gate_[1] = -1;
    return testsupport::poll_until([this] {
      for (pid_t pid : pids_)
        if (!waiting(pid)) return false;
      return true;
    });
  }
  static bool waiting(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
  }
  static bool gone(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD; }
  pid_t operator[](int i) const { return pids_[static_cast<std::size_t>(i)]; }

 private:
  int gate_[2] = {-1, -1};
  std::vector<pid_t> pids_;
};

// What the owners of a test were offered and what they took, in order.
struct Offer {
  int owner;
  pid_t pid;
  int status;
  bool operator==(const Offer&) const = default;
};
std::vector<Offer> g_offers;
pid_t g_mine[3] = {};  // the pid each owner claims (0: none)

template <int Owner>
bool claim(pid_t pid, int status) {
  g_offers.push_back({Owner, pid, status});
  return g_mine[Owner] == pid;
}
constexpr ChildOwner kTestOwners[] = {{"first", &claim<0>}, {"second", &claim<1>}, {"third", &claim<2>}};

class ChildrenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_signal_handlers();
    g_child_ended = 0;
    g_attention = 0;
    g_offers.clear();
  }
};

TEST_F(ChildrenTest, TheHandlerOnlySetsTheFlagAndTheAttentionWord) {
  Children children(2);
  ASSERT_TRUE(children.end());
  ASSERT_TRUE(testsupport::poll_until([] { return g_child_ended != 0; }));
  EXPECT_NE(g_attention, 0);
  // Nothing was reaped or offered in the handler: both still wait.
  EXPECT_TRUE(Children::waiting(children[0]));
  EXPECT_TRUE(Children::waiting(children[1]));
  EXPECT_TRUE(g_offers.empty());
}

TEST_F(ChildrenTest, EachOwnerGetsOnlyItsOwnAndAnUnclaimedChildIsDropped) {
  Children children(3);
  g_mine[0] = children[1];
  g_mine[1] = children[0];
  g_mine[2] = 0;
  ASSERT_TRUE(children.end());
  reap_children_to(kTestOwners);
  EXPECT_EQ(g_child_ended, 0);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Children::gone(children[i])) << i;

  // Per child, the owners it was offered to, in order, and its exit status.
  auto offers_of = [](pid_t pid) {
    std::vector<std::pair<int, int>> seen;
    for (const Offer& o : g_offers)
      if (o.pid == pid) seen.emplace_back(o.owner, WEXITSTATUS(o.status));
    return seen;
  };
  using Seen = std::vector<std::pair<int, int>>;
  EXPECT_EQ(offers_of(children[1]), (Seen{{0, 11}}));                  // the first owner's
  EXPECT_EQ(offers_of(children[0]), (Seen{{0, 10}, {1, 10}}));         // the second's
  EXPECT_EQ(offers_of(children[2]), (Seen{{0, 12}, {1, 12}, {2, 12}}));  // nobody's: reaped, dropped
  EXPECT_EQ(g_offers.size(), 6u);
}

TEST_F(ChildrenTest, TheProgramsOwnersComeInTheirFixedOrder) {
  std::vector<std::string> names;
  for (const ChildOwner& o : child_owners()) names.emplace_back(o.name);
  EXPECT_EQ(names, (std::vector<std::string>{"hook servers", "communication lines", "CALLUNIX background commands"}));

  // With no hook servers and no lines, a child that holds no user number is
  // nobody's: reaped and dropped.
  Children children(1);
  ASSERT_TRUE(children.end());
  reap_children();
  EXPECT_TRUE(Children::gone(children[0]));
}

}  // namespace
