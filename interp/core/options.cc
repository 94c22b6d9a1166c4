// The command line of the interpreter: options, the usage and version texts,
// the trace file and the stop keys of KWE_STOP; the process-wide state they
// fill (runtime.h).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "interp/core/inter.h"
#include "interp/core/runtime.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/sys_fs.h"

namespace interp::core {

StartSettings g_settings;
ProcessState g_proc;

namespace {

constexpr const char* kVersionText = "@(#)version\t1.36 - 09/06/25 (J/OXB 5.0.0)";

const char* base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// A whole decimal number from lo to hi; anything else (no digits, trailing
// text, out of range) is a bad command line: usage, exit 9. A value cut
// down silently would start something other than what was asked for.
long option_number(char** argv, const char* text, long lo, long hi) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != 0 || errno != 0 || v < lo || v > hi) inter_usage(argv);
  return v;
}

}  // namespace

void inter_usage(char** argv) {
  std::fprintf(stderr,
               "Usage: %s [options]\n\t[-d DEV] [-v VOLUME] [-l LIB] [-p PROG] [-u USER]\n"
               "\t[-t PVOL-LIB-PROG-SEG-BYTE] [-P PROGRAM_NAME] [-N INITTIAL_N]\n"
               "\t(-P starts program 203 of the library with KEY := PROGRAM_NAME, N0 := INITTIAL_N)\n",
               argv[0]);
  std::exit(9);
}

void open_trace_file() {
  if (g_settings.trace != nullptr) return;
  char path[64];
  std::snprintf(path, sizeof path, "/tmp/i_inter%d", static_cast<int>(::getpid()));
  // A fixed name in a shared directory: never through a link, private.
  // Outside the data tree: the trace file in /tmp.
  const int fd = vurn::sys_open_shared(path, O_WRONLY | O_CREAT | O_TRUNC, 0600,
                                       vurn::SharedFileOwner::kRealUser);
  if (fd < 0) return;
  g_settings.trace = ::fdopen(fd, "w");
  if (g_settings.trace == nullptr) vurn::sys_close(fd);
}

void parse_options(int argc, char** argv) {
  ::opterr = 0;
  int c;
  while ((c = ::getopt(argc, argv, "DEIVd:v:l:p:u:t:P:N:s")) != -1) {
    switch (c) {
      case 'D':
        open_trace_file();
        break;
      case 'E': {
        g_settings.emulation = true;
        const int fd = vurn::sys_open("/dev/tty", O_RDWR | O_CLOEXEC);
        if (fd < 0) {
          std::fputs("Can't open /dev/tty\n", stderr);
          std::exit(1);
        }
        g_settings.emulation_fd = fd;
        break;
      }
      case 'I':
        g_settings.monitor_enable = true;
        break;
      case 'V':
        std::printf("%s\n", kVersionText);
        std::exit(0);
      case 'd':
        g_settings.device = static_cast<int>(option_number(argv, optarg, 0, 255));
        break;
      case 'v':
        g_settings.volume = optarg;
        break;
      case 'l':
        g_settings.library = optarg;
        break;
      case 'p':
        g_settings.program = static_cast<int>(option_number(argv, optarg, 0, 255));
        break;
      case 'u':
        g_settings.user_request_pid = static_cast<int>(option_number(argv, optarg, 1, INT_MAX));
        break;
      case 't': {
        g_settings.monitor_at_start = true;
        unsigned byte = 0;
        if (std::sscanf(optarg, "%2d-%2d-%3d-%2d-%2X", &g_settings.target_pvol,
                        &g_settings.target_lib, &g_settings.target_prog, &g_settings.target_seg,
                        &byte) < 5)
          inter_usage(argv);
        if (g_settings.target_pvol < 0 || g_settings.target_lib < 0 || g_settings.target_lib > 63 ||
            g_settings.target_prog < 0 || g_settings.target_prog > 255 || g_settings.target_seg < 0)
          inter_usage(argv);
        g_settings.target_byte = static_cast<int>(byte);
        break;
      }
      case 'P':
        g_settings.has_program_name = true;
        g_settings.program_name = optarg;
        break;
      case 'N':
        g_settings.initial_n0 = static_cast<std::int64_t>(
            static_cast<std::uint32_t>(option_number(argv, optarg, INT32_MIN, UINT32_MAX)));
        break;
      case 's':
        g_settings.server_mode = true;
        break;
      default:
        inter_usage(argv);
    }
  }
  // Words after the options would be ignored: a mistyped command line
  // must not start something else.
  if (optind < argc) inter_usage(argv);
  if (std::strcmp(base_name(argv[0]), "brisander") == 0) {
    g_settings.device = 0;
    g_settings.volume = "/SYSVOL";
    g_settings.library = "BRISAND";
    g_settings.program = 2;
  }
}

void read_stop_keys() {
  const char* v = std::getenv("KWE_STOP");
  g_proc.stop_key_1 = g_proc.stop_key_2 = 0;
  if (v == nullptr || std::strcmp(v, "OFF") == 0) return;
  if (*v == 0) {
    g_proc.stop_key_1 = 11;
    g_proc.stop_key_2 = 12;
    return;
  }
  g_proc.stop_key_1 = v[0] & 0x1F;
  g_proc.stop_key_2 = v[1] & 0x1F;
}

}  // namespace interp::core
