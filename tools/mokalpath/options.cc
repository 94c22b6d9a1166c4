/*
 * Turns the command line into one Options value and prints the fixed usage text. Report letters
 * add up as bits, other letters set flags or choose an action, and an empty selection is widened
 * only after the last letter has been read.
 */
#include "tools/mokalpath/options.h"

#include <unistd.h>

#include "tools/mokalpath/report.h"

namespace mokalpath {

Options parse_options(int argc, char** argv, std::FILE* err) {
  Options o;
  // Silences getopt's own messages, so an illegal letter is reported once, on `err`.
  opterr = 0;
  optind = 1;
  for (;;) {
    // getopt does not clear optopt itself: after an unknown "-x" the 'x' would remain, and a later
    // "-?" would be reported as illegal instead of showing the usage.
    optopt = 0;
    const int letter = ::getopt(argc, argv, "aD?ldvfhcpo");
    if (letter == -1) break;
    switch (letter) {
      case 'a': o.bits |= kReportControlAreas; break;
      case 'c': o.bits |= kReportForeign; break;
      case 'd': o.bits |= kReportVerifier; break;
      case 'l': o.bits |= kReportLibraries; break;
      case 'o': o.bits |= kReportOwner; break;
      case 'p': o.bits |= kReportPermissions; break;
      case 'f': o.fix = true; break;
      case 'v': o.verbose = true; break;
      case 'D': o.debug = true; break;
      case 'h': o.action = Action::kManual; return o;
      case '?':
        // getopt names an unknown letter in optopt; "-?" itself leaves it 0.
        if (optopt == 0 || optopt == '?') {
          o.action = Action::kUsage;
          return o;
        }
        std::fprintf(err, "%s: illegal command line switch\n", kProgram);
        break;
      default: break;
    }
  }
  // "-f" alone leaves the bits 0 and so covers every report; "-o -p" gives 0x04 | 0x01 = 0x05 and
  // stays that narrow.
  if (o.bits == 0) o.bits = kReportAll;
  return o;
}

void print_usage(std::FILE* out) {
  std::fprintf(out, "\nUsage : %s -a -c -d -f -h -l -o -p -v -? -D\n\n", kProgram);
  static constexpr const char* kLines[] = {
      "  -a     : report old format data/directory control areas only",
      "  -c     : report non-mokal files only",
      "  -d     : report data/directory file integrity problems only",
      "  -f     : fix problems, must be root",
      "  -h     : display manual help page",
      "  -l     : report library integrity problems only",
      "  -o     : report non-mokal ownership only",
      "  -p     : report permission problems only",
      "  -v     : verbose mode, display all files as processed",
      "  -?     : display usage",
      "  -D     : display debugging information",
  };
  for (const char* line : kLines) std::fprintf(out, "%s\n", line);
  std::fprintf(out, "\nDefault operation: report all problems, do not fix\n");
}

}  // namespace mokalpath
