// menumerge: the command line (getopt letters "d:hm:rvx?") and its checks
// before the run (menumerge.h).
#include <regex.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tools/menumerge/menumerge.h"
#include "vurn/format/tree_modes.h"

namespace {

// Counted in bytes by std::string::size: 25 pass, 26 are refused.
constexpr std::size_t kDescriptionMax = 25;

// Only prints, to standard error even for -h; the caller chooses the exit status.
void usage(const char* program) {
  std::fputs(
      "This program will merge all records in the /SCF file in the /UPDATE volume\n"
      "into the /SCF file in /SYSVOL. It will update the existing /SYSMENU menu\n"
      "record's description field with a new description. The only fields to\n"
      "be preserved in /SYSVOL are the security name, security function and\n"
      "description. All menu items will be overwritten except menu items in\n"
      "/SYSMENU.\n",
      stderr);
  std::fprintf(stderr,
               "\n    usage: %s -d<text> [-h -m -v]\n\n"
               "        -d  text   : /SYSMENU menu record description field text\n"
               "        -h         : This help\n"
               "        -m  regexp : Update description field only if current description\n"
               "                   : matches this regular expression\n"
               "                   : (see man page for \"ed\")\n"
               "        -r         : Do not remove temporary file 0:/UPDATE/SCFCOPY\n"
               "                   : This is intended for debugging only\n"
               "        -v         : Verbose mode (stdout)\n\n"
               "    example: %s -d\"J/OXB 1.0.5\" -m\".*OXB.*\"\n\n"
               "    This will change the /SYSMENU description to \"J/OXB 1.0.5\" only if\n"
               "    the current description contains \"OXB\".\n",
               program, program);
}

// Returns 1 so that main can report and end in one statement. It is used only before run, when no
// library session or file is open yet.
int refuse(const char* program, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", program, message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // run keeps a pointer to this object until the process ends, so it has to live in main for the
  // whole run.
  menumerge::Options o;
  const char* slash = std::strrchr(argv[0], '/');
  o.program = slash != nullptr ? slash + 1 : argv[0];
  const char* program = o.program.c_str();
  // Kept apart from the text itself, so that an empty -d argument still counts as given.
  bool described = false;
  // Compiled only after the loop, so a repeated -m leaves just the last pattern to compile.
  std::string match;
  // Silences getopt's own messages; the usage text takes their place.
  opterr = 0;
  for (int c; (c = ::getopt(argc, argv, "d:hm:rvx?")) != -1;) {
    switch (c) {
      case 'd':
        o.description = optarg;
        described = true;
        break;
      case 'm':
        match = optarg;
        o.match_given = true;
        break;
      case 'r': o.keep_copy = true; break;
      case 'v': o.verbose = true; break;
      case 'x': usage(program); return 1;
      case 'h': usage(program); return 0;
      case '?':
        // getopt returns '?' for the listed letter, for an unknown one and for a missing argument
        // alike, so optopt has to tell them apart. A bare -d leaves 'd' there and ends with 1.
        usage(program);
        // -? asks for help; any other letter is a mistake, never a merge
        // reported as done.
        return optopt == '?' || optopt == 0 ? 0 : 1;
      default: usage(program); return 1;
    }
  }
  if (!described) return refuse(program, "-d<description_text> option required");
  if (o.description.size() > kDescriptionMax)
    return refuse(program, "Description text cannot exceed " + std::to_string(kDescriptionMax) + " chars");
  // Flags of 0 select basic regular expressions, the kind ed uses, where grouping parentheses need
  // backslashes. The pattern is not anchored: OXB alone matches the same descriptions as .*OXB.*
  // does.
  if (o.match_given && regcomp(&o.match, match.c_str(), 0) != 0)
    return refuse(program, "Invalid regular expression in -m option");
  ::umask(vurn::kInstallationUmask);
  // Control does not come back from here: run ends through finish, which closes the files and
  // exits the process.
  return menumerge::run(o);
}
