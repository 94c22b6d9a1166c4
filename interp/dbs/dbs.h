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

}  // namespace interp::dbs
