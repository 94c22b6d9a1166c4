// The keyboard idle lock (idle_lock.cc): the screen taken over until the
// user's password is typed. The core reaches it through its terminal port
// (term_idle_lock).
#pragma once

namespace interp::term {

void kbd_idle_lock();

}  // namespace interp::term
