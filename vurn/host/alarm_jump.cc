#include "vurn/host/alarm_jump.h"

#include <unistd.h>

#include <csetjmp>

namespace vurn {
namespace {

sigjmp_buf g_jump;
volatile sig_atomic_t g_armed = 0;  // the jump target is live (invariant 2)
AlarmJump* g_active = nullptr;

void on_alarm(int) {
  if (g_armed == 0) return;
  g_armed = 0;
  siglongjmp(g_jump, 1);
}

}  // namespace

AlarmJump::AlarmJump() {
  if (g_active != nullptr) return;
  their_alarm_ = ::alarm(0);
  taken_at_ = std::time(nullptr);
  struct sigaction ours {};
  ours.sa_handler = on_alarm;
  sigemptyset(&ours.sa_mask);
  ours.sa_flags = 0;  // no SA_RESTART: the alarm must end the call
  ::sigaction(SIGALRM, &ours, &theirs_);
  g_active = this;
  active_ = true;
}

AlarmJump::~AlarmJump() {
  if (active_) give_back();
}

void AlarmJump::give_back() {
  ::alarm(0);
  g_armed = 0;
  ::sigaction(SIGALRM, &theirs_, nullptr);
  if (their_alarm_ != 0) {
    const long rest = static_cast<long>(their_alarm_) - static_cast<long>(std::time(nullptr) - taken_at_);
    ::alarm(static_cast<unsigned>(rest < 1 ? 1 : rest));
  }
  active_ = false;
  g_active = nullptr;
}

bool AlarmJump::run(unsigned seconds, Step step, void* context) {
  if (!active_) return false;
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
  if (g_active != nullptr) g_active->give_back();
}

}  // namespace vurn
