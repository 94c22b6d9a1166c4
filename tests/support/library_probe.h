// What a program library holds, read from its file the way a loader sees it:
// every program with a directory entry, where it starts, its state, and the
// bytes of its sectors. For tests that move programs about and then check
// that each one still has its own bytes.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace testsupport {

struct StoredProgram {
  std::uint32_t first = 0;  // first sector
  std::uint32_t size = 0;   // sectors, from the size table
  std::uint32_t state = 0;  // directory state bits
  std::string bytes;        // size * 256 bytes from the first sector
  friend bool operator==(const StoredProgram&, const StoredProgram&) = default;
};

// Programs of the library file at `path` by number (empty when it cannot be
// read).
std::map<int, StoredProgram> stored_programs(const std::string& path);

// "prog@first" for each program, in program order: the directory in short.
std::string directory_text(const std::map<int, StoredProgram>& programs);

// The programs' bytes alone, by number: what must survive any move.
std::map<int, std::string> program_contents(const std::map<int, StoredProgram>& programs);

}  // namespace testsupport
