// The private channel of a user: a System V message queue that belongs to
// that user alone (owner and creator that user, no access for group or
// others), one per user id. It carries the process messages that act on a
// process or carry its memory: terminate (kind 11), page request (13), page
// answer (14) and trace or monitor control (15). The shared queue of the
// user-number server names no sender that can be trusted: any member of the
// group can put a message there naming any pid. Only the channel's user and
// root can put a message on a private channel or take one off, so a message
// found on the receiver's channel comes from a process of its own user or of
// root, and an answer put there is read by nobody else.
//
// The key is fixed by the user id. A queue that another user made under that
// key is never used: that user's private messages are then not delivered,
// which is all that queue's maker can reach.
//
// A message on a channel has the layout of the shared queue's process
// messages (usernum_format.h): type = the destination pid, 272 bytes.
#pragma once

#include <sys/types.h>

#include "vurn/format/usernum_format.h"

namespace interp::data {

// The key of the channel of user uid: the base with the low 24 bits of uid.
inline constexpr key_t kUserChannelKeyBase = 0x4D000000;
key_t user_channel_key(uid_t uid);

// The channel of this process's real user, made (mode 0600) when missing;
// -1 (errno) when there is none that is that user's.
int user_channel_own();
// The channel of user uid when it exists and belongs to that user alone;
// -1 otherwise. Never made here: only the user's own processes make it.
int user_channel_of(uid_t uid);

// Puts message on channel qid for process pid, without waiting; sender pid
// and send time are filled in. 0, or -1 (errno; EAGAIN when full).
int user_channel_put(int qid, int pid, vurn::process_message& message);
// Takes the next message of type pid off channel qid, without waiting: 1
// with *out filled, 0 when none, -1 on an error (errno). A message of
// another size is dropped.
int user_channel_take(int qid, int pid, vurn::process_message* out);

// The real user id of process pid (from /proc), -1 when unknown.
long process_real_uid(int pid);

}  // namespace interp::data
