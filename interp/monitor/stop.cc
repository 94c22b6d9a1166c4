// The stop test of the IL monitor: run modes, the goto target with its
// count, the instruction break, traps and watches.
#include <cstring>

#include "interp/core/greg.h"
#include "interp/core/il_loop.h"
#include "interp/core/machine.h"
#include "interp/core/monitor_hooks.h"
#include "interp/core/term_port.h"
#include "interp/core/services.h"
#include "interp/monitor/monitor.h"
#include "interp/term/output.h"
#include "interp/term/term_state.h"

namespace interp::monitor {

using core::page;

ilmon_state g_ilmon{};

Location current_location() {
  if (core::g_machine.part == nullptr) return {};
  const core::user_page& p = page();
  return {p.pvol, p.lib, p.prog, p.seg, core::il_pc_offset()};
}

void set_goto_target(const Location& loc) {
  g_ilmon.goto_pvol = loc.pvol;
  g_ilmon.goto_lib = loc.lib;
  g_ilmon.goto_prog = loc.prog;
  g_ilmon.goto_seg = loc.seg;
  g_ilmon.goto_byte = loc.byte;
}

namespace {

// One arrival counted: the count runs down to 0 and stops there.
bool count_ran_out() {
  if (g_ilmon.count != 0) --g_ilmon.count;
  return g_ilmon.count == 0;
}

bool at(const Location& loc, int pvol, int lib, int prog, int seg, int byte) {
  return loc.pvol == pvol && loc.lib == lib && loc.prog == prog && loc.seg == seg && loc.byte == byte;
}

bool statement_boundary() { return core::stack_depth() == 0; }

// Trace mode: the trace line on the monitor's port, slave printing off
// meanwhile; no stop unless a key waits (it stays pending and becomes the
// first character of the next command).
int trace_step() {
  if (core::kbd_poll() != 0) return 1;
  using term::g_term;
  if (term::slave_printing()) {
    g_ilmon.slave_print_off = 1;
    core::dev_slave_print_off();
  }
  g_term.port = term::kPortMonitor;
  ilmon_trace_line();
  if (g_ilmon.slave_print_off != 0) {
    g_ilmon.slave_print_off = 0;
    core::dev_slave_print_on();
  }
  ilmon_restore_port();
  return 0;
}

// The watched value is inside the partition: n bytes at location.
bool inside_partition(int location, int n) {
  return location >= 0 && static_cast<std::size_t>(location) + static_cast<std::size_t>(n) <=
                              core::g_machine.part_size;
}

// The high-bit string at location as text in the work string, cut to the
// length of the entry's value, compared.
int watch_text(const watch_entry& e) {
  if (!inside_partition(e.location, 1)) return 0;
  char* text = core::work_string();
  const std::uint8_t* s = core::part() + e.location;
  const std::size_t room = core::g_machine.part_size - static_cast<std::size_t>(e.location);
  std::size_t n = 0;
  for (; n < room && n < static_cast<std::size_t>(core::kWorkStringBytes - 1); ++n) {
    text[n] = static_cast<char>(s[n] & 0x7F);
    if ((s[n] & 0x80) == 0) {
      if (s[n] != 0) ++n;
      break;
    }
  }
  text[n] = 0;
  const std::size_t cut = strnlen(reinterpret_cast<const char*>(e.value), kWatchStringMax);
  if (n > cut) text[cut] = 0;
  return ilmon_watch_string(text, e);
}

// Whether entry e fires now.
int watch_fires(const watch_entry& e) {
  switch (e.kind) {
    case kWatchNumeric:
      // N26-N63 live outside the partition.
      if (e.which >= 26 && e.which <= 63) return ilmon_watch_number(core::nreg_get(e.which), e);
      if (!inside_partition(e.location, 8)) return 0;
      {
        std::int64_t v;
        std::memcpy(&v, core::part() + e.location, sizeof v);
        return ilmon_watch_number(v, e);
      }
    case kWatchAlpha:
      return watch_text(e);
    case kWatchBuffer:
      return e.buffer_type == kBufferNumber ? ilmon_watch_bytes(e) : watch_text(e);
    case kWatchFlag:
    case kWatchSysvar:
      if (!inside_partition(e.location, 1)) return 0;
      return ilmon_watch_number(core::part()[e.location], e);
    case kWatchGreg: {
      // The low-order byte of the 16-bit register.
      const int g = core::greg_peek(e.which);
      if (g < 0) return 0;
      return ilmon_watch_number(g & 0xFF, e);
    }
    default:
      return 0;
  }
}

}  // namespace

int ilmon_watch_location(int kind, int which, int offset) {
  switch (kind) {
    case kWatchNumeric:
      if (which >= 0 && which < 26) return core::sv::kN0 + 8 * which;
      if (which == 64) return core::sv::kRec;
      if (which == 65) return core::sv::kRem;
      return -1;
    case kWatchAlpha:
      return which >= 1 && which <= kAlphaNames ? alpha_names()[which - 1].location : -1;
    case kWatchBuffer:
      if (which < 1 || which > core::kBuffers || offset < 0 || offset > 255) return -1;
      return core::kBufferInfo[which - 1].page * core::kPageBytes + offset;
    case kWatchFlag:
      return which >= 0 && which < 10 ? core::sv::kF0 + which : -1;
    case kWatchSysvar:
      return which >= 1 && which <= sysvar_name_count() ? sysvar_names()[which - 1].location : -1;
    default:
      return -1;
  }
}

int ilmon_watch_number(std::int64_t value, const watch_entry& e) {
  // The difference wraps as the 64-bit subtraction does.
  std::int64_t v;
  std::memcpy(&v, e.value, sizeof v);
  const auto d = static_cast<std::uint64_t>(value) - static_cast<std::uint64_t>(v);
  return e.relation == '=' ? d == 0 : d != 0;
}

int ilmon_watch_bytes(const watch_entry& e) {
  const int n = e.length < 1 ? 1 : (e.length > kWatchValueBytes ? kWatchValueBytes : e.length);
  if (!inside_partition(e.location, n)) return 0;
  const bool equal = std::memcmp(core::part() + e.location, e.value, static_cast<std::size_t>(n)) == 0;
  return e.relation == '=' ? equal : !equal;
}

int ilmon_watch_string(const char* text, const watch_entry& e) {
  const bool equal = std::strncmp(text, reinterpret_cast<const char*>(e.value), kWatchValueBytes) == 0;
  return e.relation == '=' ? equal : !equal;
}

namespace {

int trap_at(const Location& loc) {
  for (const trap_entry& t : g_ilmon.trap_table)
    if (t.enabled != 0 && at(loc, t.pvol, t.lib, t.prog, t.seg, t.byte)) return 1;
  return 0;
}

}  // namespace

int ilmon_trap_hit() { return trap_at(current_location()); }

int ilmon_watch_hit() {
  for (watch_entry& e : g_ilmon.watch_table) {
    if (e.state != kWatchArmed) continue;
    if (watch_fires(e) != 0) {
      e.state = kWatchFired;
      return 1;
    }
  }
  return 0;
}

int ilmon_should_stop() {
  ilmon_state& s = g_ilmon;
  if (s.run_mode == ILMON_STOP) return 1;
  if (s.run_mode == ILMON_TRACE) return trace_step();
  if (s.run_mode == ILMON_MICROSTEP && count_ran_out()) return 1;
  if (s.run_mode == ILMON_STEP && statement_boundary() && count_ran_out()) return 1;
  const Location loc = current_location();
  if (at(loc, s.goto_pvol, s.goto_lib, s.goto_prog, s.goto_seg, s.goto_byte) && count_ran_out()) return 1;
  if (s.ibreak_on != 0 && core::g_loop.pc != nullptr && *core::g_loop.pc == s.ibreak_opcode) {
    s.count = 0;
    return 1;
  }
  if (trap_at(loc) != 0) {
    s.stop_reason = kStopTrap;
    s.count = 0;
    return 1;
  }
  if (ilmon_watch_hit() != 0) {
    s.stop_reason = kStopWatch;
    s.count = 0;
    return 1;
  }
  return 0;
}


// ---- the core's entry points ----
using namespace core;

// A stop asked for while the program reads a key, or the end of a stop
// whose command read must give up (its terminal detached).
bool ilmon_stop_requested() {
  using monitor::g_ilmon;
  if (monitor::ilmon_stopped()) return g_ilmon.leave != 0;
  return g_ilmon_loaded != 0 && g_ilmon.run_mode == monitor::ILMON_STOP;
}

}  // namespace interp::monitor
