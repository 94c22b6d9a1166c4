/*
 * Runs the job that N0 selects: aborting programs, copying a user-table entry into program memory,
 * or fetching a page from another user's process. The dispatcher reads its other arguments from N
 * registers, STATUS and a flag, and turns each helper's result into STATUS. Table items go out
 * through one pointer slot that every write moves on, so the order of the writes is the layout the
 * program reads. A page request registers its destination first, then sends the message and waits
 * for the reply.
 */
#include "interp/statements/userinfo.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "interp/core/machine.h"
#include "interp/core/operand.h"
#include "interp/data/usertable.h"
#include "interp/statements/messages.h"
#include "interp/statements/systask.h"
#include "vurn/format/usernum_format.h"

namespace interp::statements {

using namespace core;

namespace {

// Pointer slot `slot` moved on by n bytes (the page byte carries).
void slot_forward(int slot, int n) { slot_set(slot, static_cast<std::uint16_t>(slot_get(slot) + n)); }

std::uint8_t* slot_address(int slot) { return page_address(part()[slot + 1], part()[slot]); }

void put_text(int slot, const char* field, std::size_t size) {
  char text[32] = {};
  // At most 31 bytes go into the zeroed array, so a table field that fills its whole width without
  // a NUL still ends up terminated.
  std::memcpy(text, field, size < sizeof text - 1 ? size : sizeof text - 1);
  std::uint8_t* at = slot_address(slot);
  const int n = static_cast<int>(std::strlen(text));
  buf_bounds_check(at, n > 0 ? n : 1);
  const int written = str_to_hibit(text, at, n);
  // An empty field still takes one byte, so the next item starts one further on.
  slot_forward(slot, written > 0 ? written : 1);
}

void put_number(int slot, int bytes, std::int64_t value) {
  std::uint8_t* at = slot_address(slot);
  buf_bounds_check(at, bytes);
  num_store(bytes, at, value);
  slot_forward(slot, bytes);
}

}  // namespace

int usertable_copy_entry(int n, int slot, int mode) {
  ptr_init_dispatch(slot);
  vurn::user_entry e{};
  int found = -1;
  if (usertable_attach() == 0) {
    const int r = usertable_get(mode, &e, n);
    // Mode 1 reports success as 0, so the entry number is n itself; mode 2 reports the number it
    // found, for example 7 when asked from 5 with 5 and 6 unused.
    found = mode == 1 ? (r == 0 ? n : -1) : r;
    usertable_detach();
  }
  if (found < 0) {
    ptr_init_dispatch(slot);
    return 2;
  }
  put_text(slot, e.name, sizeof e.name);
  put_text(slot, e.tty, sizeof e.tty);
  put_number(slot, 2, e.oper);
  put_number(slot, 1, e.kind);
  nreg_set(0, e.pid);
  nreg_set(1, e.device);
  nreg_set(2, found);
  ptr_init_dispatch(slot);
  return 0;
}

int send_user_message(int user, int page_number, std::uint8_t* destination) {
  int pid = -1;
  if (usertable_attach() == 0) {
    pid = usertable_pid(user);
    usertable_detach();
  }
  // Another user's session is out of reach: it counts as not running.
  if (pid <= 0 || (::getuid() != 0 && process_real_uid(pid) != static_cast<long>(::getuid()))) return 1;
  // SIGUSR1 stays blocked from before the destination is registered until the wait is over; one
  // that arrives in between is held pending instead of running its handler. Both ways out restore
  // the saved mask.
  sigset_t usr1, saved;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_BLOCK, &usr1, &saved);
  ev_expect_page(destination, pid);
  vurn::process_message m;
  m.kind = static_cast<std::int32_t>(vurn::MessageKind::kAskUserPage);
  m.set_word(0, page_number);
  // On the private channel of pid's user; a process that runs no
  // interpreter (a pid planted in the table) gets nothing.
  if (msg_send_private_retry(pid, m) != 0) {
    // Nothing was asked, so the destination is withdrawn before returning.
    ev_expect_page(nullptr, 0);
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    return 1;
  }
  const int r = ev_wait_reply(pid);
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  return r == 0 ? 0 : 2;
}

void sys_userinfo() {
  user_page& u = page();
  const auto low = [](int k) { return static_cast<int>(nreg_get(k)); };
  switch (nreg_get(0)) {
    case 0:
      u.status = user_abort(low(1)) == 0 ? 0 : 1;
      return;
    case 8:
      u.status = user_abort(u.status) == 0 ? 0 : 1;
      return;
    case 3:
    case 49: {
      const int user = u.status == 255 ? low(2) : u.status;
      const int page_number = nreg_get(0) == 49 ? 0 : low(5);
      std::uint8_t* destination = param_address(low(1));
      buf_bounds_check(destination, kPageBytes);  // the answer is a whole page
      const int r = send_user_message(user, page_number, destination);
      // Results 1 and 2 become STATUS 2 and 3; STATUS 1 is left to failed aborts and unknown
      // functions.
      page().status = static_cast<std::uint8_t>(r == 0 ? 0 : r + 1);
      return;
    }
    case 74:
      u.status = static_cast<std::uint8_t>(usertable_copy_entry(low(1), u.flag[0], 2));
      return;
    case 75:
      u.status = static_cast<std::uint8_t>(usertable_copy_entry(low(1), u.flag[0], 1));
      return;
    default:
      u.status = 1;
      return;
  }
}

}  // namespace interp::statements
