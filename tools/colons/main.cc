// colons: a filter for MOKAL sources (convert.h) that converts GOSUB and
// LOAD of a program given by name to the program's number in a program
// library's name index (vurn/client/name_index.h).
//
//   colons [-u user] -l dev:vol:lib < source > converted
//
// Exit statuses: 0 every name converted, and -? (the usage); 1 the logon
// failed or the library (with its name index) cannot be opened; 2 no library
// given, a bad option or a missing argument; 3 at least one name was not
// found (the marker line stands in its place); 74 the converted source could
// not be written whole (vurn/host/stdout_check.h).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/colons/convert.h"
#include "vurn/client/installation.h"
#include "vurn/client/name_index.h"
#include "vurn/host/stdout_check.h"
#include "vurn/host/sys_io.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace {

constexpr int kLibraryChannel = 1;
constexpr char kUsage[] = "usage: colons [-u user] -l dev:vol:lib < source > converted\n";

struct Library {
  int device = 0;
  std::string volume, name;
};

// "dev:vol:lib"; a missing part is empty (device 0).
Library split(const std::string& spec) {
  Library l;
  const std::size_t a = spec.find(':');
  l.device = std::atoi(spec.substr(0, a).c_str());
  if (a == std::string::npos) return l;
  const std::size_t b = spec.find(':', a + 1);
  l.volume = spec.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
  if (b != std::string::npos) l.name = spec.substr(b + 1);
  return l;
}

int stop(const char* message, int status, bool logged_on) {
  std::fputs(message, stderr);
  if (logged_on) (void)c_finish2();
  return status;
}

// The errno of the first write of converted text that failed; 0 none. The
// conversion stops there: a cut file is no converted source.
int g_write_error = 0;

// The number of `name` in the library's index, -1 when absent. A read
// that fails counts as absent: the marker line shows the name was not
// converted.
int lookup(std::string_view name) {
  if (name.empty() || name.size() > vurn::kProgramNameMax) return -1;
  int number = -1;
  return vurn::indexed_number(kLibraryChannel, std::string(name), &number) == vurn::IndexRead::kRecord ? number : -1;
}

// Reads standard input through the fault seam in pieces of at most
// kPieceMax characters, each a line with its newline or a part of a longer
// line.
class PieceReader {
 public:
  bool next(std::string* piece) {
    piece->clear();
    for (;;) {
      if (at_ == held_) {
        const std::int64_t got = vurn::sys_read_some(0, buffer_, sizeof buffer_);
        if (got <= 0) return !piece->empty();
        at_ = 0;
        held_ = static_cast<std::size_t>(got);
      }
      const char c = buffer_[at_++];
      *piece += c;
      if (c == '\n' || piece->size() == colons::kPieceMax) return true;
    }
  }

 private:
  char buffer_[4096];
  std::size_t at_ = 0, held_ = 0;
};

int run(int argc, char** argv) {
  int user = 0;
  std::string spec;
  bool library_given = false;
  opterr = 0;
  for (int c; (c = ::getopt(argc, argv, "u:l:")) != -1;) {
    if (c == 'u') user = std::atoi(optarg);
    if (c == 'l') {
      spec = optarg;
      library_given = true;
    }
    // -? asks for the usage; another letter or a missing argument is a
    // mistake. Neither logs on.
    if (c == '?') {
      if (optopt != '?') std::fprintf(stderr, "colons: bad option or missing argument: -%c\n", optopt);
      std::fputs(kUsage, stderr);
      return optopt == '?' ? 0 : 2;
    }
  }
  // A failed logon is a failure: a build that pipes its sources through
  // colons must not go on with empty output.
  if (c_init2(user, 0) == 0) {
    std::fputs("colons: toolkit initialisation failure\n", stderr);
    vurn::report_installation("colons", c_errcode, c_io_errcode);
    return 1;
  }
  if (!library_given) return stop("colons: user failed to specify library\n", 2, true);
  const Library library = split(spec);
  // A library without a name index converts nothing: its open reports
  // status 1 and it is refused as unopened.
  if (c_opvol(library.device, library.volume.c_str()) == 0 || c_doplib(kLibraryChannel, library.name.c_str()) == 0)
    return stop("colons: failed to open library\n", 1, true);
  PieceReader reader;
  std::string piece;
  long errors = 0;
  while (reader.next(&piece)) {
    const colons::Converted out = colons::convert_piece(piece, lookup);
    if (out.unknown) ++errors;
    if (!vurn::sys_write_all(1, out.text.data(), out.text.size())) {
      g_write_error = errno;
      break;
    }
  }
  if (errors > 0) return stop("colons: program name conversion errors have occured\n", 3, true);
  (void)c_finish2();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int status = run(argc, argv);
  return vurn::stdout_exit_status("colons", status, vurn::kOutputLostStatus, g_write_error);
}
