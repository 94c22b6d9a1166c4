// What the core and the parts above it need of DBS (interp/dbs): the access
// record a file is opened with (opcode D4), the record statements of the
// files that have one, the field access opcode (D7) and the status table.
// A file is managed by DBS while it has a descriptor loaded directly; its
// READ KEY, READ REC, WRITE KEY, WRITE REC and DELETE then unpack and pack
// field values instead of moving the R and W buffers. DBS lies above the
// core, so the core calls it through this table, which the program fills
// at start-up (interp/main/wiring.cc); the functions below call through it.
#pragma once

#include <cstdint>

namespace interp::core {

struct DbsPort {
  int (*open_acr)(int n, int acr_file, const std::uint8_t* name, std::uint8_t* (*today)());
  void (*close_file)(int n);
  bool (*is_managed)(int n);
  int (*read)(int op, int n, std::uint32_t flags);
  int (*write)(int op, int n, std::uint32_t flags);
  int (*delete_record)(int n, std::uint32_t flags);
  int (*call)(std::int64_t file, std::int64_t field, std::int64_t function, std::uint8_t* alpha,
              std::int64_t* number, int* kind);
  int (*status)(int status, int print);
};
// Fills the table; every member must be set.
void install_dbs_port(const DbsPort& port);

// Loads the access record `name` (a high-bit string) from the keyed file
// open as acr_file and makes file n (1..31) managed: 0, or a DBS status
// (5, 12, 20, 21, 23 and the others of the table). A failure leaves n
// unmanaged. today gives the address of the DATE register.
int dbs_open_acr(int n, int acr_file, const std::uint8_t* name, std::uint8_t* (*today)());
// Frees the descriptor of file n (nothing for a number without one).
void dbs_close_file(int n);
// True when file n has a descriptor loaded directly, not only as the target
// of another file's indirect elements.
bool dbs_is_managed(int n);

// The record statements of a managed file, flags being access_mode: op 0
// READ KEY (through the read-ahead cache), 2 READ REC; 3 WRITE KEY, 5 WRITE
// REC, 6 WRITE BACK; DELETE. The library's result, 1 or 0 with c_status
// left for vurn_report; another op raises run-time error 20.
int dbs_read(int op, int n, std::uint32_t flags);
int dbs_write(int op, int n, std::uint32_t flags);
int dbs_delete(int n, std::uint32_t flags);

// Field access: function 0-9 on field 0-255 of file 1..31, alpha a
// high-bit string read or written, number the numeric cell. A DBS status
// (0 success); *kind := 1 (alpha) or 2 (numeric) for function 0.
int dbs_call(std::int64_t file, std::int64_t field, std::int64_t function, std::uint8_t* alpha,
             std::int64_t* number, int* kind);

// The code STATUS receives for a DBS status (1..23; any other is returned
// as it is); with print, "\nDBS ERROR: <message>\n" on standard error.
int dbs_status(int status, int print);

}  // namespace interp::core
