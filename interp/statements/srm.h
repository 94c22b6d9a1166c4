// The SRM date and device functions (-93), the terminal query (-94) and the
// file access gateway call (-96) of the system routines.
#pragma once

#include <cstdint>
#include <ctime>

namespace interp::statements {

// GOSUB -93: function in STATUS, parameter field N0.
void sys_srm();
// GOSUB -94: request block of 16-bit words at the address in pointer slot N0.
void sys_termquery();
// GOSUB -96: the file access library functions by STATUS.
void sys_callvurn();

// SRM function 4 at the local time tm: 0x83, the date and the time as two
// high-bit strings; the number of bytes written (at most kSrmDateBytes).
inline constexpr int kSrmDateBytes = 19;
int srm_date_time(const std::tm& tm, std::uint8_t* to);

}  // namespace interp::statements
