// What the five tools of forgebench share: the target argument, the
// options, the source file, the logon and the one way out of a run (log
// off, scratch file removed, exit), the scratch file, and the deletion of a
// key's old records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vurn/host/sys_io.h"

namespace forgebench {

// The data file every tool works on.
inline constexpr int kSlot = 1;

// "device:volume:file" (for areaprobe "device:volume:area"). Fields past
// the third are ignored, so "0:/TIO:/MASKS:" names /MASKS.
struct Target {
  int device = -1;  // -1 when the device field is no decimal number 0-255
  std::string volume;
  std::string file;
  int fields = 0;  // ':'-separated fields given
};
// A whole decimal number 0 .. max (at most nine digits), or -1.
int decimal_number(std::string_view text, int max);

// With `two_fields_on_device_0`, "volume:file" is device 0 (phrasepack).
Target split_target(std::string_view text, bool two_fields_on_device_0 = false);

// Options "l:f:u:t" from argv[first] on; arguments that are no options are
// passed over. -f opens the source at once ("%s: Cant open text file" and
// exit 1 when it cannot be opened); it is read when the tool compiles. -u
// and -t have no effect; an unknown letter (or one whose value is missing)
// is reported and parsing goes on.
struct Options {
  int language = 0;
  bool language_ok = true;  // false: -l was no number of a language
  bool source_given = false;
  std::string source_path;
  vurn::UniqueFd source;    // open for reading when source_given
};
Options parse_options(int argc, char** argv, int first);

// The rest of an open source; false (errno set) when it cannot be read.
bool read_all(int fd, std::vector<std::uint8_t>& out);
// The whole of a source file; false (errno set) when it cannot be read.
bool read_source(const std::string& path, std::vector<std::uint8_t>& out);
// The source of -f, read whole; a failure ("Cant open text file") ends the
// run with 1.
std::vector<std::uint8_t> read_option_source(Options& options);

// ---- The run ------------------------------------------------------------------

// Names the program in messages; set once by main.
void set_program(const char* program);
const char* program();

// Keeps the installation's umask and logs on as user 0; a failure prints
// "Toolkit initialization failure" and ends the run with 255.
void log_on();

// The status of a record that could not be written, and of standard output
// that lost what was written there.
inline constexpr int kWriteFailed = 8;

// Ends the run: logs off when logged on, removes the scratch file, exits
// with output_checked(status).
[[noreturn]] void finish(int status);

// `status`, or kWriteFailed (said on standard error) when the run's
// standard output lost what was written there. Flushes and closes it.
int output_checked(int status);

// An exit status for a failed library call's c_status: never 0.
int failure_status(int c_status_value);

// Makes the scratch file "{prefix}XXXXXX" in the KWE root's tmp directory
// (/tmp without KWE): made new with mode 0600, never through a link, and
// removed by finish(). A failure is reported and ends the run with 10.
void make_scratch(const char* prefix);
// Appends to the scratch file; its failures are not the run's (the file is
// only a trace of what was written).
void scratch_write(std::string_view text);

// phrasepack and keyfilemint: opens the target's device ("Cant open
// device", status 2) and its volume ("Cant open volume", status 3); a
// failure ends the run.
void open_device_and_volume(const Target& target);

// formstamp and helppress: opens the target's volume ("Cant open volume",
// status 3) and its data file on kSlot ("Cant open data file", volume
// closed, status 5); a failure ends the run.
void open_target_file(const Target& target);
// The data file open on kSlot held for the run: protected, so that no
// other process uses it meanwhile, and its tracks read from memory; every
// record is still written as the record commands write it, so a killed
// run leaves each record old or new. When another process uses the file
// the run goes on without, record by record under the record commands'
// own locks.
void hold_target_file();
// Closes kSlot ("Cant close file": status 11) and the volume; the status
// the run ends with.
int close_target_file(const Target& target, int status);

// ---- Records ----------------------------------------------------------------

// Puts `key` into c_key; false when it is longer than a record key may be.
bool set_key(std::string_view key);

// Deletes the old records of the key in c_key on kSlot: every one, or
// (only_first_byte >= 0) those whose first byte is that value. 0, or the
// run's status after a reported failure: 7 a read failed, 9 a delete.
int delete_old_records(int only_first_byte);

}  // namespace forgebench
