// Single screens of tapeload for its tests, one step per argument, fields
// split by '|':
//
//   errwin|key|help|argument|errno|mode   the error window; an argument
//                                         "#n" is the number n, else a text
//   perror|operation|path|errno           the window of a host error
//   cerror|argument|code|status|errcode   the window of a file access error
//   page|path                             the report pager
//   print|path                            the printout (pr into lp -s)
//   wait                                  the wait for a key
//   esc                                   arms the ESC level for what follows
//
// After each step the program reports "ESC ] step result BEL" on the
// terminal: the window's answer, or "jump top" (esc, ctlx, end, lost) when
// the step left through a dialogue level. It logs on and starts the toolkit
// with tapeload's files first and reports "ready".
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tapeload/screens/error_window.h"
#include "tapeload/screens/levels.h"
#include "tapeload/conversion/report.h"
#include "tio/tio.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace {

void report(const std::string& text) {
  const std::string out = "\x1b]" + text + "\a";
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

std::vector<std::string> split(const std::string& step) {
  std::vector<std::string> fields(1);
  for (const char c : step) {
    if (c == '|')
      fields.emplace_back();
    else
      fields.back() += c;
  }
  fields.resize(6);
  return fields;
}

tapeload::TextArg argument(const std::string& text) {
  if (!text.empty() && text[0] == '#') return tapeload::TextArg::number(std::atoll(text.c_str() + 1));
  return tapeload::TextArg::text(text);
}

const char* level_name(tapeload::Level level) {
  switch (level) {
    case tapeload::Level::kTop: return "top";
    case tapeload::Level::kEsc: return "esc";
    case tapeload::Level::kCtrlX: return "ctlx";
    case tapeload::Level::kEnd: return "end";
    case tapeload::Level::kLost: return "lost";
  }
  return "?";
}

std::string run(const std::vector<std::string>& f) {
  const std::string& op = f[0];
  if (op == "errwin")
    return std::to_string(tapeload::t_errwin(f[1].c_str(), f[2].c_str(), argument(f[3]), std::atoi(f[4].c_str()),
                                             std::atoi(f[5].c_str())));
  if (op == "perror") {
    errno = std::atoi(f[3].c_str());
    tapeload::t_perror(f[1].c_str(), f[2].c_str());
  }
  if (op == "cerror") {
    c_status = std::atoi(f[3].c_str());
    c_errcode = std::atoi(f[4].c_str());
    tapeload::t_cerror(argument(f[1]), std::atoi(f[2].c_str()));
  }
  if (op == "page") {
    tapeload::page_report(f[1]);
    return "done";
  }
  if (op == "print") return tapeload::cnv_print_report(f[1]) ? "1" : "0";
  if (op == "wait") {
    tapeload::tape_wait_key();
    return "done";
  }
  return "unknown";
}

}  // namespace

int main(int argc, char** argv) {
  if (c_init(7) != 1) {
    std::printf("logon failed %d\n", c_errcode);
    return 1;
  }
  if (t_init(0, "0:/TIO:/MASKS", "0:/TIO:/ADHLP", "0:/TIO:/MESS") != 0) {
    (void)c_finish();
    return 1;
  }
  report("ready");
  std::unique_ptr<tapeload::ArmedLevel> esc;
  for (int i = 1; i < argc; ++i) {
    const std::vector<std::string> f = split(argv[i]);
    if (f[0] == "esc") {
      esc = std::make_unique<tapeload::ArmedLevel>(tapeload::Level::kEsc);
      report("esc");
      continue;
    }
    try {
      report(f[0] + " " + run(f));
    } catch (const tapeload::LevelJump& jump) {
      report(f[0] + " jump " + level_name(jump.level));
    }
  }
  esc.reset();
  (void)t_exit();
  (void)c_finish();
  return 0;
}
