// System routine -240: programmable function keys loaded from the key
// records of the system control file (vurn/format/pfk_codec.h) into the
// terminal. A native t630 receives them as download frames
// (vurn/format/pfk_frame.h) answered by ACK or NAK; with the terminal
// adapter the definitions go into its key store, from which key reading
// expands them (labels are not shown there).
#pragma once

namespace interp::statements {

// -240. In: KEY the key-set name (at most 20 characters), N0 non-zero to
// clear the keys of the first record's group before loading. The system
// control file must be open on file 30 (the menu programs open it there).
// Out: STATUS 0 loaded; 1 empty name; 2 no definition or label record; 5
// the terminal model refuses key loading or a native terminal did not
// answer; 7 "/SCF" not open on file 30 or the current volume's entry not
// readable; any other code below 50 the error byte after a NAK; codes of
// 50 and above give STATUS 4 with the code in F0: '3' (51) a key above
// 40, '4' (52) the adapter's key store full, '<' (60) an answer that was
// neither ACK nor NAK, or a NAK whose error byte is 0.
void sys_keyplant();

}  // namespace interp::statements
