// The file access commands, one row per command number: name, engine, what
// the call trace shows of the command and the return globals it sets. The
// stubs run a command's engine from its row, the trace and the accounting
// print its name from it, and cif_setglobals sets its globals from it.
#pragma once

#include <string>
#include <string_view>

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

struct CommandInfo {
  Cmd cmd;                    // the row's own number, checked at compile time
  std::string_view name;      // trace and accounting name (a literal: data() ends in NUL); stub cif_<name>
  EngineFn engine;            // null: nothing runs (a no-op command or a step of the interface)
  TraceLineFn trace_args;     // argument lines of the trace's request block
  TraceLineFn trace_globals;  // globals lines of the trace's return block
  SetGlobalsFn set_globals;   // null: the command sets no return globals
};

const CommandInfo& command_info(Cmd cmd);
// The row of the packet's command; null when pk_cmd is no command number.
const CommandInfo* command_of(const vurn_packet& pk);

}  // namespace vurn
