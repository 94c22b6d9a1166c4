// Run-time errors: every error the interpreter reports goes through syserr,
// which formats the numbered message, appends a report to the system error
// log, shows it, and then restarts the IL program (mode 0) or returns (1-4).
#pragma once

#include <fcntl.h>
#include <time.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace interp::core {

// The run-time error numbers by name; syserr_table.cc gives each its text,
// indexed by the same name. 63, 68 and 78 are not used.
// Frozen: IL programs and the error log know the numbers.
namespace err {
enum Number : int {
  kIllegalInstruction = 0,
  kGSubscript = 1,
  kGSemaphore = 2,
  kGAccess = 3,
  kNSubscript = 4,
  kNumericOverflow = 5,
  kBufferOverflow = 6,
  kGosubUnderflow = 7,
  kStackUnderflow = 8,
  kStackOverflow = 9,
  kNoWhenVector = 10,
  kSortNotInitialized = 11,
  kMergeExec = 12,
  kMergeOpen = 13,
  kSortTagLength = 14,
  kSortTagChanged = 15,
  kUnixFileError = 16,
  kUnixError = 17,
  kVurnFileError = 18,
  kSaksioError = 19,
  kInvalidDbsFunction = 20,
  kInvalidPointer = 21,
  kBufferPointerOutOfBounds = 22,
  kInvalidDisplaySequence = 23,
  kInvalidIlByte = 24,
  kNoSuchProgram = 25,
  kGosub61Function = 26,
  kGosub61Volume = 27,
  kGosub61Library = 28,
  kInvalidSystaskFunction = 29,
  kInvalidSrmFunction = 30,
  kInvalidFileNumber = 31,
  kMessageQueueAccess = 32,
  kMessageSend = 33,
  kWriteBackUnlocked = 34,
  kInvalidPointerOffset = 35,
  kAssignDevice = 36,
  kAssignDeviceDup = 37,
  kReleaseTerminalPipes = 38,
  kReleaseTerminalInit = 39,
  kReleaseTerminalChild = 40,
  kReleaseTerminalRead = 41,
  kReleaseTerminalUndo = 42,
  kReleaseTerminalUserNumber = 43,
  kReleaseTerminalComplete = 44,
  kNotEnoughMemory = 45,
  kDatabaseInit = 46,
  kUnexpectedSignal = 47,
  kDeviceOpen = 48,
  kVolumeOpen = 49,
  kDirectoryOpen = 50,
  kScfOpen = 51,
  kNoServer = 52,
  kGosubOverflow = 53,
  kNoUserNumbers = 54,
  kCallunixExec = 55,
  kCommsMsgsnd = 56,
  kCommsMsgrcv = 57,
  kCommsCommandPipeOpen = 58,
  kCommsCommandPipeOpen2 = 59,  // the text of 58: a second place that opens the pipe
  kCommsResponsePipeRead = 60,
  kCommsCommandPipeWrite = 61,
  kLibraryNotFound = 62,
  kSystemRoutineMissing = 64,
  kCoreFile = 65,
  kReleaseTerminalLocked = 66,
  kReleaseTerminalProtected = 67,
  kLibraryDamaged = 68,  // not in the table the system came with
  kCallunixDup = 69,
  kBadTerm = 70,
  kSortFull = 71,
  kChooksInit = 72,
  kChooksMemory = 73,
  kChooksPipe = 74,
  kChooksFork = 75,
  kChooksTooMany = 76,
  kTerminalRead = 77,
  kServerModeInput = 79,
};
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

// The error log, opened, locked and closed around each report. The report
// written to the stream reaches the log with one appending write at the
// close; the lock is tried for a short bounded while only, and the report
// is written without it after that.
std::FILE* errlog_open();
void errlog_close();

// Tries the whole-file write lock of the error log on fd a few times, the
// pauses between the tries doubling from 2 ms (half a second in all): true
// when it was taken. setlk is fcntl(F_SETLK) or a wrapper of it; with a
// safe one the whole is safe in a signal handler.
template <typename SetLk>
bool errlog_lock_bounded(int fd, SetLk setlk) {
  constexpr int kTries = 9;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;  // from byte 0 to the end, however it grows
  long pause_ns = 2'000'000;
  for (int i = 0;; ++i) {
    if (setlk(fd, lock) == 0) return true;
    if ((errno != EAGAIN && errno != EACCES && errno != EINTR) || i + 1 == kTries) return false;
    const timespec pause{0, pause_ns};
    ::nanosleep(&pause, nullptr);
    pause_ns *= 2;
  }
}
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
