// Children of the interpreter, reaped in the main flow.
//
// The SIGCHLD handler only sets g_child_ended (and the attention word).
// reap_children, called at the IL loop's attention point, in key waits, in
// DELAY and after a wait for a child, takes every ended child with
// waitpid(-1, ..., WNOHANG) and offers its pid and wait status to the
// owners in one fixed order: hook servers, communication lines, CALLUNIX
// background commands. The first owner that claims a pid takes it; a child
// that no owner claims is reaped and dropped. Nothing else waits for any
// child: a foreground child (a CALLUNIX command, a helper program) is waited
// for by its own pid.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <span>

namespace interp::core {

// Set by the SIGCHLD handler: a child has ended and waits to be reaped.
extern volatile std::sig_atomic_t g_child_ended;

// An owner of children: takes pid (true) with its wait status, or leaves it
// to the owners after it.
struct ChildOwner {
  const char* name;
  bool (*claim)(pid_t pid, int status);
};

// The owners in the order they are offered an ended child.
std::span<const ChildOwner> child_owners();

// Reaps every ended child, offering each to child_owners() in order.
void reap_children();
// The same with the owners given (the fixed table is what the program uses).
void reap_children_to(std::span<const ChildOwner> owners);

// The CALLUNIX background commands' owner: the user number taken for a
// background command is held until the child ends (or the process shuts
// down), then given back.
void hold_child_user_number(pid_t pid, int user);
// Gives back every user number still held for a background command.
void release_child_user_numbers();

}  // namespace interp::core
