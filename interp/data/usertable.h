// Read access to the shared user table that the user-number server keeps:
// which process holds a user number, with its login, terminal and device.
// Attachments are counted; the last detach lets the segment go.
#pragma once

#include <cstdint>

#include "vurn/format/usernum_format.h"

// Attaches the table (once; later calls count). 0, or -2 when the segment
// cannot be found or attached.
int usertable_attach();

// Undoes one attach; the last one detaches.
void usertable_detach();

// Mode 1: copies entry n; 0, -3 entry not in use, -4 n outside 0..max-1.
// Mode 2: copies the first entry in use at or after n and returns its index;
// -4 when there is none or n is out of range. Other modes: -1. -2 when the
// table is not attached.
int usertable_get(int mode, vurn::user_entry* out, int n);

// The pid of user n when that process exists; -3 when it does not; or the
// error of usertable_get.
int usertable_pid(int n);

// Start of the attached table (the G registers are its first ten 16-bit
// words); null when not attached.
std::uint8_t* usertable_base();

// Maximum user count of the attached table, as read at the last attach.
int usertable_max_users();
