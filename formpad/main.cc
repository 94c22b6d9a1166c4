// formpad: the command line, the mode dispatch and the exit statuses.
//
// Exit statuses: 0 done; 1 usage (no mode, several modes, a missing or
// malformed argument) or a screen file that cannot be opened; 2 and 3
// errors in a screen file; 4 the key input ended; 5 no terminal; 6 an
// unknown terminal type; 253 an output or -I file that cannot be opened,
// no screen file names, no memory.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formpad/diagnostics.h"
#include "formpad/draw.h"
#include "formpad/modes.h"
#include "formpad/output.h"
#include "formpad/screen.h"
#include "formpad/screen_file.h"
#include "formpad/terminal.h"

namespace formpad {
namespace {

// The mode word: one bit per mode option.
enum Mode : int {
  kModeList = 1,
  kModeBox = 2,
  kModeForm = 4,
  kModeError = 8,
  kModePosition = 16,
  kModeTherm = 32,
  kModeMessage = 64,
  kModeDump = 128,
};

constexpr const char* kVersion = "2.4";

[[noreturn]] void usage() {
  leave_terminal();
  std::fprintf(stderr, "Usage: %s [-lbtepmf]\n", progname);
  std::fprintf(stderr, "  Version %s \n", kVersion);
  std::fputs(
      "  -l x y list   - do a piclist at x,y\n"
      "  -b x y w h    - draw a box at x,y\n"
      "  -t y w c t    - display a progress bar at y, width w\n"
      "                  progress at c/t (current/total)\n"
      "  -e msg        - display an error popup window\n"
      "  -p x y        - position cursor to x,y\n"
      "  -m x y msg    - display msg at x,y\n"
      "  -f screenfile - process a screenfile\n",
      stderr);
  std::exit(1);
}

[[noreturn]] void cannot_open(const char* name) {
  leave_terminal();
  std::fprintf(stderr, "Couldn't open: %s\n", name);
  std::exit(253);
}

// A whole decimal number, as "%d" reads it but with nothing after it.
bool parse_int(const char* s, int& out) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(s, &end, 10);
  if (end == s || *end != '\0' || errno == ERANGE || value < -1000000 || value > 1000000)
    return false;
  out = static_cast<int>(value);
  return true;
}

// "a,b,...": exactly count numbers.
bool parse_list(const char* s, int* out, int count) {
  std::string text(s);
  std::size_t start = 0;
  for (int i = 0; i < count; ++i) {
    const std::size_t comma = text.find(',', start);
    if ((comma == std::string::npos) != (i == count - 1)) return false;
    const std::string field = text.substr(start, comma - start);
    if (!parse_int(field.c_str(), out[i])) return false;
    start = comma + 1;
  }
  return true;
}

// -I: each line (its line feed cut) becomes the variable "0", "1", ...
void read_variables(const char* name) {
  std::FILE* in = std::fopen(name, "r");
  if (in == nullptr) cannot_open(name);
  char* buf = nullptr;
  std::size_t cap = 0;
  ssize_t got;
  while ((got = ::getline(&buf, &cap, in)) >= 0) {
    std::string_view line(buf, static_cast<std::size_t>(got));
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!set_alt_an_env(line)) {
      std::fputs("ERROR: out of memory\n", stderr);
      std::exit(253);
    }
  }
  std::free(buf);
  std::fclose(in);
}

std::FILE* open_output(const char* name) {
  std::FILE* f = std::fopen(name, "w");
  if (f == nullptr) cannot_open(name);
  return f;
}

int count_args(char** args) {
  int n = 0;
  while (args[n] != nullptr) ++n;
  return n;
}

// The first count positional arguments as numbers; usage when missing.
void positional_numbers(int* out, int count) {
  if (count_args(largv) < count) usage();
  for (int i = 0; i < count; ++i)
    if (!parse_int(largv[i], out[i])) usage();
}

// Every mode but the dump ends here: cursor to the last line, modes
// restored, then the selection (when there is one) and the exit status.
[[noreturn]] void finish(int ret, int ex) {
  leave_terminal();
  if (ret != -1) {
    char line[32];
    std::snprintf(line, sizeof line, "FORMPAD=%d\n", ret);
    p_out(line);
  }
  std::fflush(stdout);
  std::exit(ex);
}

[[noreturn]] void run(int argc, char** argv) {
  progname = argv[0] ? argv[0] : "formpad";
  int mode = 0;
  int message_at[2] = {0, 0};
  const char* message = nullptr;
  int therm[4] = {0, 0, 0, 0};
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const char* arg = argv[i];
    switch (arg[1]) {
      case 'A':
        global_flags |= kSqlAdd;
        afd = open_output(arg + 2);
        break;
      case 'U':
        global_flags |= kSqlUpdate;
        ufd = open_output(arg + 2);
        break;
      case 'W':
        global_flags |= kSqlWhere;
        wfd = open_output(arg + 2);
        break;
      case 'I':
        read_variables(arg + 2);
        break;
      case 'T':
        use_termcap ^= 1;
        break;
      case 'r':
        use_reverse ^= 1;
        break;
      case 'd':
        key_test();
      case 'D':
        mode |= kModeDump;
        break;
      case 'l':
        mode |= kModeList;
        break;
      case 'b':
        mode |= kModeBox;
        break;
      case 'e':
        mode |= kModeError;
        break;
      case 'p':
        mode |= kModePosition;
        break;
      case 'f':
        mode |= kModeForm;
        if (i + 1 >= argc) usage();
        for (const std::string& name : split_screen_list(argv[i + 1]))
          if (name == "stdin") stdin_flag = 1;
        // Screen files draw while they are read (frames, scrolling
        // windows, error pop-ups), so the terminal is set up first.
        go_raw();
        InitializeScreens(argv[++i]);
        break;
      case 'm':
        mode |= kModeMessage;
        if (i + 2 >= argc || !parse_list(argv[i + 1], message_at, 2)) usage();
        message = argv[i + 2];
        i += 2;
        break;
      case 't':
        mode |= kModeTherm;
        if (i + 1 >= argc || !parse_list(argv[i + 1], therm, 4)) usage();
        ++i;
        break;
      default:
        break;  // letters that are not options are ignored
    }
  }
  largv = argv + i;

  int ret = -1;
  int ex = 0;
  switch (mode & 0xFF) {
    case kModeList:
    case kModeList | kModeBox:
      if (count_args(largv) < 3) usage();
      go_raw();
      ret = do_list(mode == (kModeList | kModeBox), 0);
      break;
    case kModeBox: {
      int box[4];
      positional_numbers(box, 4);
      go_raw();
      (void)do_box_c(box[0], box[1], box[2], box[3], 0);
      break;
    }
    case kModeForm:
      go_raw();
      ex = do_screen();
      break;
    case kModeError:
      if (count_args(largv) < 1) usage();
      go_raw();
      (void)error_pop(largv[0]);
      break;
    case kModePosition: {
      int at[2];
      positional_numbers(at, 2);
      go_raw();
      (void)sposition(at[0], at[1]);
      std::fflush(term_out);
      restore_ttymode();
      std::exit(0);
    }
    case kModeTherm:
      go_raw();
      ex = do_therm(therm[0], therm[1], therm[2], therm[3]);
      ret = -1;
      break;
    case kModeMessage:
      go_raw();
      (void)stand(message_at[0], message_at[1], message, 0,
                  static_cast<int>(std::strlen(message)));
      break;
    case kModeDump:
      terminal_dump();
    default:
      usage();
  }
  finish(ret, ex);
}

}  // namespace
}  // namespace formpad

int main(int argc, char** argv) {
  // Drawing is flushed at every capability string and before every key
  // read; buffering stderr keeps it to a few writes per screen.
  static char stderr_buffer[4096];
  std::setvbuf(stderr, stderr_buffer, _IOFBF, sizeof stderr_buffer);
  formpad::run(argc, argv);
}
