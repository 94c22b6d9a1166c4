// What start-up and shutdown need of the user-number client: a user number
// from the server, its release, the shared user table (whose first ten 16-bit
// words are the G registers) and the login name, through the user-number
// client of the data part (usernum_client_adapter.cc).
#pragma once

#include <cstddef>
#include <cstdint>

namespace interp::core {

// Kind 1 interactive start-up. 0 with out[0] the user number and out[1] the
// oper number; -2 when the server cannot be reached; else the server's
// non-positive result. With a -u pid setting the number of that process is
// taken over instead.
int usernum_get_user_number(int kind, int out[2]);
// Gives the user number back; the reply result, -2 without server.
int usernum_release_user(int user);
// Printer reservations: reserves printer `device` for `user` (device 0
// gives back what user holds): 1 done, 0 held by another user, -2 without
// server. Hands the reservation of user `from` to user `to`: 1 done, 0
// refused, -2.
int usernum_assign_device(int device, int user);
int usernum_move_device(int from, int to);
// Attaches the shared user table: 0, or -2 when it cannot be found.
int usernum_usertable_attach();
void usernum_usertable_detach();
// Start of the attached user table (the G registers), nullptr when detached.
std::uint8_t* usernum_usertable_base();
// The pid of user number `user` when that process exists; -3 when the entry
// is free or its process gone, -4 outside the table, -2 without the table.
int usernum_user_pid(int user);
// Login name of the real user id ("" when there is none).
void usernum_login_name(char* out, std::size_t size);

}  // namespace interp::core
