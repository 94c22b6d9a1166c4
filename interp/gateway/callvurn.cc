/*
 * Runs the library function whose number is in STATUS: callvurn looks it up in a sorted table and
 * calls a handler that takes no arguments. The handlers read registers, flags, KEY and buffers
 * from the current page and pass them on as arguments or in the library's c_ globals, which have
 * to be set before the call and read after it. Results go back to the page, in most handlers only
 * on success, and the outcome goes to the common report. An unlisted number or a result area
 * outside the user area is refused before the library is called.
 */
#include "interp/gateway/callvurn.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "interp/core/file_statements.h"
#include "interp/core/file_table.h"
#include "interp/core/machine.h"
#include "interp/core/operand.h"
#include "interp/core/partition.h"
#include "interp/gateway/raw_io.h"
#include "interp/gateway/user_area.h"
#include "interp/gateway/volume_table.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/format/coding.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace interp::gateway {
namespace {

using core::page;

constexpr int kNoFile = -1;  // the report names no file
constexpr int kLibraryNameChars = 8;
constexpr int kKeyChars = 20;
constexpr int kNewNameBytes = 22;          // RENAME ELEMENT: at most 21 characters
constexpr std::size_t kControlBytes = 3;   // control information of a new element
constexpr int kElementExists = 1;          // c_status of an element create
constexpr int kReinitialize = 2;           // F1 of CREATE ELEMENT
constexpr int kBadBufferCode = 4;          // STATUS of FILE STATUS with a bad F0
constexpr int kBufferCodes = 19;           // FILE STATUS: the pointer slots 0..18
constexpr int kStatistics = 1;             // F1 of FILE STATUS (else the check)
constexpr int kTrackFunctions = 32;        // function 88 takes F0 modulo this

// ---- the machine state as the functions read it ----

// Low 32 bits of a numeric register, as the library takes its arguments.
int n_low(int k) { return static_cast<std::int32_t>(page().n[k]); }
// A 32-bit result, zero-extended.
void n_set(int k, std::int32_t value) { page().n[k] = static_cast<std::uint32_t>(value); }
int flag(int i) { return page().flag[i]; }

// N0 as a file number (error 31 outside -32..31).
int n0_file() { return core::file_number_check(n_low(0)); }

// KEY as a NUL-terminated name (at most 21 characters). A copy of its own:
// the library fills c_key with its results while it reads the name.
struct Name {
  char text[sizeof c_key] = {};
};
Name key_name() {
  core::key_to_library();
  Name name;
  std::memcpy(name.text, c_key, sizeof name.text);
  return name;
}

// The buffer table names the pointer slot that is current for b; the slot holds the offset into
// the user area.
std::size_t slot_offset(core::Buffer b) {
  return core::slot_get(core::kBufferInfo[static_cast<int>(b)].cur_slot);
}
// `bytes` at a buffer's current pointer, or nullptr when they leave the
// user area.
std::uint8_t* at_current(core::Buffer b, std::size_t bytes) { return user_area_at(slot_offset(b), bytes); }

std::byte* as_bytes(std::uint8_t* p) { return reinterpret_cast<std::byte*>(p); }

// Only sets STATUS; the handler has to return by itself afterwards.
void refuse() { page().status = kNotAFunction; }
// ok is the library's return value, where non-zero means success.
void report(int ok, const char* label, int file) { core::vurn_report(ok, label, file); }

// ---- the functions, by STATUS ----

void dup_channel() {
  const int from = flag(0), to = flag(1);
  const int ok = c_dupchan(from, to);
  // The interpreter's own file entry follows the channel only after the library has duplicated it.
  // Numbers of kOpenFiles or more still reach the library but have no entry to copy.
  if (ok != 0 && from < core::kOpenFiles && to < core::kOpenFiles) core::file_entry_copy(from, to);
  report(ok, "DUP CHANNEL", from);
}

void file_parameters() {
  const int n = n0_file();
  const int ok = cif_fileparms(flag(0), flag(2), n_low(1), n);
  // N1 takes the sector count before the outcome is looked at, so it changes on a failure too.
  n_set(1, c_numsecs);
  report(ok, "FILEPARMS", n);
}

void library_number() {
  core::key_to_library();
  // The volume comes from PVOL here, while the other library functions use VOL.
  c_vol = page().pvol;
  const int ok = c_getlibno();
  if (ok != 0) n_set(0, c_lib);
  report(ok, "GET LIBRARY NUMBER", kNoFile);
}

void library_compare() { report(c_libcomp(n_low(0), flag(0)), "LIBRARY COMPARE", n_low(0)); }

void next_library_number() {
  c_vol = page().vol;
  const int ok = c_nextlibno();
  if (ok != 0) n_set(0, c_lib);
  report(ok, "GET NEXT LIB NUMBER", kNoFile);
}

void library_resize() { report(c_libresize(flag(0), n_low(0)), "LIBRARY RESIZE", flag(0)); }

void library_name() {
  c_vol = page().vol;
  c_lib = flag(0);
  const int ok = c_getlibname();
  if (ok != 0) core::str_to_hibit(c_key, page().key, kLibraryNameChars);
  report(ok, "GET LIBRARY NAME", kNoFile);
}

void text_file_type() {
  const int ok = c_chtxttyp(n_low(0), flag(0), flag(1));
  // With F0 zero the type found is handed back in F1; with another F0 the flag stays as the
  // program set it.
  if (ok != 0 && flag(0) == 0) page().flag[1] = static_cast<std::uint8_t>(c_ftype);
  report(ok, "CHANGE TEXT FILE TYPE", n_low(0));
}

void zero_fill() {
  // Only the low byte counts: N0 257 means channel 1, and -1 means channel 255.
  const int chan = n_low(0) & 0xFF;
  report(c_zerofill(chan, n_low(1) & 0xFF, flag(0)), "ZERO FILL TEXT FILE", chan);
}

void text_file_copy() { report(c_txtflcopy(n_low(1), n_low(2)), "TEXT FILE COPY", n_low(1)); }

void create_delete_device() {
  if (n_low(0) == 0)
    report(c_mkdev(page().vol), "CREATE DEVICE", kNoFile);
  else
    report(c_deldev(page().vol), "c_deldev", kNoFile);
}

void volume_functions() {
  const int device = page().vol;
  switch (n_low(0)) {
    case 1: {
      const Name name = key_name();
      // The low 16 bits of REC are taken unsigned, 0 to 65535, unlike the signed size in
      // create_element.
      report(c_mkvol(device, static_cast<int>(page().rec & 0xFFFF), name.text), "CREATE VOLUME", kNoFile);
      break;
    }
    case 2:
      report(c_delvol(page().vol), "DELETE VOLUME", kNoFile);
      break;
    case 3: {
      const Name name = key_name();
      report(c_delvolbyname(device, name.text), "DELETE VOLUME BY NAME", kNoFile);
      break;
    }
    default:
      refuse();
  }
}

void create_element() {
  // N0 is checked first on every path, so a bad file number gives error 31 even when the element
  // is only created and N0 is not used.
  const int n = n0_file();
  const std::uint8_t* control = at_current(core::Buffer::kX, kControlBytes);
  if (control == nullptr) return refuse();
  c_vol = page().vol;
  // The size is signed: a REC of 0xFFFF gives -1.
  const int size = static_cast<std::int16_t>(page().rec & 0xFFFF);
  const Name name = key_name();
  const int type = flag(0);
  if (flag(1) == 0) return report(c_createl(name.text, type, size, control), "CREATE ELEMENT", kNoFile);
  const int ok = c_createl1(name.text, type, size, control);
  // Falls back to reinitializing through file N0 only when F1 is 2 and the failure was that the
  // element exists. c_status has to be read here, before another library call can change it.
  if (ok == 0 && flag(1) == kReinitialize && c_status == kElementExists)
    return report(c_createl_lib(n, type), "REINITIALIZE ELEMENT", n);
  report(ok, "INITIALIZE ELEMENT", kNoFile);
}

void delete_element() {
  c_vol = page().vol;
  const Name name = key_name();
  report(c_deletel(name.text, flag(0)), "DELETE ELEMENT", kNoFile);
}

void rename_element() {
  char name[kNewNameBytes];
  core::hibit_to_str(page().c2, name, kNewNameBytes);
  // The new name comes from C2, not KEY; the element is the one behind file N0.
  report(c_renamel(n_low(0), name), "RENAME ELEMENT", n_low(0));
}

// TIMESTAMP ELEMENT: the time stamp travels in the first four bytes of Z,
// low byte first.
void timestamp_element() {
  core::key_to_library();
  std::byte* z = as_bytes(page().buf_z);
  c_rec = static_cast<std::int32_t>(vurn::load_le32(z));
  c_tfa = page().tfa;
  c_vol = page().vol;
  const int option = flag(0);
  const int ok = c_timestamp(option, flag(1), n_low(0));
  // c_rec carries the stamp both ways. Option 0 writes it back to Z even after a failure, option 2
  // only after success, and other options leave Z alone.
  if (option == 0 || (option == 2 && ok != 0)) vurn::store_le32(z, static_cast<std::uint32_t>(c_rec));
  report(ok, "TIMESTAMP ELEMENT", option == 2 || option == 3 ? n_low(0) : kNoFile);
}

void open_work_file() {
  const int n = n0_file();
  c_vol = page().vol;
  const Name name = key_name();
  report(c_openwork(n, flag(0), name.text), "OPEN WORK FILE", n);
}

void sector_function() {
  // STATUS, which selected this function, now takes the sector function's own number from F0; this
  // has to come before the call, which has no arguments.
  page().status = page().flag[0];
  vurn_sector_io();
}

void track_function() {
  // An F0 of 35 gives function 3, and 32 gives 0.
  page().status = static_cast<std::uint8_t>(flag(0) % kTrackFunctions);
  vurn_track_io();
}

// Lock references travel as 16-bit numbers, low byte first.
void protect_element() {
  // The place for the result is checked before the lock is taken, so a refused call leaves no lock
  // whose reference the program never received.
  std::uint8_t* result = at_current(core::Buffer::kZ, 2);
  if (result == nullptr) return refuse();
  int lockref = 0;
  const int ok = c_protfile(n_low(0), &lockref);
  if (ok != 0) vurn::store_le16(as_bytes(result), static_cast<std::uint16_t>(lockref));
  report(ok, "PROTECT ELEMENT", n_low(0));
}

void protect_directory() {
  const int type = n_low(0);
  int lockref = 0;
  // A type other than 0 is protected by the address in TFA, type 0 by the volume in VOL.
  const int ok = c_protdir(type, type != 0 ? page().tfa : page().vol, &lockref);
  // This reference takes four bytes at the start of Z, while protect_element writes two at Z's
  // current position.
  if (ok != 0) vurn::store_le32(as_bytes(page().buf_z), static_cast<std::uint32_t>(lockref));
  report(ok, "PROTECT DIRECTORY", kNoFile);
}

void unprotect_element() {
  // Read from the start of Z, wherever its current pointer stands, and sign-extended: the bytes FF
  // FF give -1.
  const auto lockref = static_cast<std::int16_t>(vurn::load_le16(as_bytes(page().buf_z)));
  report(c_unprot(n_low(0), lockref), "UNPROTECT ELEMENT", kNoFile);
}

void volume_table() {
  core::Operand record;
  core::operand_place_of_byte(flag(0), &record);
  // One byte has to be there before the record's first byte is read; that byte then decides how
  // many bytes the store check covers.
  core::operand_need(record, 1);
  const std::size_t bytes = volume_table_record_bytes(record.addr[0]);
  if (bytes != 0) core::operand_store_check(record, bytes);
  vurn_volume_table({record.addr, record.room});
}

// GET ELEMENT NAME: the volume and the element type go to Z's current
// position as two 16-bit numbers, low byte first.
void element_name() {
  const int n = n0_file();
  std::uint8_t* result = at_current(core::Buffer::kZ, 4);
  if (result == nullptr) return refuse();
  const int ok = c_getname(n);
  if (ok != 0) {
    vurn::store_le16(as_bytes(result), static_cast<std::uint16_t>(c_vol));
    vurn::store_le16(as_bytes(result + 2), static_cast<std::uint16_t>(c_eltype));
    core::str_to_hibit(c_key, page().key, kKeyChars);
  }
  report(ok, "GET ELEMENT NAME", n);
}

void file_status() {
  int n = n_low(0);
  // Negative numbers count back from the end of the table, so -1 is file kOpenFiles - 1. Other
  // numbers go to the library as they are, without error 31.
  if (n >= -core::kOpenFiles && n < 0) n += core::kOpenFiles;
  const int code = flag(0);
  // Pointer slots come in pairs, the offset at an even index and the page number after it. F0 2
  // uses slot 3 for the page and clears slot 2.
  if (code % 2 != 0 || code >= kBufferCodes) {
    page().status = kBadBufferCode;
    return;
  }
  std::uint8_t* area = user_area_at(static_cast<std::size_t>(core::part()[code + 1]) * core::kPageBytes,
                                    core::kPageBytes);
  // Tested before the pointer is reset, so a refused call leaves the buffer where it was.
  if (area == nullptr) return refuse();
  core::part()[code] = 0;  // the pointer back to its page start
  const int option = flag(1);
  report(c_checkdb(reinterpret_cast<char*>(area), n, n_low(1), option),
         option == kStatistics ? "FILE STATUS" : "FILE INTEGRITY CHECK", n);
}

// ---- the table ----

struct GatewayFunction {
  std::uint8_t status;
  void (*run)();
};

// Rows have to stay in ascending order of STATUS, because callvurn searches them by halves.
constexpr GatewayFunction kGatewayFunctions[] = {
    {28, &dup_channel},         {30, &file_parameters},     {36, &library_number},
    {40, &library_compare},     {41, &next_library_number}, {42, &library_resize},
    {44, &library_name},        {64, &text_file_type},      {65, &zero_fill},
    {66, &text_file_copy},      {70, &create_delete_device}, {71, &volume_functions},
    {72, &create_element},      {73, &delete_element},      {74, &rename_element},
    {75, &timestamp_element},   {85, &open_work_file},      {87, &sector_function},
    {88, &track_function},      {95, &protect_element},     {96, &protect_directory},
    {97, &unprotect_element},   {110, &volume_table},       {111, &element_name},
    {112, &file_status},
};
// Equal numbers pass this check too; of two such rows only the first would ever run.
static_assert(std::ranges::is_sorted(kGatewayFunctions, {}, &GatewayFunction::status));

}  // namespace

void callvurn() {
  // Cleared so that a code left by an earlier call is not taken for the result of this one.
  c_status = 0;
  // Kept in a local, since handlers overwrite STATUS.
  const std::uint8_t function = page().status;
  const auto* row = std::ranges::lower_bound(kGatewayFunctions, function, {}, &GatewayFunction::status);
  // The search gives the first row not below the number: 29 lands on row 30, so the match has to
  // be tested. Above 112 it gives the end, which must not be read.
  if (row == std::end(kGatewayFunctions) || row->status != function) return refuse();
  row->run();
}

}  // namespace interp::gateway
