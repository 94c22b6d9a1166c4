#include "interp/core/children.h"

#include <sys/wait.h>

#include <array>

#include "interp/core/services.h"
#include "interp/core/usernum_client.h"
#include "vurn/host/sys_proc.h"

namespace interp::core {

volatile std::sig_atomic_t g_child_ended = 0;

namespace {

// Background commands that hold a user number until they end.
struct HeldNumber {
  pid_t pid = 0;  // 0: free slot
  int user = -1;
};
std::array<HeldNumber, 16> g_held;

bool claim_background_command(pid_t pid, int) {
  for (HeldNumber& h : g_held) {
    if (h.pid != pid) continue;
    (void)usernum_release_user(h.user);
    h = HeldNumber{};
    return true;
  }
  return false;
}

constexpr std::array<ChildOwner, 3> kChildOwners = {{
    {"hook servers", &chooks_claim_child},
    {"communication lines", &comm_claim_child},
    {"CALLUNIX background commands", &claim_background_command},
}};

}  // namespace

std::span<const ChildOwner> child_owners() { return kChildOwners; }

void reap_children() { reap_children_to(kChildOwners); }

void reap_children_to(std::span<const ChildOwner> owners) {
  // Cleared first: a child that ends from here on sets it again.
  g_child_ended = 0;
  for (;;) {
    int status = 0;
    const pid_t pid = vurn::sys_waitpid(-1, &status, WNOHANG);
    if (pid <= 0) return;
    for (const ChildOwner& owner : owners)
      if (owner.claim(pid, status)) break;
  }
}

void hold_child_user_number(pid_t pid, int user) {
  for (HeldNumber& h : g_held) {
    if (h.pid != 0) continue;
    h.pid = pid;
    h.user = user;
    return;
  }
  // No free slot: give it back now rather than lose track of it.
  (void)usernum_release_user(user);
}

void release_child_user_numbers() {
  for (HeldNumber& h : g_held) {
    if (h.pid == 0) continue;
    (void)usernum_release_user(h.user);
    h = HeldNumber{};
  }
}

}  // namespace interp::core
