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
// Code that a jump of its own may leave (the interpreter's run-time errors
// go to its restart point) holds no object with a destructor in that frame:
// it takes and gives back with the functions below instead, and its reset
// gives back what such a jump left taken.
//
// Invariants:
//   1. One taking at a time: a second one while the first holds is refused.
//   2. The jump target is armed only while a step runs; an alarm outside a
//      step does nothing.
//   3. The caller's SIGALRM handler and the time left of the alarm it had
//      pending come back with the release, whoever releases.
#pragma once

namespace vurn {

using AlarmStep = void (*)(void* context);

// Takes SIGALRM over, keeping the caller's handler and pending alarm: the
// taking's number, or 0 when one holds already (invariant 1).
[[nodiscard]] unsigned alarm_jump_take();
// Whether taking still holds (not released since).
bool alarm_jump_holds(unsigned taking);
// Calls step(context) with an alarm of `seconds` (at least 1) running: true
// when it returned, false when the alarm left it first (or nothing is
// taken). The step is left by a jump, so it must hold nothing that needs a
// destructor and must note in its context whatever it has done that the
// caller must not lose (an opened descriptor, a byte read).
[[nodiscard]] bool alarm_jump_run(unsigned seconds, AlarmStep step, void* context);
// Gives the caller's handler and alarm back; nothing when nothing is taken.
void alarm_jump_release();

// A taking for the length of a scope.
class AlarmJump {
 public:
  AlarmJump() : taking_(alarm_jump_take()) {}
  ~AlarmJump() {
    if (active()) alarm_jump_release();
  }
  AlarmJump(const AlarmJump&) = delete;
  AlarmJump& operator=(const AlarmJump&) = delete;

  // False when another taking held already, or once it was released.
  bool active() const { return alarm_jump_holds(taking_); }
  [[nodiscard]] bool run(unsigned seconds, AlarmStep step, void* context) {
    return active() && alarm_jump_run(seconds, step, context);
  }

 private:
  unsigned taking_;  // 0: none
};

}  // namespace vurn
