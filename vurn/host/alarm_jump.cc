#include "vurn/host/alarm_jump.h"

#include <signal.h>
#include <unistd.h>

#include <csetjmp>
#include <ctime>

namespace vurn {
namespace {

sigjmp_buf g_jump;
volatile sig_atomic_t g_armed = 0;  // the jump target is live (invariant 2)

// What the active AlarmJump took over. Kept here, not in the object, so that
// alarm_jump_release can give it back after the object's frame is gone.
struct Taken {
  bool active = false;
  struct sigaction theirs {};
  unsigned their_alarm = 0;  // seconds left of the caller's alarm (0: none)
  std::time_t at = 0;
  unsigned taking = 0;  // counts the takings: an object gives back only its own
};
Taken g_taken;

void on_alarm(int) {
  if (g_armed == 0) return;
  g_armed = 0;
  siglongjmp(g_jump, 1);
}

void give_back() {
  if (!g_taken.active) return;
  ::alarm(0);
  g_armed = 0;
  ::sigaction(SIGALRM, &g_taken.theirs, nullptr);
  if (g_taken.their_alarm != 0) {
    const long rest = static_cast<long>(g_taken.their_alarm) - static_cast<long>(std::time(nullptr) - g_taken.at);
    ::alarm(static_cast<unsigned>(rest < 1 ? 1 : rest));
  }
  g_taken.active = false;
}

}  // namespace

AlarmJump::AlarmJump() {
  if (g_taken.active) return;
  g_taken.their_alarm = ::alarm(0);
  g_taken.at = std::time(nullptr);
  struct sigaction ours {};
  ours.sa_handler = on_alarm;
  sigemptyset(&ours.sa_mask);
  ours.sa_flags = 0;  // no SA_RESTART: the alarm must end the call
  ::sigaction(SIGALRM, &ours, &g_taken.theirs);
  g_taken.active = true;
  taking_ = ++g_taken.taking;
}

AlarmJump::~AlarmJump() {
  if (active()) give_back();
}

bool AlarmJump::active() const { return taking_ != 0 && g_taken.active && g_taken.taking == taking_; }

bool AlarmJump::run(unsigned seconds, Step step, void* context) {
  if (!active()) return false;
  // The saved signal mask unblocks SIGALRM again after the jump out of its
  // handler.
  if (sigsetjmp(g_jump, 1) != 0) return false;
  g_armed = 1;
  ::alarm(seconds < 1 ? 1 : seconds);
  step(context);
  ::alarm(0);
  g_armed = 0;
  return true;
}

void alarm_jump_release() { give_back(); }

}  // namespace vurn
