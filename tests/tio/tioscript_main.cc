// A scripted screen for the toolkit's tests. Each argument is one step,
// fields split by '|', "-" for a null text:
//
//   init|lang|masks|help|messages   mask|name|overlay    render|hex bytes|pending
//   move|r|c  home  puts|text  putc|c  putnum|v|w  blank|n  attr|a  beep
//   clear  clreol  fields  next  prev  clearmask  region|r0|c0|r1|c1  regions
//   where  size  getch  flush  getstr|default|size|width|help|mode  pad|(same)
//   getnum|default|max|width|help|mode  message|key|size  yesno|key|help
//   yesdef|default|key|help  choice|key|size|help  help|topic  esc|0/1
//   ctlx|0/1  exit  fault (divides by zero)
//
// After each step the program sends one report, "ESC ] step result BEL",
// on the terminal behind the screen output of the step, so a test knows the
// step is over and what it returned. A step left through an enabled ESC or
// ^X level reports "jump esc" or "jump ctlx". The program logs on to the
// file access library as user 7 first and reports "ready".
#include <signal.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tio/tio.h"
#include "vurn/l_vurncmd.h"

namespace {

void report(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::string out = "\x1b]";
  for (const char* p = text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '\a';
  std::fflush(stdout);
  const char* p = out.data();
  std::size_t left = out.size();
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

std::vector<std::string> split(const char* step) {
  std::vector<std::string> fields;
  std::string field;
  for (const char* p = step;; ++p) {
    if (*p == '|' || *p == '\0') {
      fields.push_back(field);
      field.clear();
      if (*p == '\0') break;
    } else {
      field += *p;
    }
  }
  return fields;
}

struct Step {
  std::vector<std::string> f;
  const char* text(std::size_t i) const {
    return i < f.size() && f[i] != "-" ? f[i].c_str() : nullptr;
  }
  int num(std::size_t i) const { return i < f.size() ? std::atoi(f[i].c_str()) : 0; }
};

std::string region_list() {
  std::string out;
  for (const tio_region* r = t_state.head.next; r != nullptr; r = r->next) {
    char one[64];
    std::snprintf(one, sizeof one, "%s%d,%d-%d,%d", out.empty() ? "" : " ", r->start_row,
                  r->start_col, r->end_row, r->end_col);
    out += one;
  }
  return out;
}

void run(const Step& s) {
  const std::string& op = s.f[0];
  const char* name = op.c_str();
  if (op == "init") {
    report("init %d", t_init(s.num(1), s.text(2), s.text(3), s.text(4)));
  } else if (op == "exit") {
    report("exit %d", t_exit());
  } else if (op == "mask") {
    report("mask %d", t_mask(s.text(1), s.num(2)));
  } else if (op == "render") {
    std::vector<unsigned char> bytes;
    for (const char* p = s.f[1].c_str(); *p != '\0';) {
      char* end = nullptr;
      bytes.push_back(static_cast<unsigned char>(std::strtoul(p, &end, 16)));
      p = end;
      while (*p == ' ') ++p;
    }
    int pending = s.num(2);
    const int rc = t_mask_render(bytes.data(), static_cast<int>(bytes.size()), &pending);
    report("render %d pending %d", rc, pending);
  } else if (op == "move") {
    report("move %d", t_move(s.num(1), s.num(2)));
  } else if (op == "home") {
    report("home %d", t_home());
  } else if (op == "puts") {
    report("puts %d", t_puts(s.text(1)));
  } else if (op == "putc") {
    report("putc %d", t_putc(s.f[1].empty() ? ' ' : s.f[1][0]));
  } else if (op == "putnum") {
    report("putnum %d", t_putnum(s.num(1), s.num(2)));
  } else if (op == "blank") {
    report("blank %d", t_blank(s.num(1)));
  } else if (op == "attr") {
    report("attr %d", t_attr(s.num(1)));
  } else if (op == "beep") {
    report("beep %d", t_beep());
  } else if (op == "clear") {
    report("clear %d", t_clear());
  } else if (op == "clreol") {
    report("clreol %d", t_clreol());
  } else if (op == "fields") {
    report("fields %d", t_clear_fields());
  } else if (op == "next") {
    report("next %d", t_nextfield());
  } else if (op == "prev") {
    report("prev %d", t_prevfield());
  } else if (op == "clearmask") {
    report("clearmask %d", t_clear_mask());
  } else if (op == "region") {
    const int begun = t_region_begin(s.num(1), s.num(2));
    report("region %d %d", begun, t_region_end(s.num(3), s.num(4)));
  } else if (op == "regions") {
    report("regions %s", region_list().c_str());
  } else if (op == "where") {
    int row = -1;
    int col = -1;
    (void)t_getyx(&row, &col);
    report("at %d %d", row, col);
  } else if (op == "size") {
    report("size %d %d", t_state.last_row, t_state.last_col);
  } else if (op == "getch") {
    report("getch %d", t_getch());
  } else if (op == "flush") {
    report("flush %d", t_flushinp());
  } else if (op == "getstr" || op == "pad") {
    char buffer[300];
    const std::size_t size = static_cast<std::size_t>(s.num(2));
    std::memset(buffer, '#', sizeof buffer);
    buffer[sizeof buffer - 1] = '\0';
    const int rc = op == "pad" ? t_getstr_pad(s.text(1), buffer, size, s.num(3), s.text(4), s.num(5))
                               : t_getstr(s.text(1), buffer, size, s.num(3), s.text(4), s.num(5));
    // The byte behind the buffer's end shows an overrun.
    report("%s %d [%s] guard %c", name, rc, buffer, size < sizeof buffer ? buffer[size] : '#');
  } else if (op == "getnum") {
    const int value = t_getnum(s.num(1), s.num(2), s.num(3), s.text(4), s.num(5));
    report("getnum %d status %d", value, t_state.status);
  } else if (op == "message") {
    char buffer[300];
    const char* text = s.num(2) > 0 ? t_message(buffer, static_cast<std::size_t>(s.num(2)), s.text(1))
                                    : t_message(nullptr, 0, s.text(1));
    report("message %s", text != nullptr ? text : "(none)");
  } else if (op == "yesno") {
    report("yesno %d", t_yesno(s.text(1), s.text(2)));
  } else if (op == "yesdef") {
    report("yesdef %d", t_yesno_default(s.num(1), s.text(2), s.text(3)));
  } else if (op == "choice") {
    char buffer[300];
    const int rc = t_getchoice(s.text(1), buffer, static_cast<std::size_t>(s.num(2)), s.text(3));
    report("choice %d [%s]", rc, rc >= 0 ? buffer : "");
  } else if (op == "help") {
    report("help %d", t_help(s.text(1)));
  } else if (op == "fault") {
    // The division in machine code: a checked build would catch a C one
    // before the processor does.
    int value = 7;
    const int zero = 0;
    asm volatile("cltd\n\tidivl %1" : "+a"(value) : "r"(zero) : "edx");
    report("fault %d", value);
  } else if (op == "esc") {
    t_state.esc.enabled = static_cast<std::int16_t>(s.num(1));
    report("esc %d", s.num(1));
  } else if (op == "ctlx") {
    t_state.ctrl_x.enabled = static_cast<std::int16_t>(s.num(1));
    report("ctlx %d", s.num(1));
  } else {
    report("unknown step %s", name);
  }
}

// Static, so that nothing with a destructor lives in the frames a jump
// leaves, and the index survives the jump back into main.
std::vector<Step> steps;
std::size_t step_index;

}  // namespace

int main(int argc, char** argv) {
  if (c_init(7) != 1) {
    report("logon failed");
    return 3;
  }
  report("ready");
  for (int i = 1; i < argc; ++i) steps.push_back(Step{split(argv[i])});
  for (step_index = 0; step_index < steps.size(); ++step_index) {
    if (setjmp(t_state.esc.jump) != 0) {
      report("jump esc");
      continue;
    }
    if (setjmp(t_state.ctrl_x.jump) != 0) {
      report("jump ctlx");
      continue;
    }
    run(steps[step_index]);
  }
  (void)c_finish();
  return 0;
}
