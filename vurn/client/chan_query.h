// Questions a program may ask about its own channels without a command:
// they read this process's channel table and change nothing.
#pragma once

namespace vurn {

// Whether this process protects the element file open on FCB channel `chan`
// (through that channel or another one sharing its descriptor); false for a
// closed channel or a number outside 0-31.
bool chan_protected_here(int chan) noexcept;

}  // namespace vurn
