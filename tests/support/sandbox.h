// A private installation for one test: a temporary directory holding the KWE
// root (tmp, log, pid, config, and bin with the stand-ins of the auxiliary
// programs, also first on PATH), the data tree and HOME, with the environment
// pointed at it. Removed again, and PATH and the working directory (when
// the test moved into the sandbox) restored, when the sandbox goes.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& root() const { return root_; }
  std::string kwe() const { return root_ + "/kwe"; }
  std::string data() const { return root_ + "/data"; }
  std::string home() const { return root_ + "/home"; }
  // Path of a file under the sandbox root.
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }

 private:
  std::string root_;
  std::string saved_path_;
  std::string saved_cwd_;
};

// Fixture for tests that need a sandbox.
class SandboxTest : public ::testing::Test {
 protected:
  Sandbox sandbox_;
};

// Whole contents of a file ("" when it cannot be read).
std::string read_file(const std::string& path);
// Writes a file whole; false on failure.
bool write_file(const std::string& path, const std::string& bytes);
// Copies the folder `from` to `to` (which must not exist yet) as "cp -a"
// would, without starting a program: folders, files and symbolic links with
// their modes, times and (as root) owners, and files linked more than once
// inside `from` linked the same way inside `to`. False on failure.
bool copy_tree(const std::string& from, const std::string& to);

}  // namespace testsupport
