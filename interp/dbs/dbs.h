// What the parts of DBS share beyond interp/core/dbs_port.h: loading an
// access record (directly or as the target of an indirect element), the
// process state a load leaves (the access-record file, the today callback),
// the trace switch, and the record re-read of system subroutine -237.
// Other parts of the interpreter (sort, the IL monitor) read descriptors
// through dbs_descriptor.h and change fields through dbs_port.h.
#pragma once

#include <cstdint>

namespace interp::dbs {

// Loads access record `key` (NUL-terminated, at most 21 characters) for
// file n, marking the descriptor indirect-only when asked; 0 or a status.
// The access-record file and the today callback are those of the last
// dbs_open_acr.
int load_access_record(int n, const char* key, bool indirect_only);
// The access-record file of the last load (13 until then).
int access_record_file();
// The DATE register's text (a high-bit string of at most `room` bytes
// there), through the callback given at the last load; null before one.
const std::uint8_t* today_text();

// The records stored under one access record's key in the access-record
// file, read one after another by the library's READ KEY (flags 0). The
// walk ends when a read fails (c_status says why), when it comes round to
// a record it gave before, or after more reads than any access record
// needs.
class AccessRecordReader {
 public:
  explicit AccessRecordReader(const char* key) : key_(key) {}
  // The next record into buffer (256 bytes): its length (0..256), or -1 at
  // the walk's end.
  int next(std::uint8_t* buffer);

 private:
  static constexpr int kMaxReads = 512;
  const char* key_;
  std::int32_t seen_[kMaxReads] = {};
  int reads_ = 0;
};

// True when the DBS trace is on (the trace flags' DBS bit).
bool tracing();

// Reads the record whose number field 254 of file n holds into a work area
// with READ REC and flags (access_mode bits); the library's result, c_rec
// and c_status as it leaves them. 0 with c_status 63 when n has no
// descriptor.
int dbs_reread(int n, std::uint32_t flags);


// ---- what the core calls through its DBS port (interp/core/dbs_port.h) ----

int dbs_open_acr(int n, int acr_file, const std::uint8_t* name, std::uint8_t* (*today)());
void dbs_close_file(int n);
bool dbs_is_managed(int n);
int dbs_read(int op, int n, std::uint32_t flags);
int dbs_write(int op, int n, std::uint32_t flags);
int dbs_delete(int n, std::uint32_t flags);
int dbs_call(std::int64_t file, std::int64_t field, std::int64_t function, std::uint8_t* alpha,
             std::int64_t* number, int* kind);
int dbs_status(int status, int print);

// Frees the descriptors of files 1..31 (program reset).
void dbs_close_all();
// Store Number: value into field `field` of file n; 0 or a DBS status
// (run-time error 5 when it does not fit the field).
int dbs_store_number(int n, int field, std::int64_t value);
// Run-time error 20 "Invalid DBS function", mode 0.
[[noreturn]] void dbs_bad_function();

// ---- system routine -237: line compression and windows ----

// By STATUS: rotate C1 left, expand a line, compress a line, display a
// window, re-read the current record, rotate C1 right (5: none, error 20).
void sys_line_routine();

}  // namespace interp::dbs
