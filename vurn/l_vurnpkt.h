// The command packet: one per call, built zeroed by the command stub,
// filled with the request, handed to the engine function of the command,
// and read back for the result. Never shared, never kept after the call.
#pragma once

#include <cstdint>

#include "vurn/l_cmdnum.h"

// Status values of pk_status (and, converted, of c_status).
enum PacketStatus : std::int8_t {
  kPkOk = 0,        // success
  kPkHostError = -1,   // pk_code = errno
  kPkVurnError = -2,   // pk_code = VURN error code, pk_code2 = errno behind it
  kPkNoRecord = -3,    // no record at the position asked for (reaches the caller as 0)
  kPkMinus4 = -4,      // reaches the caller as 255
};

struct vurn_packet {
  // Request part.
  std::uint32_t pk_cmd;       // command number (Cmd)
  std::int32_t pk_opt;        // first argument: option, NOWAIT, pid, device/volume/TFA number
  std::int32_t pk_arg;        // second argument: LOCK, volume, track, library number, length
  std::int32_t pk_chan;       // channel number [chan_no]
  std::int32_t pk_arg4;       // fourth argument
  const char* pk_name;        // element, volume, TFA, library or text file name, or a key
  std::int32_t pk_recno;      // record number; byte count, time or relterm phase [rec_no]
  char* pk_buffer;            // caller's data buffer; object file name of keepobj
  std::uint8_t pk_mode;       // block mode of text channels; element type of createl [eltype]
  std::uint8_t pk_ctrlinfo[3];  // the three control bytes of a new element
  std::uint16_t pk_extent;    // number of tracks of a new or resized element
  std::uint16_t pk_count;     // sectors of a kept object [sect_count]
  std::uint16_t pk_sector;    // sector within a track; object start [sect_no, objstrt]
  std::uint16_t pk_length;    // record/text length, sectors to transfer [length, numsecs, maxback]
  const std::uint8_t* pk_termslist;  // terminator bytes of text reads, ended by 255
  std::uint8_t pk_pvol;       // program volume [vol_no]
  std::int16_t pk_prog;       // program number [prog_no]
  std::uint8_t pk_lib;        // library number 0-63 [lib_no]
  std::uint8_t pk_seg;        // segment number [sec_no]

  // Result part.
  std::int8_t pk_status;      // PacketStatus, or a positive per-command condition
  std::uint8_t pk_keylen;     // length of the key or name in pk_rname
  std::int16_t pk_code;       // errno, VURN code, or the first result value
  std::int16_t pk_code2;      // errno behind a VURN code, or the second result value
  char pk_rname[21];          // returned name or key, NUL-terminated
  std::uint8_t pk_rftype;     // file parameters returned by the open commands
  std::uint8_t pk_rnumsecs;
  std::uint8_t pk_ridxln;
  std::uint8_t pk_rkeyln;
  std::int16_t pk_rnumtrks;
  std::int16_t pk_rnumrecs;
  std::uint32_t pk_rrecno;    // returned record number, byte position, count or time
};

inline Cmd packet_cmd(const vurn_packet& pk) { return static_cast<Cmd>(pk.pk_cmd); }
