// The printers an administrator configured: "config/printers" under the KWE
// root, one printer a line.
//
//   number type target [settings | prompt]
//
// Fields are separated by white space and may be enclosed in double quotes
// (removed). A line whose first field begins with '#' is a comment. The
// number has at most 4 digits; the type is one letter:
//   D, d  target: the device path; then the name of its port settings
//         ("config/port_defs"), if any
//   F, f  target: the rest of the line, a filter command (f: not reserved
//         through the user-number server)
//   S     target: the spool command, then the prompt for the file name
//   i     target: the rest of the line, the command that prints the
//         collected file at release
// The rest of a line taken as a command keeps its quotes, unless the whole
// rest is one quoted field. The first line with the wanted number is used.
//
// The parser stands alone (no interpreter state), so that the fuzz target
// can run it on any bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace interp::devices {

inline constexpr std::size_t kPrinterLineMax = 254;  // longer lines are cut here
inline constexpr std::size_t kPrinterNumberMax = 4;
inline constexpr std::size_t kPrinterTargetMax = 80;
inline constexpr std::size_t kPrinterSettingsMax = 25;
inline constexpr std::size_t kPrinterPromptMax = 40;
inline constexpr const char* kDefaultSpoolPrompt = "Enter file name: ";

struct PrinterEntry {
  int number = 0;
  char type = 0;
  char target[kPrinterTargetMax + 1] = {};      // path or command
  char settings[kPrinterSettingsMax + 1] = {};  // types D and d
  char prompt[kPrinterPromptMax + 1] = {};      // type S
};

enum class PrinterLine {
  kSkipped,  // a comment, an empty line, or no printer that can be used
  kEntry,
};

// Parses one line (its line feed may be there). A line whose number, type
// or target does not fit its field is skipped: a printer is never run with
// a command or a device cut short. A prompt that is too long is cut.
PrinterLine parse_printer_line(std::string_view line, PrinterEntry* out);

// Looks printer n up in the file at path: 1 with *out filled, else 0 (also
// when the file cannot be read).
int find_printer(const std::string& path, int n, PrinterEntry* out);

}  // namespace interp::devices
