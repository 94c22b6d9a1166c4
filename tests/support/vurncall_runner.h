// Runs the vurncall tool (tools/vurncall/main.cc) on a script: the
// script is written to a file in the sandbox and fed to the tool's standard
// input; its standard error is dropped. For tests of the library as a
// program sees it, one answer line per script line.
#pragma once

#include <string>

#include "tests/support/sandbox.h"

namespace testsupport {

struct VurncallRun {
  std::string out;     // the answer lines
  int exit_code = -1;  // -1 when the tool did not start or did not exit normally
};

// One run of vurncall with the command-line `options` ("" for none).
VurncallRun run_vurncall(const Sandbox& sandbox, const std::string& options, const std::string& script);

// One run without options that is expected to exit 0; its answer lines.
std::string run_vurncall_script(const Sandbox& sandbox, const std::string& script);

}  // namespace testsupport
