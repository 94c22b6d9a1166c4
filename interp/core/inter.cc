/*
 * Brings the interpreter process up and keeps it running. inter_main turns the options into
 * g_settings, init_runtime then builds the process, machine and page state in a fixed order, and
 * inter_run_loop executes IL until the process shuts down. The stop signals record their cause in
 * g_proc and call request_stop, while a fatal signal reports and shuts down directly.
 * restart_longjmp unwinds to the latest sigsetjmp, first the one in init_runtime and later the one
 * in the run loop. Most start-up failures are reported through syserr before shutdown_exit.
 */
#include "interp/core/inter.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "interp/core/il_loop.h"
#include "interp/core/machine.h"
#include "interp/core/runtime.h"
#include "interp/core/service_seam.h"
#include "interp/core/shutdown.h"
#include "interp/core/start_seam.h"
#include "interp/core/sys_io.h"
#include "interp/core/term_seam.h"
#include "interp/core/syserr.h"
#include "interp/core/transfer.h"
#include "interp/core/usernum_client.h"
#include "interp/core/vurn_seam.h"
#include "interp/data/host_info.h"

namespace interp::core {

StartSettings g_settings;
ProcessState g_proc;

namespace {

constexpr key_t kGSemaphoreKey = 0x01474747;
constexpr const char* kVersionText = "@(#)version\t1.36 - 09/06/25 (J/OXB 5.0.0)";

const char* base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// ---- signal handlers: set flags, or leave for the restart point ----

void install(int sig, void (*handler)(int), bool restart);

// An empty handler is not the same as SIG_IGN: an ignored signal would leave a blocking call
// asleep, while a caught one makes it return with EINTR.
void sig_ignore_handler(int) {}

const char* fatal_signal_name(int sig) {
  switch (sig) {
    case SIGILL: return "Illegal instruction";
    case SIGBUS: return "Bus error";
    case SIGSEGV: return "Segmentation violation";
    case SIGSYS: return "Bad argument to system call";
    default: return "Unknown signal";
  }
}

void sig_fatal(int sig) {
  g_proc.fatal_signal = 1;
  // Default actions come back first, so a different fault raised while reporting ends the process
  // instead of entering this handler again.
  for (int s : {SIGBUS, SIGILL, SIGSEGV, SIGSYS}) std::signal(s, SIG_DFL);
  g_proc.terminating_signal = sig;
  if (::setuid(::getuid()) != 0) {
    // Not set-user-id: nothing to give up.
  }
  // The directory is changed only after the user id is dropped, so access to it is checked as the
  // real user.
  const std::string dir = g_proc.root + "/tmp";
  syserr(kModeReport, err::kCoreFile, fatal_signal_name(sig), dir.c_str());
  if (::chdir(dir.c_str()) != 0) {
    // The core file then goes to the current directory.
  }
  shutdown_exit();
}

void sig_child(int) {
  // The handler can interrupt code between a failed call and its look at errno, and waitpid
  // changes errno.
  const int saved = errno;
  // Several exits can merge into one SIGCHLD, so children are reaped until waitpid returns 0 (the
  // rest still run) or an error (none are left).
  for (;;) {
    int status = 0;
    pid_t pid;
    do {
      pid = ::waitpid(-1, &status, WNOHANG);
    } while (pid < 0 && errno == EINTR);
    if (pid <= 0) break;
    // The child in callunix_child has its status kept for whoever waits on it, written before the
    // done flag that announces it. Any other child goes to child_died.
    if (g_proc.callunix_child != 0 && pid == g_proc.callunix_child) {
      g_proc.callunix_status = status;
      g_proc.callunix_done = 1;
    } else {
      child_died(pid);
    }
  }
  errno = saved;
}

void sig_term(int sig) {
  g_proc.terminating_signal = sig;
  request_stop();
}

// Unlike sig_term, this leaves terminating_signal as it was; the request is told apart by
// terminate_request.
void sig_usr2(int) {
  g_proc.terminate_request = 1;
  request_stop();
}

// The stop key: the terminal's interrupt character, then the second key.
void sig_interrupt(int) {
  // Further interrupts are discarded while the second key is awaited. The read below blocks inside
  // the handler until a byte, an end of input or an error comes.
  std::signal(SIGINT, SIG_IGN);
  term_clear_typeahead();
  unsigned char key = 0;
  const bool got = rt_read(term_port_input_fd(0), &key, 1) == 1;
  // Reinstalled before the key is judged, so both the stop and the bell path leave the interrupt
  // key working.
  install(SIGINT, sig_interrupt, true);
  // A stop_key_2 of 0 means disabled; without that test a NUL byte would match it. Bit 7 of the
  // input is dropped, so 0x8C counts as 12.
  if (got && g_proc.stop_key_2 != 0 && (key & 0x7F) == g_proc.stop_key_2) {
    g_proc.terminating_signal = 2;
    request_stop();
    return;
  }
  const unsigned char bell = 0x87;
  (void)rt_write(1, &bell, 1);
}

// With restart set, interrupted calls that support it resume by themselves; otherwise they return
// EINTR and their caller gets a chance to see the flags.
void install(int sig, void (*handler)(int), bool restart) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = restart ? SA_RESTART : 0;
  ::sigaction(sig, &sa, nullptr);
}

}  // namespace

// Valid only while the function that filled it is still active, which is why the run loop sets it
// anew instead of relying on the one from init_runtime.
sigjmp_buf g_restart_point;
// Stays 0 until g_restart_point has been filled; a jump through an empty buffer would be
// undefined.
volatile std::sig_atomic_t g_restart_set = 0;

// Does not come back to its caller. Both restart points test only for a nonzero return, and
// siglongjmp turns a value of 0 into 1.
void restart_longjmp(int value) {
  if (g_restart_set == 0) shutdown_exit();
  siglongjmp(g_restart_point, value);
}

// Start-up gives user and orig the same number, so this is true only after one of them has been
// changed.
bool is_detached_child() { return g_machine.user != g_machine.orig; }

void install_signal_handlers() {
  install(SIGALRM, sig_ignore_handler, false);  // an alarm must break blocking calls
  for (int s : {SIGBUS, SIGILL, SIGSEGV, SIGSYS}) install(s, sig_fatal, false);
  install(SIGCHLD, sig_child, true);
  // Without SA_RESTART: a blocking terminal read returns, so that the
  // keyboard reader can carry out the stop.
  install(SIGHUP, sig_term, false);
  install(SIGTERM, sig_term, false);
  install(SIGINT, sig_interrupt, true);
  // With SIGPIPE ignored, writing to a closed pipe fails with EPIPE instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGQUIT, SIG_IGN);
  install(SIGUSR1, ev_sigusr1, true);
  install(SIGUSR2, sig_usr2, false);
}

void inter_usage(char** argv) {
  std::fprintf(stderr,
               "Usage: %s [options]\n\t[-d DEV] [-v VOLUME] [-l LIB] [-p PROG] [-u USER]\n"
               "\t[-t PVOL-LIB-PROG-SEG-BYTE] [-P PROGRAM_NAME] [-N INITTIAL_N]\n",
               argv[0]);
  std::exit(9);
}

// A repeated call keeps the file already open. On failure trace stays null and start-up goes on
// without a message.
void open_trace_file() {
  if (g_settings.trace != nullptr) return;
  char path[64];
  std::snprintf(path, sizeof path, "/tmp/i_inter%d", static_cast<int>(::getpid()));
  // A fixed name in a shared directory: never through a link, private.
  const int fd = rt_open_create(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  g_settings.trace = ::fdopen(fd, "w");
  // fdopen leaves the descriptor open when it fails, so it has to be closed here.
  if (g_settings.trace == nullptr) ::close(fd);
}

void parse_options(int argc, char** argv) {
  ::opterr = 0;
  int c;
  while ((c = ::getopt(argc, argv, "DEIVd:v:l:p:u:t:P:N:s")) != -1) {
    switch (c) {
      case 'D':
        open_trace_file();
        break;
      // The terminal is opened during parsing, so a missing one ends the process with status 1
      // before any runtime state exists.
      case 'E': {
        g_settings.emulation = true;
        const int fd = rt_open("/dev/tty", O_RDWR | O_CLOEXEC);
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
        g_settings.device = std::atoi(optarg);
        break;
      case 'v':
        g_settings.volume = optarg;
        break;
      case 'l':
        g_settings.library = optarg;
        break;
      case 'p':
        g_settings.program = std::atoi(optarg);
        break;
      case 'u':
        g_settings.user_request_pid = std::atoi(optarg);
        break;
      case 't': {
        g_settings.monitor_at_start = true;
        unsigned byte = 0;
        // All five fields are required, the last in hexadecimal: "01-02-003-04-1F" sets byte 31.
        // It is scanned into an unsigned because %X demands one.
        if (std::sscanf(optarg, "%2d-%2d-%3d-%2d-%2X", &g_settings.target_pvol,
                        &g_settings.target_lib, &g_settings.target_prog, &g_settings.target_seg,
                        &byte) < 5)
          inter_usage(argv);
        g_settings.target_byte = static_cast<int>(byte);
        break;
      }
      case 'P':
        g_settings.has_program_name = true;
        g_settings.program_name = optarg;
        break;
      case 'N':
        // Going through 32 unsigned bits zero-extends the number: -N -1 gives 4294967295.
        g_settings.initial_n0 =
            static_cast<std::int64_t>(static_cast<std::uint32_t>(std::atoi(optarg)));
        break;
      case 's':
        g_settings.server_mode = true;
        break;
      default:
        inter_usage(argv);
    }
  }
  // Tested after the option loop, so under this name the fixed device, volume, library and program
  // replace whatever -d, -v, -l and -p gave.
  if (std::strcmp(base_name(argv[0]), "brisander") == 0) {
    g_settings.device = 0;
    g_settings.volume = "/SYSVOL";
    g_settings.library = "BRISAND";
    g_settings.program = 2;
  }
}

// Derives the two stop keys from KWE_STOP. Unset or "OFF" leaves both at 0, which disables the
// stop in sig_interrupt; an empty value selects the defaults 11 and 12.
void read_stop_keys() {
  const char* v = std::getenv("KWE_STOP");
  g_proc.stop_key_1 = g_proc.stop_key_2 = 0;
  if (v == nullptr || std::strcmp(v, "OFF") == 0) return;
  if (*v == 0) {
    g_proc.stop_key_1 = 11;
    g_proc.stop_key_2 = 12;
    return;
  }
  // The low five bits turn a letter of either case into its control code: 'C' (0x43) and 'c'
  // (0x63) both give 3. With a one-character value v[1] is the terminator, so the second key
  // becomes 0.
  g_proc.stop_key_1 = v[0] & 0x1F;
  g_proc.stop_key_2 = v[1] & 0x1F;
}

void user_number_error(int result) {
  // Without a server the client has already reported error 52 when it
  // looked for the queue: one failure, one report.
  if (result == -2) return;
  syserr(kModeReport, err::kNoUserNumbers);
}

int init_g_semaphore() {
  // No IPC_CREAT: the semaphore must already exist, and the user table is attached only once it
  // has been found.
  const int sem = ::semget(kGSemaphoreKey, 1, 0600);
  if (sem >= 0 && usernum_usertable_attach() == 0) return 1;
  syserr(kModeReport, err::kGSemaphore, std::strerror(errno));
  return 0;
}

// Finds the idle time-out in seconds. TIMECNT wins outright; otherwise the first line of
// etc/user_security decides whether entries are keyed by login name, user number or operator
// number, and the file is searched for that key. Without a file or a usable entry the time-out
// stays 0.
void load_time_count() {
  g_proc.idle_timeout_s = 0;
  if (const char* t = std::getenv("TIMECNT")) {
    g_proc.idle_timeout_s = std::atoi(t);
    return;
  }
  const char* root = std::getenv("KWE");
  if (root == nullptr) return;
  const std::string path = std::string(root) + "/etc/user_security";
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return;
  char line[1024];
  std::string key;
  const char* logname = std::getenv("LOGNAME");
  bool header = false;
  if (std::fgets(line, sizeof line, f) == nullptr) {
    std::fclose(f);
    return;
  }
  std::string first(line);
  if (!first.empty()) first.pop_back();  // the last character (the newline)
  if (first == "#LOGIN") {
    header = true;
    if (logname != nullptr) key = logname;
  } else if (first == "#USER") {
    header = true;
    key = std::to_string(g_machine.user);
  } else if (first == "#OPERATOR") {
    header = true;
    key = std::to_string(g_machine.oper);
  } else if (logname != nullptr) {
    key = logname;
  }
  // Keys are held with their colon in 32 bytes: a longer key has no entry of
  // its own, and the default applies.
  const bool key_usable = !key.empty() && key.size() <= 30;
  const std::string prefix = key + ":";
  int def = 0;
  bool have_def = false, matched = false;
  // The value is the third field: "key:x:600" gives 600. A line with fewer than two colons gives
  // 0.
  auto after_second_colon = [](const char* s) {
    const char* c1 = std::strchr(s, ':');
    const char* c2 = c1 != nullptr ? std::strchr(c1 + 1, ':') : nullptr;
    return c2 != nullptr ? std::atoi(c2 + 1) : 0;
  };
  // Without a header the first line is itself an entry, so the first pass examines the line
  // already in the buffer instead of reading another.
  bool use_line = !header;
  for (;;) {
    if (!use_line && std::fgets(line, sizeof line, f) == nullptr) break;
    use_line = false;
    if (std::strncmp(line, "_def:", 5) == 0) {
      // Only remembered here, because the user's own entry may follow. With several _def: lines
      // the last one read counts.
      def = after_second_colon(line);
      have_def = true;
    }
    if (key_usable && std::strncmp(line, prefix.c_str(), prefix.size()) == 0) {
      g_proc.idle_timeout_s = after_second_colon(line);
      matched = true;
      break;
    }
  }
  std::fclose(f);
  // An own entry of 0 still beats the default. With no key at all, such as an unset LOGNAME in a
  // file without a header, not even the default applies.
  if (!matched && have_def && !key.empty()) g_proc.idle_timeout_s = def;
}

// Opens device, volume, directory, library and SCF in that order, storing each number in page()
// before going further. Every failure is reported here; some return 0 and others shut down at
// once, and init_runtime answers the 0 by marking start_failed and shutting down.
int open_start_program(char** /*argv*/, char** envp) {
  if (!start_open_device(g_settings.device)) {
    syserr(kModeReport, err::kDeviceOpen, g_settings.device);
    return 0;
  }
  page().vol = static_cast<std::uint8_t>(g_settings.device);
  // start_open_volume takes no argument; the volume name is put into the page's key beforehand.
  buf_store_string(page().key, -1, reinterpret_cast<const std::uint8_t*>(g_settings.volume.c_str()),
                   -1, 0);
  if (!start_open_volume()) {
    syserr(kModeReport, err::kVolumeOpen, g_settings.volume.c_str());
    shutdown_exit();
  }
  page().pvol = page().vol;
  if (!start_open_volume_directory()) {
    syserr(kModeReport, err::kDirectoryOpen, g_settings.volume.c_str());
    return 0;
  }
  int lib = 0;
  if (!start_find_library(g_settings.library.c_str(), &lib)) {
    syserr(kModeReport, err::kLibraryNotFound, g_settings.library.c_str());
    shutdown_exit();
  }
  page().lib = static_cast<std::uint8_t>(lib);
  if (!start_open_scf()) {
    syserr(kModeReport, err::kScfOpen);
    return 0;
  }
  page().prog = static_cast<std::uint8_t>(g_settings.program);
  page().seg = 0;
  if (g_settings.has_program_name) {
    // A named program starts through program 203, whatever -p said, with the name in key and -N in
    // n[0]. The key held the volume name until now, so this must follow the volume open.
    page().prog = 203;
    page().n[0] = g_settings.initial_n0;
    buf_store_string(page().key, -1,
                     reinterpret_cast<const std::uint8_t*>(g_settings.program_name.c_str()), -1, 0);
  }
  start_set_date();
  g_proc.envp = envp;
  return 1;
}

void init_runtime(char** argv, char** envp) {
  // Records how far start-up has come: nonzero while setting up, 0 once running. The restart
  // branch below depends on it, and failing steps set their own number before shutting down.
  g_proc.stage = 1;
  // 1. Names.
  start_reset_volume_handles();
  start_host_record();
  char login[64];
  usernum_login_name(login, sizeof login);
  g_proc.login_name = login;
  // 2. Environment.
  if (std::getenv("KWE_SERVER") != nullptr) g_settings.server_mode = true;
  std::uint32_t option_word = 0;
  if (const char* np = std::getenv("KWE_NUMPAD")) {
    if (std::strcmp(np, "ON") == 0) option_word |= 1;
    if (std::strcmp(np, "OFF") == 0) option_word &= ~1u;
  }
  g_proc.option_word_start = g_proc.option_word = option_word;
  if (const char* root = std::getenv("KWE"); root != nullptr && *root != 0) g_proc.root = root;
  if (const char* u = std::getenv("KWE_UNIX")) g_proc.host_variant_sco = std::strcmp(u, "SCO") == 0;
  if (const char* p = std::getenv("KWE_PAGING")) g_proc.paging = *p != 0;
  // 3. Terminal model, the kept standard error, ports.
  g_proc.stderr_dup = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (start_terminal_model_needs_adapter()) g_settings.emulation = true;
  // 4-5. Stop keys, CR/NL handling.
  read_stop_keys();
  g_proc.ignore_crnl = std::getenv("KWE_IGNORE_CRNL") != nullptr;
  // 6. The terminal adapter.
  if (const int r = start_terminal_adapter(); r != 0) {
    syserr(kModeStartup, r == 1 ? err::kNotEnoughMemory : err::kBadTerm);
    shutdown_exit();
  }
  // 7. Memory.
  if (!machine_alloc()) {
    g_proc.stage = 2;
    syserr(kModeStartup, err::kNotEnoughMemory);
    shutdown_exit();
  }
  if (!seg_cache_alloc()) {
    g_proc.stage = 2;
    syserr(kModeReport, err::kNotEnoughMemory);
    shutdown_exit();
  }
  // 8. The restart point: a jump to it before the loop runs shuts down; once
  // the process is running (stage 0) that means the start program failed.
  if (sigsetjmp(g_restart_point, 1) != 0) {
    if (g_proc.stage == 0) g_proc.start_failed = true;
    shutdown_exit();
  }
  // Set only after the buffer is filled and before the handlers are installed, so a jump from a
  // handler finds a valid target.
  g_restart_set = 1;
  // 9. Signals.
  install_signal_handlers();
  // 10. A user number.
  int numbers[2] = {0, 0};
  if (const int r = usernum_get_user_number(1, numbers); r != 0) {
    g_proc.stage = 1;
    user_number_error(r);
    shutdown_exit();
  }
  g_proc.user_number_obtained = true;
  vurn_string_mode_nul();
  g_machine.user = static_cast<std::uint16_t>(numbers[0]);
  g_machine.orig = g_machine.user;
  // 11. Logon.
  const int logon_number =
      std::getenv("V_HOLD_SIGNALS") != nullptr ? numbers[0] : numbers[0] + 80000;
  int vurn_code = 0;
  // User number 12 logs on as 80012, or as plain 12 when V_HOLD_SIGNALS is set.
  if (!vurn_logon(logon_number, &vurn_code)) {
    g_proc.stage = 3;
    syserr(kModeReport, err::kDatabaseInit, vurn_code, vurn_errmsg(vurn_code));
    shutdown_exit();
  }
  g_proc.logged_on = true;
  // 12. G registers.
  if (init_g_semaphore() == 0) {
    g_proc.stage = 4;
    shutdown_exit();
  }
  // 13. USER, ORIG, OPER.
  g_machine.orig = g_machine.user = static_cast<std::uint16_t>(numbers[0]);
  g_machine.oper = static_cast<std::uint16_t>(numbers[1]);
  // The page holds the low 8 bits of each number; g_machine keeps 16.
  page().user = static_cast<std::uint8_t>(g_machine.user);
  page().orig = static_cast<std::uint8_t>(g_machine.orig);
  page().oper = static_cast<std::uint8_t>(g_machine.oper);
  // 14. Clean machine state and the page defaults.
  stack_clear();
  g_machine.gsp = 0;
  g_loop.current = &g_loop.slots[0];
  init_work_areas();
  for (int f = 0; f < kOpenFiles; ++f) file_entry(f)[0] = 255;
  for (WhenVector& v : g_machine.when) v.volume = -1;
  // Both separators are stored with bit 7 set, so '.' (0x2E) becomes 0xAE. The KWE_DECIMAL
  // override below follows the same form.
  page().decimal_char = '.' | 0x80;
  page().thousands_char = ',' | 0x80;
  page().machtype = 11;
  page().tfa = 255;
  page().prtnum = 1;
  page().sysrel = 3;
  page().sysrev = 2;
  start_reset_data_state();
  // 15. Children inherit the originating user number. The process mask keeps
  // files shared within the group only.
  static char orig_env[32];
  // The buffer is static because putenv keeps the pointer itself; an automatic array would leave
  // the environment dangling after return.
  std::snprintf(orig_env, sizeof orig_env, "KWE_ORIG=%d", g_machine.orig);
  ::putenv(orig_env);
  g_proc.saved_umask = ::umask(007);
  g_proc.umask_saved = true;
  // 16-17. Running; the start program.
  g_proc.stage = 0;
  if (open_start_program(argv, envp) == 0) {
    g_proc.start_failed = true;
    shutdown_exit();
  }
  // 18. Settings read once the start program is open.
  if (const int n = ::env_number("KWE_PRTNUM"); n >= 0) page().prtnum = static_cast<std::uint8_t>(n);
  // Each setting is taken only within its tested range; otherwise the value set earlier stays.
  if (const int n = ::env_number("KWE_MSGTIMOUT"); n >= 1) g_proc.msg_timeout_s = n;
  if (const int n = ::env_number("KWE_BMDELAY"); n >= 0) g_proc.broadcast_delay = n;
  if (const int n = ::env_number("KWE_CAPSLOCK"); n == 0 || n == 1) {
    g_proc.capslock = n == 1;
    if (n == 1) start_capslock_on();
  }
  if (const char* ed = std::getenv("KWE_EDIT")) {
    if (!start_load_edit_keys(ed)) syserr(kModeReport, err::kNotEnoughMemory);
  }
  g_proc.range_check_pages = std::getenv("KWE_RANGE") != nullptr;
  // The first character is the decimal sign and the second the thousands separator, so ",." swaps
  // the defaults. A shorter value is ignored.
  if (const char* d = std::getenv("KWE_DECIMAL"); d != nullptr && std::strlen(d) >= 2) {
    page().decimal_char = static_cast<std::uint8_t>(d[0] | 0x80);
    page().thousands_char = static_cast<std::uint8_t>(d[1] | 0x80);
  }
  // 19. Hook servers.
  const char* server = "";
  // A failure here is reported but does not stop the start-up.
  if (const int r = chooks_init(&server); r != 0) syserr(kModeReport, r, server);
  // 20-21. Idle time-out; the first program.
  load_time_count();
  trof_goto(page().prog);
}

int inter_main(int argc, char** argv, char** envp) {
  // The whole of argv[0] must match, so a name given with a path does not select the listing mode.
  if (std::strcmp(argv[0], "dmokal") == 0) std::exit(start_listing_mode(argc, argv));
  // The default action of SIGUSR1 would end the process, so it is ignored until
  // install_signal_handlers puts ev_sigusr1 in place.
  std::signal(SIGUSR1, SIG_IGN);
  parse_options(argc, argv);
  init_runtime(argv, envp);
  inter_run_loop();
}

void inter_run_loop() {
  for (;;) {
    // The direct return of 0 runs the IL loop, and if that returns normally the process shuts
    // down. A restart_longjmp arrives here with a nonzero value, falls through to the stop test,
    // and the next pass sets the restart point again before running on.
    if (sigsetjmp(g_restart_point, 1) == 0) {
      g_restart_set = 1;
      il_run();
      shutdown_exit();
    }
    // Stop requests take effect here after a jump: with g_proc.stop set the process ends instead
    // of restarting the loop.
    if (g_proc.stop != 0) shutdown_exit();
  }
}

}  // namespace interp::core
