// The terminal adapter's settings: the terminfo entry found and read, the
// OMT_ variables, the national translation file, and what they make of the
// adapter (its capability strings, the status line, the line drawing).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "interp/core/runtime.h"
#include "interp/term/omt_adapter.h"
#include "interp/term/omt_render.h"
#include "interp/term/omt_terminfo.h"

#ifndef MOKAL_TERMINFO_DIRS
#define MOKAL_TERMINFO_DIRS ""
#endif

namespace interp::term {

namespace {

// Where this installation keeps its own terminfo entries, below a root.
constexpr const char* kOwnTerminfo = "/share/mokal/terminfo";

// The installation this program file lies in: the folder above its bin/.
std::string program_root() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  std::string exe(path, static_cast<std::size_t>(n));
  const std::size_t slash = exe.rfind('/');
  if (slash == std::string::npos || slash == 0) return "";
  const std::size_t up = exe.rfind('/', slash - 1);
  return up == std::string::npos ? "" : exe.substr(0, up);
}

// Reads the entry of name for the output descriptor, looking in OMT_TERMINFO
// when that names an existing path, else in the system's database, then in
// the entries installed beside the program (<root>/bin/mokal finds
// <root>/share/mokal/terminfo), then in those of the installation root KWE,
// and last in the build tree's.
bool read_entry(const char* name, int fd) {
  const char* dir = std::getenv("OMT_TERMINFO");
  std::vector<std::string> tries;
  if (dir != nullptr && *dir != 0 && ::access(dir, F_OK) == 0) {
    tries.emplace_back(dir);
  } else {
    // The database as the environment names it holds the entry nearly
    // always: the other places are looked for only when it does not.
    if (ti_load(name, fd)) return true;
    if (const std::string root = program_root(); !root.empty()) tries.push_back(root + kOwnTerminfo);
    tries.push_back(core::g_proc.root + kOwnTerminfo);
    const std::string own = MOKAL_TERMINFO_DIRS;
    for (std::size_t from = 0; from < own.size();) {
      const std::size_t colon = own.find(':', from);
      tries.push_back(own.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
      from = colon == std::string::npos ? own.size() : colon + 1;
    }
  }
  const char* before = std::getenv("TERMINFO");
  const std::string saved = before != nullptr ? before : "";
  for (const std::string& t : tries) {
    if (!t.empty()) ::setenv("TERMINFO", t.c_str(), 1);
    const bool r = ti_load(name, fd);
    if (!t.empty()) {
      if (before != nullptr)
        ::setenv("TERMINFO", saved.c_str(), 1);
      else
        ::unsetenv("TERMINFO");
    }
    if (r) return true;
  }
  return false;
}

// The translation file: sections ":name", lines "c=t" in hexadecimal.
void read_translation(OmtAdapter& ad, const char* section) {
  const std::string path = core::g_proc.root + "/config/omt/omt_lang";
  // Outside the data tree: the installation's settings.
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return;
  char line[128];
  bool inside = false;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strchr(line, '\n') == nullptr && !std::feof(f)) {
      // An over-long line: its rest is dropped, never read as a line of
      // its own.
      int ch;
      while ((ch = std::fgetc(f)) != EOF && ch != '\n') {
      }
    }
    line[79] = 0;
    line[std::strcspn(line, "\r\n")] = 0;
    const char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == ':') {
      if (inside) break;
      inside = std::strcmp(p + 1, section) == 0;
      continue;
    }
    if (!inside || *p == '#' || *p == 0) continue;
    char* end = nullptr;
    const unsigned long c = std::strtoul(p, &end, 16);
    if (end == p || *end != '=') continue;
    const char* q = end + 1;
    const unsigned long t = std::strtoul(q, &end, 16);
    if (end == q) continue;
    ad.in_map[t % 256] = static_cast<unsigned char>(c % 128);
    ad.screen.out_map[c % 128] = static_cast<std::uint8_t>(t % 256);
  }
  std::fclose(f);
}

const char* find_acs(const char* acsc, char letter) {
  if (acsc == nullptr) return nullptr;
  for (const char* p = acsc; p[0] != 0 && p[1] != 0; p += 2)
    if (p[0] == letter) return p + 1;
  return nullptr;
}

}  // namespace

int omt_configure() {
  OmtAdapter& ad = *omt_adapter();
  OmtSettings& set = ad.set;
  // Without a name the terminal is the one the terminal model takes then.
  const char* name = "t630";
  if (!env_set("OMT_TERM", &name)) (void)env_set("TERM", &name);
  set.term_name = name;
  if (!read_entry(name, ad.fd)) return 1;

  const char* v = nullptr;
  set.color_mode = (set.turbo & 8) != 0 && env_set("OMT_COLOR", &v) && std::strcmp(v, "1") == 0;
  ad.screen.attr_char = env_set("OMT_ATTR", &v) && std::strcmp(v, "1") == 0 ? '#' : ' ';
  set.status_type = 1;
  if (env_set("OMT_STATUSTYPE", &v) && (std::strcmp(v, "2") == 0 || std::strcmp(v, "0") == 0))
    set.status_type = v[0] - '0';
  set.status_invert = !env_set("OMT_STATUSINVERT", &v) || std::strcmp(v, "1") == 0;
  set.alt_charset = env_set("OMT_GRAPHICS", &v) && std::strcmp(v, "1") != 0;
  for (std::size_t i = 0; i < ad.in_map.size(); ++i) ad.in_map[i] = static_cast<unsigned char>(i);
  for (std::size_t i = 0; i < ad.screen.out_map.size(); ++i) ad.screen.out_map[i] = static_cast<std::uint8_t>(i);
  if (env_set("OMT_LANG", &v)) read_translation(ad, v);

  Caps& c = ad.caps;
  c = Caps{};
  c.cup = cap("cup");
  c.cuf1 = cap("cuf1");
  c.cub1 = cap("cub1");
  c.clear = cap("clear");
  c.el = cap("el");
  c.dl1 = cap("dl1");
  c.il1 = cap("il1");
  c.sgr = cap("sgr");
  c.sgr0 = cap("sgr0");
  c.smso = cap("smso");
  c.rev = cap("rev");
  c.blink = cap("blink");
  c.dim = cap("dim");
  c.bold = cap("bold");
  c.tsl = cap("tsl");
  c.fsl = cap("fsl");
  c.dsl = cap("dsl");
  c.civis = cap("civis");
  c.cnorm = cap("cnorm");
  c.cvvis = cap("cvvis");
  c.mc0 = cap("mc0");
  c.mc4 = cap("mc4");
  c.mc5 = cap("mc5");
  c.rs2 = cap("rs2");
  c.lines = num_cap("lines", 24);
  c.auto_margin = ti_flag("am");

  // Status line.
  set.status_allowed = set.status_enabled = false;
  set.status_row = c.lines - 1;
  set.status_width = 78;
  const bool own_line = ti_flag("hs") && c.tsl != nullptr && c.fsl != nullptr;
  if (set.status_type == 1 && own_line) {
    set.status_row = -1;
    set.status_allowed = set.status_enabled = true;
    set.status_width = num_cap("wsl", 78);
    if (set.status_width > kOmtCols) set.status_width = kOmtCols;
    set.status_escapes = ti_flag("eslok");
  } else if (set.status_type != 0 && c.lines >= 25) {
    set.status_allowed = set.status_enabled = true;
  }
  if (set.status_width < static_cast<int>(std::strlen(kLockText))) set.status_width = 78;
  ad.screen.status_allowed = set.status_allowed;
  ad.screen.status_below = set.status_enabled && set.status_row >= kOmtRows;

  // Line drawing: the terminal's characters, or "-|+" pieces.
  ad.screen.line_table = {'-', '|', '+', '+', '+', '+', '+', '+', '+', '+', '+'};
  if (set.alt_charset) {
    c.smacs = cap("smacs");
    c.rmacs = cap("rmacs");
    c.enacs = cap("enacs");
    if (c.smacs == nullptr || c.rmacs == nullptr) {
      set.alt_charset = false;
    } else {
      g_emitting = &ad;
      ad.emit(c.enacs);
      const char* acsc = cap("acsc");
      constexpr const char kLetters[kOmtLineTable + 1] = "qxnvwmlkjtu";
      for (int i = 0; i < kOmtLineTable; ++i)
        if (const char* ch = find_acs(acsc, kLetters[i]))
          ad.screen.line_table[static_cast<std::size_t>(i)] = *ch;
    }
  }
  return 0;
}

}  // namespace interp::term
