// The record statements of DBS-managed files: a read unpacks the record
// into the field values, a write or delete packs them (fields 254 and 255
// giving the library its record number and key).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "interp/core/dbs_port.h"
#include "interp/core/file_statements.h"
#include "interp/core/read_cache.h"
#include "interp/dbs/dbs.h"
#include "interp/dbs/dbs_descriptor.h"
#include "interp/dbs/dbs_format.h"
#include "interp/dbs/dbs_record.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace interp::dbs {

namespace {

// Names of the operations in the traces, by operation number.
constexpr const char* kOperationNames[8] = {"READ KEY",  "READ",       "READ REC", "WRITE KEY",
                                            "WRITE",     "WRITE REC",  "WRITE BACK", "DELETE"};
constexpr int kOpReadKey = 0, kOpReadRec = 2, kOpWriteKey = 3, kOpWriteRec = 5, kOpWriteBack = 6, kOpDelete = 7;

void trace_key_line() { std::fprintf(stderr, " KEY='%s' REC=%d\n", c_key, c_rec); }

void trace_before(int op, int n) {
  if (!tracing()) return;
  std::fprintf(stderr, "\n%s: FILE=%d", kOperationNames[op], n);
  trace_key_line();
}

void trace_after(int ok) {
  if (!tracing()) return;
  std::fputs(ok != 0 ? "\nI/O OK" : "\nI/O FAILED", stderr);
  std::fprintf(stderr, " STATUS=%d", c_status);
  trace_key_line();
}

// c_key := field 255, c_rec := field 254.
void fields_to_library(Descriptor& d) {
  std::memset(c_key, 0, sizeof c_key);
  key_value_to_text(d.value_table[1].value, c_key);
  c_rec = static_cast<std::int32_t>(load_value(d.value_table[0].value, number_width(d.definitions[0])));
}

int read_length_of_library() { return std::clamp(c_strl, 0, kRecordBytes); }

}  // namespace

int dbs_reread(int n, std::uint32_t flags) {
  Descriptor* d = descriptor(n);
  if (d == nullptr) {
    c_status = core::dbs_status(st::kNotManaged, 0);
    return 0;
  }
  c_rec = static_cast<std::int32_t>(load_value(d->value_table[0].value, number_width(d->definitions[0])));
  std::uint8_t work[kRecordBytes];
  trace_before(kOpReadRec, n);
  const int ok = c_rdrec(reinterpret_cast<char*>(work), n, static_cast<int>(flags));
  trace_after(ok);
  return ok;
}
using namespace core;

int dbs_read(int op, int n, std::uint32_t flags) {
  using namespace dbs;
  if (op != kOpReadKey && op != kOpReadRec) dbs_bad_function();
  Descriptor* d = descriptor(n);
  if (d == nullptr) {
    c_status = dbs_status(st::kNotManaged, 0);
    return 0;
  }
  fields_to_library(*d);
  // The values of an empty record first, so that a failed read or a short
  // record leaves no field of the record before.
  std::memset(d->record.get(), 0, kRecordBytes);
  d->read_length = d->empty_length;
  (void)unpack_record(*d, nullptr, true);  // loading refused every type unpack cannot take
  trace_before(op, n);
  const int ok = op == kOpReadKey
                     ? cached_read_key(d->record.get(), n, flags)
                     : c_rdrec(reinterpret_cast<char*>(d->record.get()), n, static_cast<int>(flags));
  if (ok != 0) {
    d->read_length = d->record_length = static_cast<std::uint32_t>(read_length_of_library());
    (void)unpack_record(*d, nullptr, true);
  }
  trace_after(ok);
  return ok;
}

int dbs_write(int op, int n, std::uint32_t flags) {
  using namespace dbs;
  if (op != kOpWriteKey && op != kOpWriteRec && op != kOpWriteBack) dbs_bad_function();
  Descriptor* d = descriptor(n);
  if (d == nullptr) {
    c_status = dbs_status(st::kNotManaged, 0);
    return 0;
  }
  std::int64_t length = 0;
  const int packed = pack_record(*d, nullptr, true, &length);
  trace_before(op, n);
  int ok = 0;
  if (packed != st::kOk) {
    // A field the last read cut, or values beyond 256 bytes: writing would
    // store a record that lost data, so nothing is written and STATUS
    // shows why.
    c_status = dbs_status(packed, 0);
  } else {
    char* record = reinterpret_cast<char*>(d->record.get());
    const int bytes = static_cast<int>(length);
    if (op == kOpWriteKey)
      ok = c_wrkey(record, n, bytes, static_cast<int>(flags));
    else if (op == kOpWriteRec)
      ok = c_wrrec(record, n, bytes, static_cast<int>(flags));
    else
      ok = c_wrback(record);
  }
  put_value(d->value_table[0].value, number_width(d->definitions[0]), c_rec);
  trace_after(ok);
  return ok;
}

int dbs_delete(int n, std::uint32_t flags) {
  using namespace dbs;
  Descriptor* d = descriptor(n);
  if (d == nullptr) {
    c_status = dbs_status(st::kNotManaged, 0);
    return 0;
  }
  // Only the record number and key matter here, and those are packed
  // whatever the other fields hold.
  std::int64_t length = 0;
  (void)pack_record(*d, nullptr, true, &length);
  trace_before(kOpDelete, n);
  const int ok = c_delete(n, static_cast<int>(flags));
  trace_after(ok);
  return ok;
}

}  // namespace interp::dbs
