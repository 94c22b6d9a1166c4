// keyplant: the command line (getopt letters "cu:k:d:v:") and the exit
// status of a run (keyplant.h).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/keyplant/keyplant.h"

namespace {

// A whole decimal number (a sign allowed) into *value.
bool number(const char* text, int* value) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  // "12x" stops at the x and an empty string converts nothing, so both are refused. An overflowing
  // number comes back from strtol as its largest or smallest long, which the range test turns away
  // where long is wider than int.
  if (end == text || *end != 0 || v < -2147483647 || v > 2147483647) return false;
  *value = static_cast<int>(v);
  return true;
}

int usage(const char* program) {
  std::printf("USAGE: %s -k pfk_name [-c] [-d devno] [-v volname] -u user\n", program);
  return keyplant::kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  keyplant::Options options;
  // Kept apart from options.user, whose default 0 could not be told from an explicit "-u 0".
  bool user_given = false;
  int c;
  while ((c = ::getopt(argc, argv, "cu:k:d:v:")) != -1) {
    switch (c) {
      case 'c':
        options.clear = true;
        break;
      case 'u':
        if (!number(optarg, &options.user)) return usage(argv[0]);
        user_given = true;
        break;
      case 'k':
        options.key = optarg;
        break;
      case 'd':
        if (!number(optarg, &options.device)) return usage(argv[0]);
        break;
      case 'v':
        options.volume = optarg;
        break;
      // getopt returns '?' for an unknown letter or a missing argument, after its own message on
      // standard error.
      default:
        return usage(argv[0]);
    }
  }
  // An empty -k argument counts as no key at all.
  if (options.key.empty() || !user_given) return usage(argv[0]);
  const int status = keyplant::run(options);
  std::fflush(stdout);
  return status;
}
