// What the interpreter's fuzz targets set up before their first input: the
// output libFuzzer closes for them and a scratch folder removed at exit.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace testsupport::fuzz {

// Adds flags to libFuzzer's arguments, the target's own settings behind
// those of the command line (for example -close_fd_mask=2, which closes
// standard error: the reports of run-time errors would otherwise fill the
// fuzzer's log).
inline void add_flags(int* argc, char*** argv, std::initializer_list<const char*> flags) {
  static std::vector<std::string> kept;
  static std::vector<char*> args;
  kept.assign(flags.begin(), flags.end());
  args.assign(*argv, *argv + *argc);
  for (std::string& f : kept) args.push_back(f.data());
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size()) - 1;
  *argv = args.data();
}

// Makes parent/name.XXXXXX, removed when the target exits normally; aborts
// when it cannot be made.
inline std::string scratch_dir(const std::string& parent, const char* name) {
  static std::string dir;
  std::string pattern = parent + "/" + name + ".XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  dir = pattern;
  std::atexit([] { std::filesystem::remove_all(dir); });
  return dir;
}

}  // namespace testsupport::fuzz
