// System routine -138: the user table and messages to other users' programs.
#pragma once

#include <cstdint>

namespace interp::statements {

// GOSUB -138, function number in N0:
//   0  abort the program of user N1 (255: every user)       STATUS 0 / 1
//   8  the same for user STATUS
//   3  page N5 of another user's user area to parameter field N1,
//  49  page 0 of it; the user is STATUS, or N2 when STATUS is 255
//      STATUS 0, 2 no live process (or another user's), 3 no answer in time
//  74  the next user-table entry in use from N1 through pointer slot F0
//  75  entry N1 exactly                                       STATUS 0 / 2
//  other: STATUS 1
void sys_userinfo();

// Writes user-table entry n (mode 1) or the next entry in use at or after n
// (mode 2) through pointer slot `slot`: login and terminal as high-bit
// strings, the oper number (2 bytes) and the entry kind (1 byte); N0 := pid,
// N1 := device, N2 := the entry's user number. 0, or 2 when there is no such
// entry. The slot is back at its page start afterwards.
int usertable_copy_entry(int n, int slot, int mode);

// Asks user's process for one 256-byte page (-1: its GOSUB stack) to
// destination: 0 answered, 1 no live process of the same user (or root), 2
// no answer within the reply time-out.
int send_user_message(int user, int page, std::uint8_t* destination);

}  // namespace interp::statements
