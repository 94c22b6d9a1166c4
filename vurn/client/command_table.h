// The file access commands, one row per command number: name, engine, where
// the stub's arguments go in the packet, what the call trace shows of the
// command and the return globals it sets. The stubs fill and run a packet
// from their command's row, the trace and the accounting print its name
// from it, and cif_setglobals sets its globals from it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "vurn/l_vurnpkt.h"

namespace vurn {

// Engine function of a command: reads the request fields, writes pk_status
// and the result fields.
using EngineFn = void (*)(vurn_packet&);
// Appends trace lines for a packet (request arguments, or the globals after
// the call) to `out`.
using TraceLineFn = void (*)(std::string& out, const vurn_packet& pk);
// Copies the result fields of a successful packet into the return globals.
using SetGlobalsFn = void (*)(const vurn_packet& pk);

// ---- Where a stub's arguments go ------------------------------------------------
// A stub passes its arguments in the order of its signature (stub_pattern.h:
// call); the row of its command names the place of each.

enum class Into : std::uint8_t {
  kNothing,  // behind the last argument
  // Request fields, as passed (narrower ones cut to their width).
  kOpt, kArg, kChan, kArg4, kRecno, kMode, kExtent, kCount, kSector, kLength, kPvol, kLib, kProg, kSeg,
  kName,         // pk_name
  kNameOrEmpty,  // pk_name; a null name goes as ""
  kBuffer,       // pk_buffer, the caller's buffer
  kObjectFile,   // pk_buffer, which carries keepobj's object file name (only read)
  kTermslist,    // pk_termslist
  kCtrlinfo,     // pk_ctrlinfo: three control bytes, or null (left 0)
  // Arguments folded into request fields.
  kReadFlags,    // the record flag byte of reads: bit 7 (NOWAIT) to pk_opt, bit 6 (LOCK) to pk_arg, each 0 or 1
  kWriteFlags,   // that of writes and delete: bit 7 (their lock bit) to pk_opt, 0 or 1
  kConversion,   // creatchan: pk_arg gains the argument * 256 (its TFA comes before)
  // Results, written through the argument (int*) after a successful call.
  kCodeOut,      // pk_code, sign-extended from 16 bits
  kStampOut,     // the 32-bit time in the first bytes of pk_rname
};

inline constexpr std::size_t kMaxStubArgs = 8;

struct StubMap {
  bool has_option = false;  // every call carries `option` in pk_opt
  std::int32_t option = 0;
  std::array<Into, kMaxStubArgs> args{};
  bool has_results = false;  // a place takes a result back (kCodeOut, kStampOut)
};

constexpr StubMap takes(std::initializer_list<Into> places) {
  StubMap map;
  std::size_t i = 0;
  for (Into place : places) {
    map.args[i++] = place;
    if (place == Into::kCodeOut || place == Into::kStampOut) map.has_results = true;
  }
  return map;
}
// With an option every call carries: one of the command's option enum.
template <typename Option>
  requires std::is_enum_v<Option>
constexpr StubMap takes(Option option, std::initializer_list<Into> places) {
  StubMap map = takes(places);
  map.has_option = true;
  map.option = static_cast<std::int32_t>(option);
  return map;
}

// ---- What the trace shows of a request ------------------------------------------

enum class Shown : std::uint8_t {
  kNone,
  kOpt, kArg, kChan, kArg4, kRecno, kMode, kExtent, kCount, kSector, kLength, kPvol, kLib, kProg, kSeg,
  kName,            // text; a null name shows as "(null)"
  kBufferText,      // pk_buffer as text (keepobj's object file name)
  kCtrl0, kCtrl1, kCtrl2,  // the three control bytes
  kTfaOfArg,        // creatchan: the TFA in pk_arg's low byte
  kConversionText,  // creatchan: "UNIX" (pk_arg's high bits set) or "TOVIS"
  kBlockModeText,   // "block" (pk_mode set) or "normal"
};

inline constexpr std::size_t kMaxShown = 9;

// The request lines of a command's trace block: a printf format (%d, %ld,
// %s, %02x) with the packet fields it shows, in order; or, for the few that
// are no plain format, a function.
struct RequestTrace {
  const char* format = nullptr;
  std::array<Shown, kMaxShown> shown{};
  TraceLineFn lines = nullptr;
};

constexpr RequestTrace shows(const char* format, std::initializer_list<Shown> fields = {}) {
  RequestTrace trace;
  trace.format = format;
  std::size_t i = 0;
  for (Shown field : fields) trace.shown[i++] = field;
  return trace;
}
constexpr RequestTrace shows(TraceLineFn lines) {
  RequestTrace trace;
  trace.lines = lines;
  return trace;
}

struct CommandInfo {
  Cmd cmd;                    // the row's own number, checked at compile time
  std::string_view name;      // trace and accounting name (a literal: data() ends in NUL); stub cif_<name>
  EngineFn engine;            // null: nothing runs (a no-op command or a step of the interface)
  StubMap stub;               // where the stub's arguments go
  RequestTrace request;       // the argument lines of the trace's request block
  TraceLineFn trace_globals;  // globals lines of the trace's return block
  SetGlobalsFn set_globals;   // null: the command sets no return globals
  // A failure status after which the stub sets the globals too, once the
  // trace has shown the return (a read that ended at the end of the data
  // still reports what it found); 0 none.
  std::int8_t globals_also_on = 0;
};

const CommandInfo& command_info(Cmd cmd);
// The row of the packet's command; null when pk_cmd is no command number.
const CommandInfo* command_of(const vurn_packet& pk);

// The argument lines of the packet's command, appended to `out`.
void trace_request_lines(std::string& out, const vurn_packet& pk);

}  // namespace vurn
