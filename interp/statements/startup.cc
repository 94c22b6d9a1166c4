// Start-up of the interpreter in its numbered stages, the start program, the
// G-register semaphore, and the run loop that main enters.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "interp/core/children.h"
#include "interp/core/file_statements.h"
#include "interp/core/file_table.h"
#include "interp/core/greg.h"
#include "interp/core/il_loop.h"
#include "interp/core/inter.h"
#include "interp/core/machine.h"
#include "interp/core/monitor_hooks.h"
#include "interp/core/runtime.h"
#include "interp/core/services.h"
#include "interp/core/shutdown.h"
#include "interp/core/syserr.h"
#include "interp/core/term_port.h"
#include "interp/core/text_channels.h"
#include "interp/core/transfer.h"
#include "interp/core/usernum_client.h"
#include "interp/core/vurn_adapter.h"
#include "interp/data/host_info.h"
#include "interp/statements/broadcasts.h"
#include "interp/statements/messages.h"
#include "interp/statements/parts_port.h"
#include "interp/statements/startup.h"
#include "interp/statements/systask.h"
#include "interp/term/adapter_hooks.h"
#include "interp/term/byte_source.h"
#include "interp/term/line_editor.h"
#include "interp/term/ports.h"
#include "interp/term/term_state.h"
#include "vurn/format/tree_modes.h"
#include "vurn/names/path_settings.h"

namespace interp::statements {

using namespace core;

void user_number_error(int result) {
  // Without a server the client has already reported error 52 when it
  // looked for the queue: one failure, one report.
  if (result == -2) return;
  syserr(kModeReport, err::kNoUserNumbers);
}

int init_g_semaphore() {
  const int failure = greg_attach();
  if (failure == 0) return 1;
  syserr(kModeReport, err::kGSemaphore, std::strerror(failure));
  return 0;
}

namespace {

// DATE := the current local date.
void set_date() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  if (std::strftime(text, sizeof text, "%m/%d/%y", &local) == 0) text[0] = 0;
  str_to_hibit(text, page().date, sizeof page().date);
}

void store_key(const std::string& text) {
  buf_store_string(page().key, -1, reinterpret_cast<const std::uint8_t*>(text.c_str()), -1, 0);
}

// The element type and library number in a volume directory record.
constexpr int kDirEntryType = 8;
constexpr int kDirEntryLibrary = 15;
constexpr int kElementLibrary = 4;

// Looks the start library up in the volume directory open as file 0: READ
// KEY by name, continued past elements of the same name that are no program
// library. *lib := its number.
bool find_start_library(const std::string& name, int* lib) {
  store_key(name);
  page().rec = 0;
  for (;;) {
    if (read_key(0) == 0) return false;
    buf_rewind(Buffer::kR);
    if (page().buf_r[kDirEntryType] == kElementLibrary) break;
  }
  *lib = page().buf_r[kDirEntryLibrary];
  return true;
}

}  // namespace

int open_start_program(char** /*argv*/, char** envp) {
  // Every way out is a failed start (exit status 5) until a program runs.
  g_proc.start_failed = true;
  // Each failure here names the host path it tried in the data tree.
  const std::string device_dir = std::to_string(g_settings.device) + ".device";
  const std::string volume_dir = device_dir + "/" + vurn_host_name(g_settings.volume.c_str());
  if (oc_open_device(g_settings.device) == 0) {
    syserr_note(vurn_data_tree_note(device_dir));
    syserr(kModeReport, err::kDeviceOpen, g_settings.device);
    return 0;
  }
  page().vol = static_cast<std::uint8_t>(g_settings.device);
  store_key(g_settings.volume);
  if (oc_open_volume() == 0) {
    syserr_note(vurn_data_tree_note(volume_dir));
    syserr(kModeReport, err::kVolumeOpen, g_settings.volume.c_str());
    shutdown_exit();
  }
  page().pvol = page().vol;
  if (oc_open_dir_volume(0) == 0) {
    syserr_note(vurn_data_tree_note(volume_dir));
    syserr(kModeReport, err::kDirectoryOpen, g_settings.volume.c_str());
    return 0;
  }
  int lib = 0, checked = 0;
  // A library file that the directory lists but that cannot be read as a
  // library (cut short, damaged) is reported as damaged, not started.
  if (!find_start_library(g_settings.library, &lib) ||
      !vurn_library_number(page().vol, g_settings.library.c_str(), &checked)) {
    const std::string below = volume_dir + "/" + vurn_host_name(g_settings.library.c_str()) + ".lib";
    syserr_note(vurn_data_tree_note(below));
    const std::string fault = vurn_library_file_fault(vurn_data_tree_path(below));
    if (!fault.empty())
      syserr(kModeReport, err::kLibraryDamaged, g_settings.library.c_str(), fault.c_str());
    else
      syserr(kModeReport, err::kLibraryNotFound, g_settings.library.c_str());
    shutdown_exit();
  }
  page().lib = static_cast<std::uint8_t>(lib);
  store_key("/SCF");
  tf_close(0);
  if (oc_open_data(0) == 0) {
    syserr_note(vurn_data_tree_note(volume_dir + "/" + vurn_host_name("/SCF") + ".dat"));
    syserr(kModeReport, err::kScfOpen);
    return 0;
  }
  page().prog = static_cast<std::uint8_t>(g_settings.program);
  page().seg = 0;
  if (g_settings.has_program_name) {
    page().prog = 203;
    page().n[0] = g_settings.initial_n0;
    store_key(g_settings.program_name);
  }
  set_date();
  g_proc.envp = envp;
  // The start stays failed until a program's code is loaded: a start program
  // that is missing from its library (error 25, then program 0 missing too)
  // never ran, and the exit status says so.
  return 1;
}

namespace {

// What a key read does when a signal interrupts it: a stop asked for is
// carried out, ended children are reaped, and messages that arrived are
// handled (broadcast texts shown) unless the read is a hidden one.
bool while_waiting_for_keys(bool show) {
  if (g_proc.shutdown_pending != 0) shutdown_exit();
  if (g_child_ended != 0) reap_children();
  if (!show || g_broadcast_pending == 0) return false;
  ev_show_pending();
  // A message may have asked for the end.
  if (g_proc.shutdown_pending != 0) shutdown_exit();
  return true;
}

// With the adapter active, broadcasts go to its status line.
void connect_adapter_status_line() {
  if (term::adapter_active()) {
    EventHooks& hooks = event_hooks();
    hooks.status_line_off = &term::omt_status_line_off;
    hooks.has_status_line = &term::omt_has_status_line;
  }
}

}  // namespace

void init_runtime(char** argv, char** envp) {
  g_proc.stage = 1;
  // What the terminal layer does while it waits for a key comes from here.
  term::kbd_set_wait_hook(&while_waiting_for_keys);
  // 1. Names.
  start_reset_volume_handles();
  ::get_uname();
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
  g_proc.root = vurn::kwe_root();
  if (const char* u = std::getenv("KWE_UNIX")) g_proc.host_variant_sco = std::strcmp(u, "SCO") == 0;
  if (const char* p = std::getenv("KWE_PAGING")) g_proc.paging = *p != 0;
  // 3. Terminal model, the kept standard error, ports.
  g_proc.stderr_dup = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (term::start_terminal_model_needs_adapter()) g_settings.emulation = true;
  // Without a terminal (-s) and with standard output going to a file or a
  // pipe, the output is text: neither the adapter's drawing nor the t630
  // stream reaches it (-E names a terminal of its own and keeps it).
  if (g_settings.server_mode && g_settings.emulation_fd < 0 && !term::port_is_terminal(1)) {
    g_settings.plain_output = true;
    g_settings.emulation = false;
  }
  // 4-5. Stop keys, CR/NL handling.
  read_stop_keys();
  g_proc.ignore_crnl = std::getenv("KWE_IGNORE_CRNL") != nullptr;
  // 6. The terminal adapter.
  if (const int r = term::start_terminal_adapter(); r != 0) {
    syserr(kModeStartup, r == 1 ? err::kNotEnoughMemory : err::kBadTerm);
    shutdown_exit();
  }
  connect_adapter_status_line();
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
  systask_reset_steps();
  parts_port().devices_reset_steps();
  // 8. The restart point: a jump to it before the loop runs shuts down; once
  // the process is running (stage 0) that means the start program failed.
  if (sigsetjmp(g_restart_point, 1) != 0) {
    if (g_proc.stage == 0) g_proc.start_failed = true;
    shutdown_exit();
  }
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
  ev_open_channel();  // requests to this process can be delivered from now on
  vurn_string_mode_nul();
  g_machine.user = static_cast<std::uint16_t>(numbers[0]);
  g_machine.orig = g_machine.user;
  // 11. Logon.
  const int logon_number =
      std::getenv("V_HOLD_SIGNALS") != nullptr ? numbers[0] : numbers[0] + 80000;
  int vurn_code = 0, io_code = 0;
  g_proc.logon_running = 1;
  const bool logged_on = vurn_logon(logon_number, &vurn_code, &io_code);
  if (logged_on) g_proc.logged_on = true;
  g_proc.logon_running = 0;
  if (!logged_on) {
    g_proc.stage = 3;
    syserr_note(vurn_logon_note(vurn_code, io_code));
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
  page().user = static_cast<std::uint8_t>(g_machine.user);
  page().orig = static_cast<std::uint8_t>(g_machine.orig);
  page().oper = static_cast<std::uint8_t>(g_machine.oper);
  // 14. Clean machine state and the page defaults.
  stack_clear();
  g_machine.gsp = 0;
  g_loop.current = &g_loop.slots[0];
  init_work_areas();
  for (int f = 0; f < kOpenFiles; ++f) open_file_entry(f).set_free();
  for (WhenVector& v : g_machine.when) v.volume = -1;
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
  std::snprintf(orig_env, sizeof orig_env, "KWE_ORIG=%d", g_machine.orig);
  ::putenv(orig_env);
  g_proc.saved_umask = ::umask(vurn::kInstallationUmask);
  g_proc.umask_saved = true;
  // 16-17. Running; the start program.
  g_proc.stage = 0;
  if (open_start_program(argv, envp) == 0) {
    g_proc.start_failed = true;
    shutdown_exit();
  }
  // 18. Settings read once the start program is open.
  if (const int n = ::env_number("KWE_PRTNUM"); n >= 0) page().prtnum = static_cast<std::uint8_t>(n);
  if (const int n = ::env_number("KWE_MSGTIMOUT"); n >= 1) g_proc.msg_timeout_s = n;
  if (const int n = ::env_number("KWE_BMDELAY"); n >= 0) g_proc.broadcast_delay = n;
  if (const int n = ::env_number("KWE_CAPSLOCK"); n == 0 || n == 1) {
    g_proc.capslock = n == 1;
    if (n == 1) {
      term_write_string("\x1b[?60h");
      out_flush();
    }
  }
  if (const char* ed = std::getenv("KWE_EDIT")) {
    if (!term::start_load_edit_keys(ed)) syserr(kModeReport, err::kNotEnoughMemory);
  }
  g_proc.range_check_pages = std::getenv("KWE_RANGE") != nullptr;
  if (const char* d = std::getenv("KWE_DECIMAL"); d != nullptr && std::strlen(d) >= 2) {
    page().decimal_char = static_cast<std::uint8_t>(d[0] | 0x80);
    page().thousands_char = static_cast<std::uint8_t>(d[1] | 0x80);
  }
  // 19. Hook servers.
  const char* server = "";
  if (const int r = parts_port().hooks_start(&server); r != 0) syserr(kModeReport, r, server);
  // 20-21. Idle time-out; the monitor (-t, attach requests); the first
  // program.
  load_time_count();
  parts_port().monitor_start_up();
  trof_goto(page().prog);
}

int inter_main(int argc, char** argv, char** envp) {
  std::signal(SIGUSR1, SIG_IGN);
  parse_options(argc, argv);
  init_runtime(argv, envp);
  inter_run_loop();
}

void inter_run_loop() {
  for (;;) {
    if (sigsetjmp(g_restart_point, 1) == 0) {
      g_restart_set = 1;
      il_run();
      shutdown_exit();
    }
    if (g_proc.stop != 0) shutdown_exit();
  }
}

}  // namespace interp::statements
