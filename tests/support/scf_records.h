// Records for a keyed data file (the system control file "/SCF" above all),
// written through the file access library by a forked child that logs on,
// writes and logs off, so that the test process stays logged off; and the
// function-key records' bytes built from readable parts.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct ScfRecord {
  std::string key;
  std::string bytes;  // the whole record, any bytes
};

// Writes each record with its key (a new record each, in order) into
// `file` of `volume` on `device`. False when a call failed (the child's
// reason on standard error).
bool write_scf_records(const std::vector<ScfRecord>& records, const std::string& volume = "/SYSVOL",
                       const std::string& file = "/SCF", int device = 0);

// Every record of `file` in file order (each with its key), read by a
// forked child through the library; false when the file cannot be read.
bool read_scf_records(std::vector<ScfRecord>* records, const std::string& volume = "/SYSVOL",
                      const std::string& file = "/SCF", int device = 0);

// A function-key record: type, group, then each entry as (key byte, second
// byte, data), then the key byte 0.
struct PfkEntrySpec {
  int key;
  int second;
  std::string data;
};
std::string pfk_record(char type, int group, const std::vector<PfkEntrySpec>& entries);

}  // namespace testsupport
