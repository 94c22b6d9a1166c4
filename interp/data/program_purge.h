// The purge of a program from every interpreter's segment cache: a message
// of kind 12 to each process the user table names. The interpreter sends it
// after a program changed (system routine -28), and so does the object
// keeper (libstow) after it stored one.
#pragma once

namespace interp::data {

// A kind-12 message for (volume, library, program) to every entry of kind 1
// or 2, the sending process included; 0, or -2 without the user table.
int purge_broadcast(int volume, int library, int program);

}  // namespace interp::data
