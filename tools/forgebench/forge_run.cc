/*
 * Carries a run from its arguments to its exit. Targets and options are parsed first, then log_on,
 * the optional scratch file and the opening of the target follow, and the record helpers work on
 * kSlot with the key in the library's global c_key. What must be undone at the end is noted in one
 * static run state, which finish reads. Helpers that fail after the logon therefore end through
 * finish, or return a status for the caller to pass to it.
 */
#include "tools/forgebench/forge_run.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tio/mask_records.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/client/installation.h"
#include "vurn/format/tree_modes.h"
#include "vurn/host/stdout_check.h"
#include "vurn/host/sys_fs.h"
#include "vurn/host/sys_io.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace forgebench {
namespace {

// A source larger than this is refused (sources are screens and texts).
constexpr std::size_t kSourceMax = 16u << 20;

// A descriptor of -1 and an empty path mean that there is no scratch file, so finish can be called
// at any stage of the run.
struct RunState {
  const char* program = "forgebench";
  bool logged_on = false;
  std::string scratch_path;
  int scratch_fd = -1;
};
RunState g_run;

}  // namespace

// Nine digits reach at most 999999999, which fits an int, so the loop cannot overflow before the
// comparison with max. With max 255, "0255" gives 255 and "256" gives -1.
int decimal_number(std::string_view text, int max) {
  if (text.empty() || text.size() > 9) return -1;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value <= max ? value : -1;
}

// Even an empty text yields one empty field, so fields[0] exists in every case. "0:/TIO:/MASKS:"
// counts four fields, the last one empty.
Target split_target(std::string_view text, bool two_fields_on_device_0) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t colon = text.find(':');
    fields.push_back(text.substr(0, colon));
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  Target t;
  t.fields = static_cast<int>(fields.size());
  if (two_fields_on_device_0 && fields.size() == 2) {
    t.device = 0;
    t.volume = fields[0];
    t.file = fields[1];
    return t;
  }
  t.device = decimal_number(fields[0], 255);
  if (fields.size() > 1) t.volume = fields[1];
  if (fields.size() > 2) t.file = fields[2];
  return t;
}

Options parse_options(int argc, char** argv, int first) {
  Options o;
  for (int i = first; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-' || arg[1] == '\0') continue;
    // Letters can share one argument until one takes a value: "-tl5" skips t and reads 5 as the
    // language.
    for (const char* p = arg + 1; *p != '\0'; ++p) {
      const char letter = *p;
      if (letter == 't') continue;
      if (letter == 'u') {
        if (p[1] == '\0') ++i;  // its value is taken and ignored, as getopt would
        break;
      }
      if (letter != 'l' && letter != 'f') {
        std::fprintf(stderr, "\nINVALID COMMAND LINE OPTION %c.\n", letter);
        continue;
      }
      // The value is the rest of this argument or the whole next one, even if that starts with a
      // dash: "-f -l" names a source called "-l".
      const char* value = p[1] != '\0' ? p + 1 : (i + 1 < argc ? argv[++i] : nullptr);
      if (value == nullptr) {
        std::fprintf(stderr, "\nINVALID COMMAND LINE OPTION %c.\n", letter);
        break;
      }
      if (letter == 'l') {
        // The limit keeps kMaskLanguageBase plus the language within one byte, the form in which
        // delete_old_records compares it with a record's first byte.
        o.language = decimal_number(value, 255 - tio::kMaskLanguageBase);
        o.language_ok = o.language >= 0;
      } else {
        o.source_given = true;
        o.source_path = value;
        // Outside the data tree: the source file the user names.
        o.source = vurn::UniqueFd(vurn::sys_open(value, O_RDONLY | O_CLOEXEC));
        if (!o.source.valid()) {
          std::fprintf(stderr, "%s: Cant open text file \"%s\".\n", program(), value);
          std::exit(1);
        }
      }
      break;
    }
  }
  return o;
}

bool read_source(const std::string& path, std::vector<std::uint8_t>& out) {
  // Outside the data tree: the source file the user names.
  vurn::UniqueFd fd(vurn::sys_open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return fd.valid() && read_all(fd.get(), out);
}

// Reads the descriptor parse_options opened. By now the run may be logged on and own a scratch
// file, so a failure leaves through finish, unlike the plain exit in parse_options.
std::vector<std::uint8_t> read_option_source(Options& options) {
  std::vector<std::uint8_t> source;
  if (!read_all(options.source.get(), source)) {
    std::fprintf(stderr, "%s: Cant open text file \"%s\".\n", program(), options.source_path.c_str());
    finish(1);
  }
  options.source.reset();
  return source;
}

bool read_all(int fd, std::vector<std::uint8_t>& out) {
  out.clear();
  std::uint8_t chunk[8192];
  for (;;) {
    const std::int64_t got = vurn::sys_read_some(fd, chunk, sizeof chunk);
    if (got < 0) return false;
    if (got == 0) return true;
    // Tested before the insert, so the buffer never passes 16777216 bytes; a source of exactly
    // that size is accepted.
    if (out.size() + static_cast<std::size_t>(got) > kSourceMax) {
      errno = EFBIG;
      return false;
    }
    out.insert(out.end(), chunk, chunk + got);
  }
}

void set_program(const char* name) { g_run.program = name; }
const char* program() { return g_run.program; }

void log_on() {
  ::umask(vurn::kInstallationUmask);
  if (c_init(0) != 1) {
    std::printf("Toolkit initialization failure %s\n", g_run.program);
    std::fflush(stdout);
    vurn::report_installation(g_run.program, c_errcode, c_io_errcode);
    finish(255);
  }
  // Set only after a successful logon, so the finish(255) above does not log off.
  g_run.logged_on = true;
}

void finish(int status) {
  if (g_run.logged_on) (void)c_finish2();  // always succeeds
  g_run.logged_on = false;
  if (g_run.scratch_fd >= 0) vurn::sys_close(g_run.scratch_fd);
  g_run.scratch_fd = -1;
  // The name is ours: it was made new by this run. A failure leaves a
  // stray scratch file, nothing of the run's result.
  if (!g_run.scratch_path.empty()) (void)vurn::sys_unlink(g_run.scratch_path.c_str());
  std::fflush(stderr);
  std::exit(output_checked(status));
}

int output_checked(int status) { return vurn::stdout_exit_status(g_run.program, status, kWriteFailed); }

// Only the low eight bits reach the parent as exit status: -1 becomes 255, and 256, whose low byte
// is 0, becomes 1.
int failure_status(int c_status_value) {
  const int low = c_status_value & 0xFF;
  return low != 0 ? low : 1;
}

void make_scratch(const char* prefix) {
  const char* kwe = std::getenv("KWE");
  std::string name = (kwe != nullptr && *kwe != '\0' ? std::string(kwe) + "/tmp" : std::string("/tmp")) + "/" +
                     prefix + "XXXXXX";
  // The call replaces the X characters in name itself, so the path is stored afterwards, and only
  // on success: finish then unlinks nothing this run did not create.
  const int fd = vurn::sys_mkstemp(name.data());
  if (fd < 0) {
    // The fprintf below may change errno, which perror still needs.
    const int error = errno;
    std::fprintf(stderr, "%s: Cant create temporary file %s\n", g_run.program, name.c_str());
    errno = error;
    std::perror(name.c_str());
    finish(10);
  }
  g_run.scratch_fd = fd;
  g_run.scratch_path = name;
}

void scratch_write(std::string_view text) {
  if (g_run.scratch_fd >= 0) (void)vurn::sys_write_all(g_run.scratch_fd, text.data(), text.size());
}

void open_device_and_volume(const Target& target) {
  if (c_opdev(target.device) != 1) {
    std::fprintf(stderr, "Cant open device %d\n", target.device);
    finish(2);
  }
  if (c_opvol(target.device, target.volume.c_str()) != 1) {
    std::fprintf(stderr, "Cant open volume \"%s\"\n", target.volume.c_str());
    finish(3);
  }
}

void open_target_file(const Target& target) {
  if (c_opvol(target.device, target.volume.c_str()) != 1) {
    std::fprintf(stderr, "%s: Cant open volume \"%s\".\n", g_run.program, target.volume.c_str());
    finish(3);
  }
  if (c_opdata(kSlot, target.file.c_str()) != 1) {
    std::fprintf(stderr, "%s: Cant open data file \"%s\".\n", g_run.program, target.file.c_str());
    (void)c_clvol();  // the run ends either way
    finish(5);
  }
  hold_target_file();
}

void hold_target_file() {
  constexpr int kWriteThrough = 0;
  if (cif_protfile(kSlot) == 1) (void)cif_holdfile(kSlot, kWriteThrough);
}

// A failed close outranks the status passed in: 8 becomes 11.
int close_target_file(const Target& target, int status) {
  if (c_close(kSlot) != 1) {
    std::fprintf(stderr, "%s: Cant close file \"%s\"\n", g_run.program, target.file.c_str());
    status = 11;
  }
  (void)c_clvol();  // nothing of the run's result depends on it
  return status;
}

// The length is checked before c_key is touched, so a refused key leaves the old one in place.
// Clearing first keeps the tail of a longer earlier key out of a shorter one.
bool set_key(std::string_view key) {
  if (key.size() > static_cast<std::size_t>(tio::kRecordKeyMax)) return false;
  std::memset(c_key, 0, sizeof c_key);
  std::memcpy(c_key, key.data(), key.size());
  return true;
}

int delete_old_records(int only_first_byte) {
  // The extra zero byte ends the string even when c_key is full, and the copy keeps the messages
  // on the requested key if a read changes c_key.
  char key[sizeof c_key + 1] = {};
  std::memcpy(key, c_key, sizeof c_key);
  static char record[65536];
  c_rec = 0;
  for (;;) {
    if (c_rdkey(record, kSlot, 0) != 1) {
      // These two statuses end the loop as success; any other failed read is reported and gives 7.
      if (c_status == 0 || c_status == 2) return 0;
      if (c_status == -1)
        std::fprintf(stderr, "UNIX error reading record \"%s\", STATUS=%d\n", key, c_errcode);
      else if (c_status == -2)
        std::fprintf(stderr, "VURN error reading record \"%s\", STATUS=%d\n", key, c_errcode);
      else
        std::fprintf(stderr, "Cant read record \"%s\", C_STATUS=%d\n", key, c_status);
      return 7;
    }
    // The length is tested first because the static buffer may still hold an earlier record's
    // byte. The cast matters where char is signed: 0x85 would compare as -123 and never match.
    if (only_first_byte >= 0 && (c_strl < 1 || static_cast<std::uint8_t>(record[0]) != only_first_byte)) continue;
    if (c_delete(kSlot, 0) != 1) {
      std::fprintf(stderr, "Cant delete record \"%s\"\n", key);
      return 9;
    }
  }
}

}  // namespace forgebench
