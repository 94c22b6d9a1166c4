// RELEASE TERMINAL: the program goes on in a detached child under a new user
// number while the terminal process goes on with the user. The two
// processes pair the file access library's four phases (relterm) through
// two pipes carrying 16-byte messages:
//
//   terminal process                      child (the detached grandchild)
//   phase 0, fork twice  ------------->   new user number (kind 2), phase 1
//                        <-------- Q ---  kind 0 ready (a = user) / 1 / 2
//   phase 2 (ready) or 3 (anything else)
//                        ---- P ------->  kind 0 go on / 3 give up
//   phase 3 also after a failed phase 2
//
// A pipe that ends before 16 bytes came counts as no message: a vanished
// child makes the terminal process run phase 3, a vanished terminal
// process makes the child end. Phase 3 waits for the end of a child that
// does not take over (its end of Q closes last), since the locks it took
// are its own until then. Only the two processes hold the pipes' ends.
// Until the child has the go-ahead, the files, hook servers, sort files and
// communication lines are still the terminal process's: a child that gives
// up ends with a reduced exit that leaves them alone (its own user number
// given back, the library logged off).
#pragma once

#include <cstdint>

namespace interp::relterm {

// The message on both pipes, little-endian.
struct relterm_message {
  std::int32_t kind;
  std::int32_t a;
  std::int32_t b;
  std::int32_t c;
};
static_assert(sizeof(relterm_message) == 16);

enum class MessageKind : std::int32_t {
  kReady = 0,       // child: a = its user number; terminal process: go on
  kNoUser = 1,      // child: a = the user-number request's result
  kSetupFailed = 2, // child: the library's phase 1 failed (status triple)
  kGiveUp = 3,      // terminal process
};

// Whole messages through a pipe, repeated on EINTR and short transfers.
// False when the pipe failed or ended first.
bool send_message(int fd, const relterm_message& m);
bool receive_message(int fd, relterm_message& m);


// RELEASE TERMINAL (the core calls it through its services,
// interp/core/services.h): 1 success, 0 failure, STATUS set.
int release_terminal();

}  // namespace interp::relterm
