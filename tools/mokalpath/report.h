// Where mokalpath's findings go: report lines on standard output, chosen by
// the report bits of the options; "mokalpath: ..." diagnostics and the
// texts of failed host calls on standard error. In fix mode the report
// lines are not printed, only what was repaired.
#pragma once

#include <cstdio>
#include <string_view>

namespace mokalpath {

// The program name every diagnostic starts with.
inline constexpr const char* kProgram = "mokalpath";

// Report selection: a byte of bits set by the options, all of them when no
// option chose any.
enum ReportBit : unsigned {
  kReportPermissions = 0x01,   // -p
  kReportForeign = 0x02,       // -c
  kReportOwner = 0x04,         // -o
  kReportVerifier = 0x08,      // -d: problems found by keyaudit
  kReportLibraries = 0x10,     // -l: the library pass
  kReportControlAreas = 0x20,  // -a: old-format control areas
  kReportAll = 0x3F,
};

class Report {
 public:
  // `out` and `err` stay the caller's; they must outlive the report.
  Report(unsigned bits, bool fix, bool verbose, std::FILE* out = stdout, std::FILE* err = stderr)
      : bits_(bits), fix_(fix), verbose_(verbose), out_(out), err_(err) {}

  bool fix() const { return fix_; }
  bool verbose() const { return verbose_; }
  // The bit is selected at all (the work behind it is done).
  bool selected(unsigned bit) const { return (bits_ & bit) != 0; }
  // A report line of this kind is printed: selected, and not in fix mode.
  bool reports(unsigned bit) const { return selected(bit) && !fix_; }

  // A line (or lines) of the report on standard output.
  void line(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // "mokalpath: " and the text on standard error.
  void diagnostic(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The text, ": " and the text of errno on standard error.
  void host_error(std::string_view text);
  // Before a program started by mokalpath writes to the same outputs.
  void flush();

  // A file that could not be examined: the run ends with status 1.
  void mark_failed() { failed_ = true; }
  bool failed() const { return failed_; }

 private:
  unsigned bits_;
  bool fix_;
  bool verbose_;
  std::FILE* out_;
  std::FILE* err_;
  bool failed_ = false;
};

// Ends the run with status 1: logs off when the run had logged on (the hook
// set by the program), then exits. For the failures that stop the walk.
[[noreturn]] void fatal_exit();
// The hook fatal_exit calls first (null: none).
void set_fatal_hook(void (*hook)());

}  // namespace mokalpath
