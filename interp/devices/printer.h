// Printer assignment: ASSIGN DEVICE connects the printer port pair (ports 2
// and 3) to a printer of "config/printers" (printers_file.h), RELEASE DEVICE
// gives the terminal back to them. The statements themselves are the
// core's services (interp/core/services.h); this header has what the
// device part shares within itself and with its tests.
//
// Invariants:
//  1. A printer is assigned exactly while ports 1 and 3 differ; the
//     printer's descriptors belong to the ports and are closed only by the
//     release or the hand-over, which make ports 2 and 3 copies of 0 and 1
//     again.
//  2. A reservation with the user-number server is held exactly while
//     `reserved` says so (never for a type-f printer); it is given back at
//     the release, or when opening the printer failed, and moved to the
//     new holder before a hand-over.
//  3. The filter of a type F, f or S printer runs detached (its parent
//     ended at once and was waited for), so it is never the interpreter's
//     child to reap; the release closes its input and reads its output to
//     the end, so the filter has finished when RELEASE DEVICE returns.
//  4. A type-i printer collects the output in a file of the KWE root's tmp
//     (made with mkstemp, mode 0600); the release prints it and removes it.
#pragma once

#include <cstdint>
#include <string>

#include "interp/devices/printers_file.h"

namespace interp::devices {

// The printer assigned now: type 0 for none or the terminal's own printer.
const PrinterEntry& assigned_printer();
// A reservation is held with the user-number server.
bool printer_reserved();
// The collecting file of a type-i printer ("" when none).
const std::string& printer_collect_path();

// Looks printer n up in "config/printers" under the KWE root: 1 with *out
// filled, else 0.
int dev_read_printers(int n, PrinterEntry* out);

// RELEASE TERMINAL's terminal process after the child took the printer
// over (its reservation moved to the child's number already): as the
// release, raw mode on port 2 is left, this process's descriptors of the
// printer are closed and its own reservation given back; but nothing waits
// for the filter, which the child, holding copies of the same descriptors,
// goes on feeding (waiting for it would wait for the child).
void printer_hand_over();

// The program-reset step of the printer: the printer port off and RELEASE
// DEVICE; and the device channel's close. Registered once by
// dev_reset_steps (services.h).
void printer_reset();


// ---- the statements (the core calls them through its services,
// interp/core/services.h) ----

// ASSIGN PRINTER n, ASSIGN (the default printer), RELEASE DEVICE. Results:
// 1 success, 0 failure (the opcode branches on 0), STATUS set.
int dev_assign_printer(int n);
int dev_assign_default();
void dev_release();
// SRM 23: printer n described in out (interp/statements/parts_port.h): 0,
// or 1 when n is not configured (out untouched).
int dev_printer_info(int n, std::uint8_t* out);
// RELEASE TERMINAL: the printer reservation of user `from` passes to user
// `to` (nothing when none is held).
void dev_note_position(int from, int to);

}  // namespace interp::devices
