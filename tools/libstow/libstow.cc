// libstow: stores one compiled object file as a numbered program of a
// program library, after the compiler. It checks the object's 80-byte
// header, decides the program number, tells every running interpreter to
// forget the old copy, and keeps the object through the library's store
// command. The report goes to standard error (and standard output); the
// exit status is the error number (0 when kept). The object file's layout
// is in vurn/format/library_format.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "interp/data/program_purge.h"
#include "tools/libstow/libstow_errors.h"
#include "vurn/client/installation.h"
#include "vurn/client/name_index.h"
#include "vurn/client/vurn_errtext.h"
#include "vurn/format/library_format.h"
#include "vurn/format/tree_modes.h"
#include "vurn/host/sys_fs.h"
#include "vurn/host/sys_io.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace {

constexpr int kLibrarySlot = 20;
constexpr std::size_t kPathMax = 259;
// Bounds of the names taken from options and the header (the library's
// name rules): volumes as OPEN VOLUME takes them, library names as the
// library's control area packs them, program names as an index key.
constexpr std::size_t kVolumeMax = 21;
constexpr std::size_t kLibraryMax = 8;
constexpr std::size_t kProgramNameMax = vurn::kProgramNameMax;
constexpr std::size_t kTitleMax = 76;

struct Run {
  // keep target
  int device = -1;
  std::string volume, library, name, object;
  int number = -1;
  int start_sector = 0, sectors = 0, errors = 0, field7 = 0, object_start = 0;
  std::string title;
  int user = 0;
  bool t_flag = false;
  // flags
  bool header_read = false, listing = false, quiet = false, logged_on = false;
  bool protected_lib = false, library_open = false, skip_conflict = false, overlay = false;
  bool keep_target_given = false, library_given = false;
  int lockref = 0;
  unsigned char u_count = 0;
  bool keep = true;
};
Run g;

void both(bool to_stdout, const char* format, ...) __attribute__((format(printf, 2, 3)));
void both(bool to_stdout, const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (to_stdout) {
    va_list copy;
    va_copy(copy, args);
    std::vfprintf(stdout, format, copy);
    va_end(copy);
  }
  std::vfprintf(stderr, format, args);
  va_end(args);
}

[[noreturn]] void finish_and_exit(int status) {
  if (g.protected_lib) (void)c_unprot(0, g.lockref);
  if (g.logged_on) (void)c_finish2();
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(status);
}

// Ends with error e; its text is formatted from the error table with the
// arguments.
[[noreturn]] void fail(int e, ...) {
  if (g.protected_lib) (void)c_unprot(0, g.lockref);
  g.protected_lib = false;
  if (g.logged_on) (void)c_finish2();
  g.logged_on = false;
  if (g.header_read)
    both(!g.listing && !g.quiet, "\nLIB: %s  OBJ: %s  PROG #%d  %d ERROR(S)", g.library.c_str(), g.name.c_str(),
         g.number, g.errors);
  if (e != 102) {
    char text[512];
    va_list args;
    va_start(args, e);
    std::vsnprintf(text, sizeof text, libstow_error_format(e), args);
    va_end(args);
    both(!g.quiet, "\n%s", text);
  }
  both(!g.quiet, "\n%s NOT KEPT\n\n", g.name.c_str());
  finish_and_exit(e & 0xFF);
}

// An unexpected status of a library command.
[[noreturn]] void vurn_failure(const char* command) {
  char text[128];
  if (c_status == -1) fail(300, c_errcode, command, std::strerror(c_errcode));
  if (c_status == -2) {
    vurn_errtext(c_errcode, text, sizeof text);
    fail(301, c_errcode, command, text);
  }
  vurn_errtext(c_errcode, text, sizeof text);
  fail(301, c_status, command, text);
}

// A whole non-negative decimal number; false for anything else.
bool decimal(const std::string& text, int* value) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  *value = std::atoi(text.c_str());
  return true;
}

// "dev:vol:lib" into the keep target.
void take_keep_target(const std::string& spec) {
  g.keep_target_given = true;
  const std::size_t a = spec.find(':');
  const std::string dev = spec.substr(0, a);
  std::string rest = a == std::string::npos ? "" : spec.substr(a + 1);
  const std::size_t b = rest.find(':');
  g.volume = rest.substr(0, b);
  g.library = b == std::string::npos ? "" : rest.substr(b + 1);
  g.library_given = !g.library.empty();
  if (g.library == "NOT_KEPT") g.keep = false;
  if (!decimal(dev, &g.device)) g.device = -1;
}

std::string absolute(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

// Reads from the file's start until `size` bytes are in or the file ends
// (a pipe too): the bytes read, or -1 with errno.
std::int64_t read_start(int fd, char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const std::int64_t got = vurn::sys_read_some(fd, data + done, size - done);
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<std::int64_t>(done);
}

// The overlay options file: the first line's six comma-separated fields
// (its first 256 bytes at the most).
void read_overlay_options(const char* file) {
  // Outside the data tree: the options file the user names.
  vurn::UniqueFd f(vurn::sys_open_regular(file));
  if (!f.valid()) fail(110, file);
  char line[257] = {};
  const std::int64_t got = read_start(f.get(), line, sizeof line - 1);
  if (got <= 0) fail(110, file);
  line[std::strcspn(line, "\n")] = 0;
  std::string fields[6];
  std::string rest = line;
  for (int i = 0; i < 6; ++i) {
    const std::size_t comma = rest.find(',');
    fields[i] = rest.substr(0, comma);
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
  }
  take_keep_target(fields[0]);
  g.object = absolute(fields[1]);
  g.number = std::atoi(fields[2].c_str());
  g.start_sector = std::atoi(fields[3].c_str());
  g.sectors = std::atoi(fields[4].c_str());
  g.object_start = std::atoi(fields[5].c_str());
  g.overlay = true;
}

void open_library() {
  if (g.library_open) return;
  if (c_opvol(g.device, g.volume.c_str()) == 0) {
    switch (c_status) {
      case 1: fail(121);
      case 2: fail(122);
      case 3: fail(123);
      case 4: fail(124);
      case 9: fail(125);
      case 10: fail(126);
      default: vurn_failure("c_opvol");
    }
  }
  if (c_doplib(kLibrarySlot, g.library.c_str()) == 0) {
    if (c_status == 2) fail(100, g.library.c_str());
    if (c_status == 3) fail(127);
    if (c_status != 1) vurn_failure("c_doplib");
    g.skip_conflict = true;
  }
  g.library_open = true;
  char info[256];
  c_track = 0;
  c_sect = 3;
  if (c_rdsect(kLibrarySlot, info, 1, 0) == 0) {
    if (c_status == 2) fail(128);
    if (c_status == 4) fail(129);
    vurn_failure("c_rdsect");
  }
  if (c_protfile(kLibrarySlot, &g.lockref) != 0) g.protected_lib = true;
}

// The next record of the program-name index: false at its end. A read
// that fails ends the run with the library's error: taken for the end, it
// would make a program that is there look absent, to be stored again under
// a new number.
bool next_index_record(std::string* key, int* number) {
  const vurn::IndexRead r = vurn::next_index_record(kLibrarySlot, key, number);
  if (r == vurn::IndexRead::kFailed) vurn_failure("c_rdkey");
  return r == vurn::IndexRead::kRecord;
}

// The number of program name in the library's name index, -1 when absent.
int indexed_number(const std::string& name) {
  int number = -1;
  const vurn::IndexRead r = vurn::indexed_number(kLibrarySlot, name, &number);
  if (r == vurn::IndexRead::kFailed) vurn_failure("c_rdkey");
  return r == vurn::IndexRead::kRecord ? number : -1;
}

int first_free_number() {
  char sizes[256];
  c_track = 0;
  c_sect = 2;
  if (c_rdsect(kLibrarySlot, sizes, 1, 0) == 0) vurn_failure("c_rdsect");
  for (int n = 0; n < 256; ++n)
    if (sizes[n] == 0) return n;
  fail(109);
}

void read_header() {
  char header[vurn::kObjectHeaderSize];
  std::int64_t got = 0;
  {
    // Only a regular file: a pipe in its place is never waited on.
    // Outside the data tree: the object file the user names.
    vurn::UniqueFd fd(vurn::sys_open_regular(g.object.c_str()));
    if (!fd.valid()) {
      if (errno == ENOENT) fail(114);
      const int e = errno;
      fail(300, e, "open of object", e == EINVAL ? "not a regular file" : std::strerror(e));
    }
    got = read_start(fd.get(), header, sizeof header);
    if (got < 0) {
      const int e = errno;
      fail(300, e, "read of object", std::strerror(e));
    }
  }
  // Shorter than its header: no header at all.
  const std::string_view magic = vurn::kObjectHeaderMagic;
  if (got < static_cast<std::int64_t>(sizeof header) || std::memcmp(header, magic.data(), magic.size()) != 0) fail(107);
  std::string fields[7];
  std::size_t at = magic.size();
  for (int i = 0; i < 7; ++i) {
    const char end = i < 6 ? '\n' : '+';
    const void* found = std::memchr(header + at, end, sizeof header - at);
    if (found == nullptr) fail(107);
    const std::size_t stop = static_cast<std::size_t>(static_cast<const char*>(found) - header);
    fields[i].assign(header + at, stop - at);
    at = stop + 1;
  }
  if (!decimal(fields[4], &g.sectors) || !decimal(fields[5], &g.errors) || !decimal(fields[6], &g.field7))
    fail(107);
  g.title = fields[0];
  if (!g.library_given) g.library = fields[1];
  if (g.name.empty() && !fields[2].empty()) g.name = fields[2];
  if (g.number < 0 && !fields[3].empty() && !decimal(fields[3], &g.number)) fail(107);
  if (g.name.empty()) g.name = g.title;
  if (g.library.size() > kLibraryMax || g.library.empty() || g.name.size() > kProgramNameMax ||
      g.title.size() > kTitleMax)
    fail(105);
  g.header_read = true;
  if (g.errors > 0 && g.u_count != 1) fail(102);
  if (g.number < 0) {
    open_library();
    g.number = indexed_number(g.name);
    if (g.number < 0) g.number = first_free_number();
  }
}

void conflict_check() {
  int result = 0, other_number = 0;
  std::string other_name;
  c_rec = 0;
  std::string key;
  int number = 0;
  while (next_index_record(&key, &number)) {
    const bool same_name = key == g.name;
    if (same_name && number == g.number) continue;
    if (same_name && g.number < 0) {
      g.number = number;
    } else if (same_name) {
      result = 1;
      other_number = number;
    } else if (number == g.number && result == 0) {
      result = 2;
      other_name = key;
    }
  }
  if (result == 1) fail(111, g.name.c_str(), other_number);
  if (result == 2 && g.u_count != 1) fail(112, g.number, other_name.c_str());
}

// Asked for (no arguments, -?): the usage on standard output, exit 0. After
// a bad option or a missing argument: on standard error, exit 2, so that a
// script never reads a mistyped command as a kept program.
constexpr int kUsageStatus = 2;
[[noreturn]] void usage(bool asked = true) {
  std::FILE* to = asked ? stdout : stderr;
  std::fputs("usage:\tlibstow -kkeep_path [-nprogname] [-pprogram] [-sstart_sector] [-u]\n", to);
  std::fputs("\t[-o [path/]objname.j] [-M mach code options]\n", to);
  std::fflush(to);
  std::exit(asked ? 0 : kUsageStatus);
}

}  // namespace

int main(int argc, char** argv) {
  struct stat out {}, err {};
  g.quiet = vurn::sys_fstat(1, out) && vurn::sys_fstat(2, err) && out.st_dev == err.st_dev &&
            out.st_ino == err.st_ino;
  if (argc < 2) usage();
  std::string overlay_file;
  int failure = 0;
  opterr = 0;
  // The options F:k:n:p:s:?lUitu:o:M:, with '?' left to getopt's own answer
  // for a letter it does not know: that is how -? is told apart from a bad
  // option (optopt is then '?').
  for (int c; failure == 0 && (c = ::getopt(argc, argv, "F:k:n:p:s:lUitu:o:M:")) != -1;) {
    const std::string value = optarg != nullptr ? optarg : "";
    switch (c) {
      case 'F': {
        const long n = std::strtol(value.c_str(), nullptr, 10);
        if ((n & 0xFF) != 0) failure = static_cast<int>(n);
        break;
      }
      case 'k': take_keep_target(value); break;
      case 'n': g.name = value; break;
      case 'p':
        if (!decimal(value, &g.number) || g.number > 255) fail(105);
        break;
      case 's': g.start_sector = std::atoi(value.c_str()); break;
      case 'o': g.object = absolute(value); break;
      case 'u': g.user = std::atoi(value.c_str()); break;
      case 'l': g.listing = true; break;
      case 'U': ++g.u_count; break;
      case 't': g.t_flag = true; break;
      case 'i': break;
      case 'M': overlay_file = value; break;
      default: usage(optopt == '?');
    }
  }
  if (failure != 0) {
    if (failure >= 200 && failure <= 299) fail(failure);
    fail(113, failure);
  }
  if (!overlay_file.empty()) read_overlay_options(overlay_file.c_str());
  if (!g.keep) {
    both(!g.quiet, "\n%s NOT KEPT\n\n", g.name.c_str());
    finish_and_exit(0);
  }
  if (g.device < 0) fail(103);
  if (g.volume.empty() || g.volume.size() > kVolumeMax) fail(104);
  if (!g.keep_target_given || g.library.size() > kLibraryMax || g.name.size() > kProgramNameMax) fail(105);
  if (g.object.empty() || g.object.size() > kPathMax) fail(106);

  ::umask(vurn::kInstallationUmask);
  if (c_init2(g.user, g.t_flag ? 1 : 0) == 0) {
    vurn::report_installation("libstow", c_errcode, c_io_errcode);
    vurn_failure("c_init");
  }
  g.logged_on = true;
  if (g.overlay) {
    g.errors = g.field7 = 0;
    g.skip_conflict = true;
    g.name.clear();
  } else {
    read_header();
  }
  if (g.library == "/USERLIB" && !(g.number == 0 || g.number == 1 || (g.number >= 230 && g.number <= 246)))
    fail(115, g.library.c_str());
  open_library();
  if (!g.skip_conflict) conflict_check();
  std::strncpy(c_key, g.library.c_str(), sizeof c_key - 1);
  c_key[sizeof c_key - 1] = 0;
  if (c_getlibno() == 0) fail(100, g.library.c_str());
  // Every interpreter forgets its copy before the new one is stored.
  (void)interp::data::purge_broadcast(c_vol, c_lib, g.number);
  if (c_keepobj(kLibrarySlot, g.name.c_str(), g.number, g.object.c_str(), g.start_sector, g.sectors,
                g.overlay ? 1 : 0, g.object_start) == 0) {
    if (c_status >= 1 && c_status <= 6) fail(libstow_keep_error(c_status));
    vurn_failure("c_keep_obj");
  }
  if (g.protected_lib) (void)c_unprot(0, g.lockref);
  g.protected_lib = false;
  (void)c_finish2();
  g.logged_on = false;
  both(!g.listing && !g.quiet, "\n%d ERROR(S)\n\n", g.errors);
  const std::time_t now = std::time(nullptr);
  const char* when = std::ctime(&now);
  std::fprintf(stderr, "KEPT ON VOLUME %s LIBRARY %s PROG# %d %s\n%s\n", g.volume.c_str(), g.library.c_str(),
               g.number, g.name.c_str(), when);
  if (g.listing)
    std::fprintf(stdout, "%-26.26s%-21.21s%5.1d%15.15s%11.3d\n", g.title.c_str(), g.name.c_str(), g.errors,
                 g.library.c_str(), g.number);
  else if (!g.quiet)
    std::fprintf(stdout, "KEPT ON VOLUME %s LIBRARY %s PROG# %d %s\n%s\n", g.volume.c_str(), g.library.c_str(),
                 g.number, g.name.c_str(), when);
  finish_and_exit(0);
}
