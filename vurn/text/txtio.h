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

}  // namespace vurn
