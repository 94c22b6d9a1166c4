// keyplant: loads the programmable function keys of the t630 terminal it
// runs on (standard input and output) from the key records stored under one
// key of the system control file "/SCF" (vurn/format/pfk_codec.h): key
// definitions and labels in file order, after clearing the group of the
// first of them when asked.
//
// Exit statuses: 0 keys loaded; 1 usage; 2 the key has no 'x' or 'y'
// record; 5 the terminal did not identify itself; 6 the logon, the volume
// or "/SCF" failed; 60 an entry answered with neither ACK nor NAK (or a NAK
// whose error byte is 0); any other: the error byte a NAK carried. (3, no
// memory for clearing, cannot happen: the records are built in place.)
#pragma once

#include <string>

namespace keyplant {

inline constexpr int kLoaded = 0;
inline constexpr int kUsage = 1;
inline constexpr int kNoRecord = 2;
inline constexpr int kNotIdentified = 5;
inline constexpr int kNoFile = 6;

struct Options {
  std::string key;     // -k: the key of the records (not empty)
  int user = 0;        // -u: the user number of the logon
  bool clear = false;  // -c: clear the first record's group first
  std::string volume;  // -v: the volume holding "/SCF"; empty: the logon volume
  int device = -1;     // -d: the device of -v, handed to the volume opening as it is
};

// The whole run on the terminal of standard input and output: its exit
// status.
int run(const Options& options);

}  // namespace keyplant
