// A small program that drives the terminal layer on whatever terminal it is
// started on: each argument is one step ("name" or "name:value"), carried
// out in order. Screen bytes go to standard output as the layer writes them;
// results of key reads go to standard error as "name=value" lines, and
// "> step" is written to standard error before each step so that a test can
// type at the right moment.
#include <fcntl.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "interp/core/machine.h"
#include "interp/core/runtime.h"
#include "interp/core/term_port.h"
#include "interp/main/wiring.h"
#include "interp/term/byte_source.h"
#include "interp/term/field_input.h"
#include "interp/term/field_input.h"
#include "interp/term/keyboard.h"
#include "interp/term/line_editor.h"
#include "interp/term/output.h"
#include "interp/term/ports.h"
#include "interp/term/term_state.h"

namespace core = interp::core;
namespace term = interp::term;

namespace {

// Key strings for matching: kf1 ESC O P, kf2 ESC O Q, kcan ESC [ Z, and the
// cursor keys up and down.
std::vector<const char*> key_strings() {
  std::vector<const char*> s(term::kKeyStrings, nullptr);
  s[0] = "\x1bOP";
  s[1] = "\x1bOQ";
  s[40] = "\x1b[Z";
  s[41] = "\x1b[A";
  s[42] = "\x1b[B";
  return s;
}

void report(const char* name, long long value) {
  std::fprintf(stderr, "%s=%lld\n", name, value);
}

// A high-bit field of text: bit 7 on every byte but the last.
std::string field(const std::string& text) {
  std::string f = text;
  for (std::size_t i = 0; i + 1 < f.size(); ++i) f[i] = static_cast<char>(f[i] | 0x80);
  return f;
}

void step(const std::string& name, const std::string& value) {
  const int n = std::atoi(value.c_str());
  if (name == "init") {
    core::g_settings.emulation = interp::term::start_terminal_model_needs_adapter();
    core::g_proc.stop_key_1 = 11;
    (void)interp::term::start_terminal_adapter();
  } else if (name == "adapter") {
    core::g_settings.emulation = true;
    static const std::vector<const char*> strings = key_strings();
    term::kbd_set_key_strings(strings);
  } else if (name == "model") {
    term::g_term.model = static_cast<std::uint32_t>(n);
  } else if (name == "port") {
    term::g_term.port = n;
  } else if (name == "putc") {
    term::term_putc(static_cast<int>(std::strtol(value.c_str(), nullptr, 16)));
  } else if (name == "str0" || name == "str2") {
    core::out_string(value.c_str(), name == "str0" ? 0 : 2, -1);
  } else if (name == "str1") {
    core::out_string(field(value).c_str(), 1, -1);
  } else if (name == "stay") {
    term::io_field_reset();
  } else if (name == "back") {
    term::io_back();
  } else if (name == "reject") {
    term::io_reject();
  } else if (name == "pad") {
    term::io_pad(n);
  } else if (name == "setchar") {
    core::page().char_col = static_cast<std::uint8_t>(n);
  } else if (name == "char") {
    report("char", core::page().char_col);
  } else if (name == "dctl") {
    const auto colon = value.find(':');
    term::il_display_control(n, std::atoi(value.c_str() + colon + 1));
  } else if (name == "cursor") {
    const auto colon = value.find(':');
    term::term_cursor(n, std::atoi(value.c_str() + colon + 1));
  } else if (name == "repeat") {
    term::out_char_repeat(static_cast<int>(std::strtol(value.c_str(), nullptr, 16)), 2);
  } else if (name == "fill") {
    for (int i = 0; i < n; ++i) term::term_putc('x');
  } else if (name == "pending") {
    report("pending", static_cast<long long>(term::screen_out_buffer.fill));
  } else if (name == "flush") {
    core::out_flush();
  } else if (name == "esc") {
    core::page().esc = static_cast<std::uint8_t>(n);
  } else if (name == "can") {
    core::page().can = static_cast<std::uint8_t>(n);
  } else if (name == "key") {
    const int k = term::key_get();
    std::fprintf(stderr, "key=%d status=%d\n", k, core::page().status);
  } else if (name == "mget") {
    report("mget", term::mgetchar());
  } else if (name == "line") {
    std::uint8_t* dest = core::buf_current(core::Buffer::kR);
    const int length = term::input_line(n, dest, -1);
    char text[257];
    core::hibit_to_str(dest, text, sizeof text);
    std::fprintf(stderr, "line=%s length=%d\n", text, length);
  } else if (name == "number") {
    std::int64_t v = -1;
    term::input_number(value, &v);
    std::fprintf(stderr, "number=%lld length=%d\n", static_cast<long long>(v), core::page().length);
  } else if (name == "editalpha") {
    // editalpha:max:value: EDIT where the first key decides, on the value.
    std::uint8_t* cur = core::buf_current(core::Buffer::kR);
    const std::string text = value.substr(value.find(':') + 1);
    if (core::str_to_hibit(text.c_str(), cur, 200) == 0) cur[0] = 0;
    term::edit_alpha(n, cur, -1);
    char shown[257];
    core::hibit_to_str(cur, shown, sizeof shown);
    std::fprintf(stderr, "edit=%s char=%d length=%d status=%d\n", shown, core::page().char_col,
                 core::page().length, core::page().status);
  } else if (name == "editor") {
    report("editor", term::ed_load_keys(value.c_str()));
  } else if (name == "idle") {
    core::g_proc.idle_timeout_s = n;
  } else if (name == "server") {
    core::g_settings.server_mode = true;
  } else if (name == "typeahead") {
    for (int i = 0; i < n; ++i) (void)term::kbd_typeahead_put('a');
    report("typeahead", term::kbd_typeahead_count());
  } else if (name == "portdefs") {
    term::port_configure(0, value.c_str());
  } else if (name == "raw") {
    term::port_raw_mode(0, n);
  } else if (name == "cooked") {
    term::port_restore_mode(0);
  } else if (name == "full") {
    const int full = ::open("/dev/full", O_WRONLY);
    if (full >= 0) ::dup2(full, 1);  // every write to the terminal fails
  } else if (name == "end") {
    core::port_restore_original();
    std::exit(0);
  } else {
    std::fprintf(stderr, "unknown step %s\n", name.c_str());
    std::exit(2);
  }
}

}  // namespace

int main(int argc, char** argv) {
  interp::main::wire_parts();
  if (!core::machine_alloc()) return 1;
  core::init_work_areas();
  core::page().decimal_char = '.' | 0x80;
  core::page().thousands_char = ',' | 0x80;
  core::g_settings.has_program_name = true;
  if (const char* root = std::getenv("KWE")) core::g_proc.root = root;  // an ESCAPE path ends at the restart point
  static int next = 1;
  if (sigsetjmp(core::g_restart_point, 1) != 0) {
    std::fputs("restart\n", stderr);
    ++next;
  }
  core::g_restart_set = 1;
  for (; next < argc; ++next) {
    const std::string arg = argv[next];
    const auto colon = arg.find(':');
    std::fprintf(stderr, "> %s\n", arg.c_str());
    step(arg.substr(0, colon), colon == std::string::npos ? "" : arg.substr(colon + 1));
  }
  core::out_flush();
  core::port_restore_original();
  return 0;
}
