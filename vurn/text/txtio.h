// Text channel transfers: records up to a terminator, fixed-length reads,
// 1024-byte blocks, moving back over a record, zero filling and copying
// whole text files. Documents and regular host files are positioned
// explicitly before every transfer; pipes flow, and a pipe open for reading
// keeps a read-ahead so that no byte is lost between records.
//
// ENCODING. A plain document holds the bytes as the program wrote them, each
// record followed by its terminator (none for 0xFF). A converted document is
// host text: bit 7 cleared, RS and ETX written as newline, a record with a
// terminator ended by a newline; reading sets bit 7 and turns a newline into
// RS, and terminators are compared in that read form.
//
// Their statuses are the text channels' (TextStatus in txtchan.h).
#pragma once

#include "vurn/l_vurnpkt.h"

namespace vurn {

void txtio_readchan(vurn_packet& pk);   // 32
void txtio_writchan(vurn_packet& pk);   // 33
void txtio_backchan(vurn_packet& pk);   // 34
void txtio_zerofill(vurn_packet& pk);   // 43
void txtio_txtflcopy(vurn_packet& pk);  // 44

// Runs of whole 1024-byte blocks for a mover that would otherwise take them
// a read or write a block: each has the effect of that many block reads or
// writes (position, bytes, pk_code 1024). Only on a block-mode channel on a
// document or a regular host file; a pipe, whose bytes cannot be read again,
// is VURN error 15. pk_length is the number of blocks.
//   peek: the blocks at the position into pk_buffer, the position left as
//         it is; pk_recno the whole blocks there (a short last one is not).
//   pass: the position on by that many blocks (after a peek).
//   write: the blocks of pk_buffer at the position (a failure as writchan's).
void txtio_peekblocks(vurn_packet& pk);
void txtio_passblocks(vurn_packet& pk);
void txtio_writblocks(vurn_packet& pk);

}  // namespace vurn
