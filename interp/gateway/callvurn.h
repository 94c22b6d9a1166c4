// The system-call gateway: file access library functions that have no
// statement of their own, reached from IL by system routine -96 with the
// function number in STATUS and the parameters in the flags, the numeric
// registers, KEY and the buffers.
#pragma once

namespace interp::gateway {

// Runs the function STATUS names (28..112): STATUS 0 on success, the
// library's condition otherwise, 253 for a number without a function or a
// parameter the gateway refuses (then nothing is called). Host and library
// errors are run-time errors 16, 17 or 18 naming the function's label and
// file.
void callvurn();

}  // namespace interp::gateway
