// Runs the terminal probe program on a pseudo-terminal for the terminal
// layer's tests.
#pragma once

#include <string>
#include <vector>

#include "tests/support/pty_program.h"

namespace termtest {

inline std::string probe_path() { return std::string(MOKAL_BINARY_DIR) + "/tests/interp/term_probe"; }

// Starts the probe with steps; standard error on a pipe of its own.
inline bool start_probe(testsupport::PtyProgram& p, const std::vector<std::string>& steps,
                        testsupport::PtyOptions options = {}) {
  std::vector<std::string> argv{probe_path()};
  argv.insert(argv.end(), steps.begin(), steps.end());
  options.stderr_on_pty = false;
  options.env.emplace_back("TERM", "t630");
  return p.start(argv, options);
}

// Runs the steps to the end; what the probe wrote on standard output.
inline std::string probe_output(const std::vector<std::string>& steps, std::string* err = nullptr) {
  testsupport::PtyProgram p;
  if (!start_probe(p, steps)) return "<no start>";
  const int status = p.wait_exit();
  if (err != nullptr) *err = p.err();
  if (status != 0) return "<exit " + std::to_string(status) + ">" + p.err();
  return p.out();
}

// The bytes of text as sent to a terminal port: bit 7 on every byte.
inline std::string wire(const std::string& text) {
  std::string w = text;
  for (char& c : w) c = static_cast<char>(c | 0x80);
  return w;
}

}  // namespace termtest
