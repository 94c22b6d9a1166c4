// SIGUSR1 held for the lifetime of an object: a message that arrives while
// the queue is being read or a request is being sent is taken afterwards.
#pragma once

#include <signal.h>

namespace interp::data {

class HoldUsr1 {
 public:
  HoldUsr1() {
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigprocmask(SIG_BLOCK, &usr1, &saved_);
  }
  ~HoldUsr1() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  HoldUsr1(const HoldUsr1&) = delete;
  HoldUsr1& operator=(const HoldUsr1&) = delete;
  // The mask as it was before SIGUSR1 was held.
  const sigset_t& saved() const { return saved_; }

 private:
  sigset_t saved_;
};

}  // namespace interp::data
