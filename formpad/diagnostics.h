// The two modes that show what formpad makes of the terminal: the key test
// (-d) and the terminal dump (-D). Both end the program with status 0.
#pragma once

namespace formpad {

[[noreturn]] void key_test();
[[noreturn]] void terminal_dump();

}  // namespace formpad
