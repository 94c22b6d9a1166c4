// What the statements need of the parts built on them: the start-up steps
// of the hook servers, the devices and the IL monitor, the printer
// description of SRM 23, the device control of SYSTASK 9, and the system
// routines those parts run. Those parts lie above the statements, so the
// statements call them through this table and the routine rows, which the
// program fills at start-up (interp/main/wiring.cc).
#pragma once

#include <cstdint>
#include <span>

namespace interp::statements {

// SRM 23: printer n of the printers file described in out (its number's low
// byte, a 0 byte, its device path or command, its type letter at byte 82).
inline constexpr int kPrinterInfoBytes = 83;
inline constexpr int kPrinterInfoTypeByte = 82;

struct PartsPort {
  // Start-up: the hook servers; 0 or the error number (72-76) with the
  // server name.
  int (*hooks_start)(const char** server_name);
  // Start-up: the printer and device steps of program reset.
  void (*devices_reset_steps)();
  // Start-up, before the first program runs: the monitor takes attach
  // requests, and with -t it is loaded with that location as its target.
  void (*monitor_start_up)();
  // SRM 23: 0 with out filled (kPrinterInfoBytes), or 1 when printer n is
  // not configured (out untouched).
  int (*printer_info)(int n, std::uint8_t* out);
  // SYSTASK 9: device control by STATUS (the result replaces it).
  void (*device_control)();
};
// Fills the table; every member must be set.
void install_parts_port(const PartsPort& port);
const PartsPort& parts_port();

// A system routine of a part above the statements: GOSUB -number runs run,
// then the IL RETURN.
struct SysRoutineRow {
  int number;  // 1..253
  void (*run)();
};
// Installs the rows; a number the statements run themselves is not
// replaced.
void install_sys_routines(std::span<const SysRoutineRow> rows);

}  // namespace interp::statements
