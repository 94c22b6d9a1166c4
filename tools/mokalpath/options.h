// mokalpath's command line: getopt letters "aD?ldvfhcpo". The report
// options select report bits (none selected means all of them), -f asks for
// repairs, -v for every entry name, -D for the dump of the library slots;
// -h shows the manual page and -? the usage text instead of a run.
#pragma once

#include <cstdio>

namespace mokalpath {

enum class Action {
  kRun,
  kUsage,   // -?: the usage text, exit 0
  kManual,  // -h: the manual page through the pager
};

struct Options {
  Action action = Action::kRun;
  unsigned bits = 0;  // report bits (report.h), all when no option chose any
  bool fix = false;
  bool verbose = false;
  bool debug = false;
};

// Parses the command line; an unknown letter is reported on `err` and
// parsing goes on. The first -h or -? ends parsing.
Options parse_options(int argc, char** argv, std::FILE* err);

void print_usage(std::FILE* out);

}  // namespace mokalpath
