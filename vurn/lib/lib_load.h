// Loading programs from program libraries through the open-library slots
// (lib_open.h): one IL segment (ldilseg, 19), a machine program's sectors
// (loadmach, 22), and the validation of a program (valprog, 21). Loading
// takes no lock; a library that is not installed has its directory read
// again for every load, so a program stored by another process is seen at
// the next load.
//
// Packet: pk_pvol program volume, pk_lib library, pk_prog program (0-255,
// else VURN error 26), pk_seg the segment (ldilseg) or the sector count
// (loadmach), pk_buffer the caller's buffer (valprog: may be null).
//
// A load never reads sectors that are not the program's own: a program
// without a directory entry, an address inside the header, or a segment (or
// count) behind the program's size is VURN error 113.
#pragma once

#include "vurn/engine/result.h"
#include "vurn/l_vurnpkt.h"

namespace vurn {

// Statuses of the loading commands (pk_status) besides the common ones.
enum class LoadStatus : std::int8_t {
  kNotLoadable = 1,  // ldilseg: the program's state is not 0 (state in pk_code2)
  kNoProgram = 1,    // valprog: no directory entry for the program
  kNoLibrary = 2,    // valprog: no such library file
};
// 256 bytes of segment pk_seg into the buffer; pk_code2 the directory state.
// A state other than 0 is status 1 with the state in pk_code2.
void libmng_ldilseg(vurn_packet& pk);
// pk_seg * 256 bytes from the program's first sector; no state check.
void libmng_loadmach(vurn_packet& pk);
// pk_code the state, pk_code2 the size byte widened with its sign; segment 0
// into the buffer when the state is 0 and a buffer is given. No program:
// status 1; no library: status 2.
void libmng_valprog(vurn_packet& pk);

}  // namespace vurn
