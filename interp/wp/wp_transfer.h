// The line-transfer functions -31..-17 and -12..-1 of the word-processing
// machine (F0): hex digits, the CRC, the receive ring at Z, escaped sends,
// raw reads under time-outs, the raw transfer mode and its flag, and a
// number formatted as SPOOL formats it. Every area they read or write
// (N-counted bytes at R, X or Z, the 512-byte ring, the terminator list) is
// checked first: error 6 and nothing changed when it passes the partition.
#pragma once

#include "interp/wp/wp_block.h"

namespace interp::wp {

void wp_hex_out(Block& b);        // -31
void wp_crc_byte(Block& b);       // -30
void wp_crc_r(Block& b);          // -29
void wp_crc_table(Block& b);      // -28
void wp_flush(Block& b);          // -27
void wp_hex_number(Block& b);     // -26
void wp_ring_put(Block& b);       // -25
void wp_unescape(Block& b);       // -24
void wp_read_until(Block& b);     // -23
void wp_crc_byte_hi(Block& b);    // -22
void wp_crc_x(Block& b);          // -21
void wp_hex_byte(Block& b);       // -20
void wp_escape(Block& b);         // -19
void wp_ring_copy(Block& b);      // -18
void wp_ring_get(Block& b);       // -17
void wp_transfer_switch(Block& b);  // -12
void wp_format_number(Block& b);  // -11
void wp_read_length(Block& b);    // -10
void wp_read_header(Block& b);    //  -9
void wp_send_byte(Block& b);      //  -8
void wp_read_block(Block& b);     //  -7
void wp_read_255(Block& b);       //  -6
void wp_send_x(Block& b);         //  -5
void wp_raw_off(Block& b);        //  -4
void wp_raw_on(Block& b);         //  -3
void wp_get_key(Block& b);        //  -2
void wp_get_byte(Block& b);       //  -1

}  // namespace interp::wp
