#include "vurn/host/alarm_jump.h"

#include <signal.h>
#include <unistd.h>

#include <csetjmp>
#include <ctime>

namespace vurn {
namespace {

sigjmp_buf g_jump;
volatile sig_atomic_t g_armed = 0;  // the jump target is live (invariant 2)

// What the taking holds, kept here rather than in a frame, so that a
// release after a jump of the caller's finds it.
struct Taken {
  bool holds = false;
  struct sigaction theirs {};
  unsigned their_alarm = 0;  // seconds left of the caller's alarm (0: none)
  std::time_t at = 0;
  unsigned taking = 0;       // the number of the last taking
};
Taken g_taken;

void on_alarm(int) {
  if (g_armed == 0) return;
  g_armed = 0;
  siglongjmp(g_jump, 1);
}

}  // namespace

unsigned alarm_jump_take() {
  if (g_taken.holds) return 0;
  g_taken.their_alarm = ::alarm(0);
  g_taken.at = std::time(nullptr);
  struct sigaction ours {};
  ours.sa_handler = on_alarm;
  sigemptyset(&ours.sa_mask);
  ours.sa_flags = 0;  // no SA_RESTART: the alarm must end the call
  ::sigaction(SIGALRM, &ours, &g_taken.theirs);
  g_taken.holds = true;
  if (++g_taken.taking == 0) ++g_taken.taking;
  return g_taken.taking;
}

bool alarm_jump_holds(unsigned taking) { return taking != 0 && g_taken.holds && g_taken.taking == taking; }

bool alarm_jump_run(unsigned seconds, AlarmStep step, void* context) {
  if (!g_taken.holds) return false;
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

void alarm_jump_release() {
  if (!g_taken.holds) return;
  ::alarm(0);
  g_armed = 0;
  ::sigaction(SIGALRM, &g_taken.theirs, nullptr);
  if (g_taken.their_alarm != 0) {
    const long rest = static_cast<long>(g_taken.their_alarm) - static_cast<long>(std::time(nullptr) - g_taken.at);
    ::alarm(static_cast<unsigned>(rest < 1 ? 1 : rest));
  }
  g_taken.holds = false;
}

}  // namespace vurn
