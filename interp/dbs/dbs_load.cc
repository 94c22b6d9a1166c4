// Loading and freeing access records, the status table and the switch of
// the DBS trace.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "interp/core/dbs_port.h"
#include "interp/core/machine.h"
#include "interp/core/syserr.h"
#include "interp/core/transfer.h"
#include "interp/dbs/dbs.h"
#include "interp/dbs/dbs_descriptor.h"
#include "interp/dbs/dbs_format.h"
#include "interp/statements/messages.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace interp::dbs {

namespace {

constexpr int kDefaultAccessRecordFile = 13;
int g_acr_file = kDefaultAccessRecordFile;
// Null until dbs_open_acr has given a function; today_text answers null while it is.
std::uint8_t* (*g_today)() = nullptr;

// Reads every record under `key` from the access-record file until the
// assembly is complete: 0, or 20 when the reads end first, or a status of
// the assembly.
int read_definitions(const char* key, AcrAssembly* assembly) {
  AccessRecordReader reader(key);
  std::uint8_t buffer[kRecordBytes];
  while (!assembly->complete()) {
    const int length = reader.next(buffer);
    // The reader gives a negative length when a read fails, a record number comes round again or
    // kMaxReads is reached; an assembly still incomplete then cannot be finished.
    if (length < 0) return st::kNoAccessRecord;
    if (const int status = assembly->add({buffer, static_cast<std::size_t>(length)}); status != st::kOk)
      return status;
  }
  return st::kOk;
}

// Lists the defined slots four to a line on stderr; the counter runs over the slots shown, so gaps
// do not break the rows.
void dump(const Descriptor& d) {
  std::fprintf(stderr, "\n\nACR Name: %s\n", d.name);
  int shown = 0;
  for (std::uint32_t slot = 0; slot < d.slot_count; ++slot) {
    const std::uint8_t* def = d.definitions[slot];
    if (def == nullptr) continue;
    std::fprintf(stderr, "%4d %10s  ", field_of(static_cast<int>(slot)), element_name(element_of(def[1])).data());
    if (++shown % 4 == 0) std::fputc('\n', stderr);
  }
  std::fputs("\n\n", stderr);
}

}  // namespace

int AccessRecordReader::next(std::uint8_t* buffer) {
  // Zeroed for the first read only; later calls leave c_rec as they find it, so it must not be
  // changed between two calls of next.
  if (reads_ == 0) c_rec = 0;
  if (reads_ == kMaxReads) return -1;
  // The key is laid down afresh for every read, because c_key is shared with the other file
  // routines; bytes after a shorter key are 0.
  std::memset(c_key, 0, sizeof c_key);
  std::strncpy(c_key, key_, kKeyBytes - 1);
  if (c_rdkey(reinterpret_cast<char*>(buffer), g_acr_file, 0) == 0) return -1;
  // Record numbers 5, 9, 5 give two lengths and then -1. This keeps read_definitions from looping
  // over the same records.
  if (std::find(seen_, seen_ + reads_, c_rec) != seen_ + reads_) return -1;
  seen_[reads_++] = c_rec;
  // Keeps the length within the caller's buffer of kRecordBytes.
  return std::clamp(c_strl, 0, kRecordBytes);
}

int load_access_record(int n, const char* key, bool indirect_only) {
  // Only the exact text TRUE counts, and the flag is set here but not cleared, so tracing stays on
  // for later loads.
  if (const char* debug = std::getenv("DBS_DEBUG"); debug != nullptr && std::strcmp(debug, "TRUE") == 0)
    statements::g_trace_flags = static_cast<std::uint8_t>(statements::g_trace_flags | statements::kTraceDbs);
  if (n < 1 || n >= kFiles) return st::kBadFile;
  // Done before the reads, so a load that fails leaves file n without its former descriptor.
  release(n);
  AcrAssembly assembly;
  if (const int status = read_definitions(key, &assembly); status != st::kOk) return status;
  std::unique_ptr<Descriptor> d;
  if (const int status = assembly.build(key, &d); status != st::kOk) return status;
  d->indirect_only = indirect_only ? 1 : 0;
  // Must come before the install, which takes the descriptor away from d.
  if (tracing()) dump(*d);
  install(n, std::move(d));
  // The descriptors go with every program reset: one hook of the data step
  // (added once however often it is asked; the step has room for it).
  (void)core::program_reset_hook(core::ResetStep::kData, &dbs_close_all);
  return st::kOk;
}

int access_record_file() { return g_acr_file; }

const std::uint8_t* today_text() { return g_today != nullptr ? g_today() : nullptr; }

bool tracing() { return (statements::g_trace_flags & statements::kTraceDbs) != 0; }
using namespace core;

int dbs_open_acr(int n, int acr_file, const std::uint8_t* name, std::uint8_t* (*today)()) {
  // Set before the load, since AccessRecordReader::next reads from this file; both settings stay
  // even when the load fails.
  dbs::g_acr_file = acr_file;
  dbs::g_today = today;
  char key[dbs::kKeyBytes];
  hibit_to_str(name, key, sizeof key);
  return dbs::load_access_record(n, key, false);
}

void dbs_close_file(int n) { dbs::release(n); }

void dbs_close_all() {
  for (int n = 1; n < dbs::kFiles; ++n) dbs::release(n);
}

bool dbs_is_managed(int n) {
  const dbs::Descriptor* d = dbs::descriptor(n);
  // A file loaded with indirect_only has a descriptor but does not count as managed.
  return d != nullptr && d->indirect_only == 0;
}

int dbs_status(int status, int print) {
  // A status outside the table, 0 among them, comes back unchanged and prints nothing.
  if (status < 1 || status >= static_cast<int>(dbs::kStatusTable.size())) return status;
  const dbs::StatusRow& row = dbs::kStatusTable[static_cast<std::size_t>(status)];
  if (print != 0) std::fprintf(stderr, "\nDBS ERROR: %s\n", row.message.data());
  return row.code;
}

// sys_line_routine calls its table entry straight after this check, so it relies on il_error not
// returning.
void dbs_bad_function() { il_error(err::kInvalidDbsFunction); }

}  // namespace interp::dbs
