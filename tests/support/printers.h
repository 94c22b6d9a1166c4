// Printers for tests: lines of the sandbox's "config/printers", as an
// administrator writes them. A type-F printer whose command is "cat > file"
// captures what a program prints into a file of the test's own tree:
//
//   ASSERT_TRUE(write_printers(sandbox_, capture_printer(6, sandbox_.path("printed"))));
//   ... ASSIGN DEVICE 6, DEVICE ON, output, RELEASE DEVICE ...
//   EXPECT_EQ(read_file(sandbox_.path("printed")), "...");  // complete once RELEASE returned
//
// The authorisation script is installed only by a test that wants the check
// (without it no authorisation is asked).
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/sandbox.h"

namespace testsupport {

// A printers-file line: printer n, a filter that writes what it is given to
// file (a path without single quotes).
inline std::string capture_printer(int n, const std::string& file) {
  return std::to_string(n) + " F cat > '" + file + "'\n";
}

// Writes the sandbox's printers file.
inline bool write_printers(const Sandbox& sandbox, const std::string& lines) {
  return write_file(sandbox.kwe() + "/config/printers", lines);
}

// Installs the stand-in authorisation script (tests/support/bin/inkpass) as
// "etc/inkpass"; it answers with $KWE/tmp/inkpass.answer.
inline void install_inkpass(const Sandbox& sandbox) {
  std::filesystem::create_symlink(std::string(MOKAL_SOURCE_DIR) + "/tests/support/bin/inkpass",
                                  sandbox.kwe() + "/etc/inkpass");
}

}  // namespace testsupport
