// A time-out that breaks any blocking host call: SIGALRM is taken over
// without SA_RESTART and its handler leaves the call through siglongjmp. A
// handler that only noted the alarm would leave a call blocking for ever
// when the alarm rang just before the call was entered; the jump leaves it
// wherever it stands.
//
//   AlarmJump alarm;                     // SIGALRM is ours from here
//   if (!alarm.run(5, &step, &context))  // step left by the alarm
//     ...                                // timed out
//                                        // handler and alarm given back
//
// Invariants:
//   1. One AlarmJump is active at a time (a second one while the first is
//      alive is refused: active() is false and run() times out at once).
//   2. The jump target is armed only while run() calls its step; an alarm
//      outside a step does nothing.
//   3. The caller's SIGALRM handler and the time left of the alarm it had
//      pending come back when the AlarmJump ends, or through
//      alarm_jump_release() when a jump of the caller's own (a run-time
//      error) left the frame that holds it.
#pragma once

namespace vurn {

class AlarmJump {
 public:
  using Step = void (*)(void* context);

  AlarmJump();
  ~AlarmJump();
  AlarmJump(const AlarmJump&) = delete;
  AlarmJump& operator=(const AlarmJump&) = delete;

  // False when another AlarmJump was alive already (invariant 1), or once
  // alarm_jump_release gave this one's taking back.
  bool active() const;
  // Calls step(context) with an alarm of `seconds` (at least 1) running:
  // true when it returned, false when the alarm left it first. The step is
  // left by a jump, so it must hold nothing that needs a destructor and must
  // note in its context whatever it has done that the caller must not lose
  // (an opened descriptor, a byte read).
  [[nodiscard]] bool run(unsigned seconds, Step step, void* context);

 private:
  unsigned taking_ = 0;  // which taking of SIGALRM is this one's (0: none)
};

// Gives the caller's handler and alarm back when an AlarmJump is still
// active although its frame is gone; nothing otherwise.
void alarm_jump_release();

}  // namespace vurn
