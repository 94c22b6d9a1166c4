// Run-time errors: every error the interpreter reports goes through syserr,
// which formats the numbered message, appends a report to the system error
// log, shows it, and then restarts the IL program (mode 0) or returns (1-4).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace interp::core {

// Numbers of the run-time error table that native code raises by name.
namespace err {
inline constexpr int kIllegalInstruction = 0;
inline constexpr int kGSubscript = 1;
inline constexpr int kGSemaphore = 2;
inline constexpr int kGAccess = 3;
inline constexpr int kNSubscript = 4;
inline constexpr int kNumericOverflow = 5;
inline constexpr int kBufferOverflow = 6;
inline constexpr int kGosubUnderflow = 7;
inline constexpr int kStackUnderflow = 8;
inline constexpr int kStackOverflow = 9;
inline constexpr int kNoWhenVector = 10;
inline constexpr int kInvalidPointer = 21;
inline constexpr int kInvalidIlByte = 24;
inline constexpr int kNoSuchProgram = 25;
inline constexpr int kInvalidFileNumber = 31;
inline constexpr int kNotEnoughMemory = 45;
inline constexpr int kDatabaseInit = 46;
inline constexpr int kUnexpectedSignal = 47;
inline constexpr int kDeviceOpen = 48;
inline constexpr int kVolumeOpen = 49;
inline constexpr int kDirectoryOpen = 50;
inline constexpr int kScfOpen = 51;
inline constexpr int kNoServer = 52;
inline constexpr int kGosubOverflow = 53;
inline constexpr int kNoUserNumbers = 54;
inline constexpr int kLibraryNotFound = 62;
inline constexpr int kLibraryDamaged = 68;
inline constexpr int kSystemRoutineMissing = 64;
inline constexpr int kCoreFile = 65;
inline constexpr int kBadTerm = 70;
inline constexpr int kTerminalRead = 77;
inline constexpr int kServerModeInput = 79;
}  // namespace err

// Modes.
inline constexpr int kModeIlError = 0;  // report, offer the monitor, restart
inline constexpr int kModeReport = 1;   // report, wait for RETURN, return
inline constexpr int kModeStartup = 3;  // as 1, plain output without positioning
inline constexpr int kModeLocation = 4; // as 1, with the program location

// Report kinds.
inline constexpr int kKindScreen = 1;
inline constexpr int kKindLog = 2;
inline constexpr int kKindPlain = 3;

// The message format of a run-time error number; nullptr for an unused one.
const char* syserr_format(int number);

// Raises run-time error `number` with printf arguments for its format. Mode 0
// never returns. A call made while a report is in progress returns at once.
int syserr(int mode, int number, ...);
int vsyserr(int mode, int number, std::va_list args);
// syserr in mode 0.
[[noreturn]] void il_error(int number, ...);

// One more line for the next report, shown after its message (the host
// path a start-up step tried, and what chose it); used up by that report.
void syserr_note(const std::string& line);

// Writes one report of the given kind to stream.
void syserr_print(std::FILE* stream, const char* message, int kind, int mode);
// Text of a file access library error code.
const char* vurn_errmsg(int code);

// The error log, opened, locked and closed around each report.
std::FILE* errlog_open();
void errlog_close();
void errlog_mail();

// Current local date and time (at least 32 bytes each).
void syserr_timestamp(char* date, char* time);
// Error 47 for an unexpected signal (mode 1).
void unexpected_signal(int sig);

// Error 65, the report of a fatal signal, made from inside its handler with
// write(2) alone: to the error log and the standard error stream, in the
// layout of a mode-1 report. fatal_report_prepare fixes beforehand what the
// handler cannot look up safely (log path, root's "tmp" directory, login
// name, local time offset); call it once those are known.
void fatal_report_prepare();
void fatal_report(const char* signal_name);
// The root's "tmp" directory as prepared.
const char* fatal_report_dir();
// Waits for RETURN on port 0 (returns at once when no byte can be read).
void wait_return_key();
// The IL monitor offer after an error of the IL program.
void il_error_enter_monitor();

}  // namespace interp::core
