// The preferred user numbers of a terminal line or a login name, from the
// users file "<root>/config/kwe_users", and the login name of the real user.
//
// A line: a tty or login name, then up to six comma-separated preferred
// numbers, then optionally ':' and the oper number. '#' lines are comments.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "vurn/format/usernum_format.h"

// The login name of the real user id from the password database; "" when
// there is none.
std::string get_login_name();

// The real terminal line: $KWE_REALTTY when set and not empty; else the first
// line printed by "lineseat"; else the name of standard input's terminal;
// else "<pipe>".
std::string real_tty_name();

// Fills count, preferred numbers and oper of `numbers` for `login` and the
// real terminal line, whose name goes to *tty. A tty line wins over a login
// line, but a login line's oper replaces the tty line's. With no line the
// result is count 1, preferred[0] -1, oper 0. When the users file cannot be
// read the numbers keep what they held.
void GetAssignedUserNum(const char* login, vurn::AssignData& numbers, std::string* tty);

// fgets, repeated while a signal interrupts it; each interruption is noted
// in the trace file when one is open.
char* M_fgets(char* buf, int size, std::FILE* stream);
