// Puts a stand-in for the user-number server on PATH as "tallyd", for tests
// of a logon that finds the shared tables missing and starts the server.
// The previous PATH comes back when the object goes.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/sandbox.h"

namespace testsupport {

enum class TallydStandin {
  kCreate,  // creates the shared tables and ends
  kIdle,    // ends without creating anything
};

class TallydOnPath {
 public:
  TallydOnPath(const Sandbox& sandbox, TallydStandin kind) {
    const char* old = std::getenv("PATH");
    saved_path_ = old != nullptr ? old : "";
    const std::string bin = sandbox.path("standin-bin");
    std::filesystem::create_directories(bin);
    const std::string script = std::string(MOKAL_SOURCE_DIR) + "/tests/support/bin/" +
                               (kind == TallydStandin::kCreate ? "tallyd-standin-create"
                                                               : "tallyd-standin-idle");
    std::filesystem::remove(bin + "/tallyd");
    std::filesystem::create_symlink(script, bin + "/tallyd");
    ::setenv("MOKAL_SHMCREATE", (std::string(MOKAL_BINARY_DIR) + "/tests/support/shmcreate").c_str(), 1);
    ::setenv("PATH", (bin + ":" + saved_path_).c_str(), 1);
  }
  ~TallydOnPath() { ::setenv("PATH", saved_path_.c_str(), 1); }
  TallydOnPath(const TallydOnPath&) = delete;
  TallydOnPath& operator=(const TallydOnPath&) = delete;

 private:
  std::string saved_path_;
};

}  // namespace testsupport
