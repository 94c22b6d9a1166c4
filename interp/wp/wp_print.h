// The print formatter of the word-processing machine (functions -32 and
// -16..-13): a document line at the R current pointer turned into printer
// output in one of three printer languages, with attribute codes resolved,
// tabs kept in their columns and justification through the pitch command.
//
// Output goes byte by byte, bit 7 set, into the print-line buffer (control
// block bytes 3072..3326; the write position, a control block offset, in
// bytes 2845-2846, taken as 3072 when it is outside the buffer). When the
// position passes byte 3326 the 255 bytes are written to the current output
// port as a high-bit string (out_string), which clears bit 7 of every byte
// for the printer port. The rest of the buffer at the end of a document is
// the IL program's to send.
//
// Print parameters in the user page (set by the IL program):
//   2023 indent flag: the underline pass starts 5 columns further right
//   2024 justification on (function -14)
//   2025 character pitch value
//   2026 line-spacing value
//   2028 left margin of the underline pass
//   2038 pitch value in force while a line is justified
//   2039 printer language 1, 2 or 3 (any other: characters alone, no
//        control sequences)
//
// The attribute state (underline command sent, half-line shifts, the 150
// toggle, the underline pass) belongs to the process and lasts from one
// line to the next until function -32.
#pragma once

#include <array>
#include <cstdint>

#include "interp/wp/wp_block.h"

namespace interp::wp {

// Three printer languages x twelve control strings of 10 bytes. A string
// ends at its first 0; 0x80 stands for a 0 byte; '%' is the value as one
// byte ('%%' a '%'), '~' the value in decimal digits ('~~' a '~').
// Slot (byte offset within a language's 120 bytes):
//   0 code 134, 10 code 133 (shifts that are plain sequences);
//   20 134 starts a shift, 30 133 ends a 134 shift, 40 133 starts a shift,
//   50 134 ends a 133 shift (shift mode, control block byte 2857 = 1);
//   60 pitch, 70 line spacing, 80 underline on, 90 underline off,
//   100 bold on, 110 bold off.
inline constexpr int kPrinterLanguages = 3;
inline constexpr int kControlSlots = 12;
inline constexpr int kControlBytes10 = 10;
using ControlString = std::array<std::uint8_t, kControlBytes10>;
extern const std::array<std::array<ControlString, kControlSlots>, kPrinterLanguages> wpp_printer_table;

void wpp_reset(Block& b);              // -32
void wpp_pitch(Block& b);              // -16
void wpp_spacing(Block& b);            // -15
void wpp_print_justified(Block& b);    // -14
void wpp_print_line(Block& b);         // -13

}  // namespace interp::wp
