// The stand-alone listing mode: the interpreter started as `dmokal` lists a
// program of a library on standard output instead of running it.
#pragma once

namespace interp::monitor {

// Exit status: 0 listed, 1 usage or set-up failure, 2 a segment could not
// be loaded, 3 the listing met an unknown opcode, 4 cut short by a 0 byte
// with code after it. The caller checks standard output afterwards.
int listing_main(int argc, char** argv);

}  // namespace interp::monitor
