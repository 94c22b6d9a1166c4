// vurncall: drives the file access library from outside. Logs on, then runs
// one call per line of standard input and prints, for each, one line with
// the call's result, the status triple and, when it succeeded, the return
// globals it set:
//
//   elempath 1 0
//   elempath: result 1 status 0 errcode 0 io_errcode 0 c_strl=28 buf="/pelvorn/data/0.device/%sysvol"
//   elempath 1 9
//   elempath: result 0 status 1 errcode 0 io_errcode 0
//
// Every line is answered and flushed at once, so a test can hold a pipe to
// several vurncall processes and make them take turns.
//
// Script lines: a word naming a call or a helper, then its arguments,
// separated by blanks. An argument in double quotes may hold blanks and the
// escapes \n \t \\ \" \xHH; a lone - is a null string. Numbers are decimal
// or 0x hex. '#' starts a comment line.
//
// Built-ins besides the calls of kCalls:
//   set GLOBAL VALUE      set a process default (c_vol, c_key, c_rec ...)
//   show GLOBAL...        print globals
//   echo WORD...          print the words (a marker for the driver)
// and the name helpers of kHelpers (hostname, mokalname, valid, ...).
//
// Exit status: 0 when every line was understood, 1 when some line was not,
// 2 on a usage error, 3 when the logon failed.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vurn/client/cif_stubs.h"
#include "vurn/client/installation.h"
#include "vurn/format/tree_modes.h"
#include "vurn/names/element_suffix.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnerr.h"
#include "vurn/l_vurnif.h"
#include "vurn/names/names.h"
#include "vurn/names/path_settings.h"

namespace {

constexpr std::size_t kMaxArgs = 10;
constexpr std::size_t kBufferSize = 64 * 1024;

// The arguments of one script line, converted by the call's argument kinds.
class Args {
 public:
  long long i(std::size_t k) const { return ints_[k]; }
  int n(std::size_t k) const { return static_cast<int>(ints_[k]); }
  const char* s(std::size_t k) const { return is_null_[k] ? nullptr : strings_[k].c_str(); }
  char* buf() const { return buffer_.data(); }

  void set_int(std::size_t k, long long v) { ints_[k] = v; }
  void set_string(std::size_t k, std::optional<std::string> v) {
    is_null_[k] = !v.has_value();
    strings_[k] = v.value_or("");
  }
  void clear_buffer() { std::fill(buffer_.begin(), buffer_.end(), '\0'); }

 private:
  std::array<long long, kMaxArgs> ints_{};
  std::array<std::string, kMaxArgs> strings_{};
  std::array<bool, kMaxArgs> is_null_{};
  mutable std::vector<char> buffer_ = std::vector<char>(kBufferSize);
};

// The buffer holding string argument k (what a write command writes).
char* with_data(const Args& a, std::size_t k) {
  if (const char* data = a.s(k)) std::strncpy(a.buf(), data, kBufferSize - 1);
  return a.buf();
}

// One call of the library the script can make.
struct Call {
  std::string_view name;     // the script word: the command's name
  std::string_view args;     // per argument: i integer, s string; b a result buffer (not in the script)
  int (*run)(const Args&);   // the call, by its stub
  std::string_view globals;  // globals printed after the call; "buf" is the result buffer
};

// The calls, by engine area. Each area adds its commands here.
const Call kCalls[] = {
    // Logon and logoff.
    {"init", "i", [](const Args& a) { return cif_init(a.n(0)); }, "c_vol c_volslot"},
    {"finish", "", [](const Args&) { return cif_finish(); }, ""},
    // Devices, volumes and text file areas.
    {"opdev", "i", [](const Args& a) { return cif_opdev(a.n(0)); }, "c_dev"},
    {"mkdev", "i", [](const Args& a) { return cif_mkdev(a.n(0)); }, ""},
    {"deldev", "i", [](const Args& a) { return cif_deldev(a.n(0)); }, ""},
    {"opvol", "is", [](const Args& a) { return cif_opvol(a.n(0), a.s(1)); }, "c_vol c_volslot"},
    {"mkvol", "iis", [](const Args& a) { return cif_mkvol(a.n(0), a.n(1), a.s(2)); }, ""},
    {"delvol", "i", [](const Args& a) { return cif_delvol(a.n(0)); }, ""},
    {"delvolbyname", "is", [](const Args& a) { return cif_delvolbyname(a.n(0), a.s(1)); }, ""},
    {"opentfa", "is", [](const Args& a) { return cif_opentfa(a.n(0), a.s(1)); }, "c_tfa"},
    // Commands with nothing left to do.
    {"cldev", "", [](const Args&) { return cif_cldev(); }, ""},
    {"lockscr", "ii", [](const Args& a) { return cif_lockscr(a.n(0), a.n(1)); }, ""},
    {"callunix", "i", [](const Args& a) { return cif_callunix(a.n(0)); }, ""},
    // Shared tables.
    {"shm_update", "", [](const Args&) { return cif_shm_update(); }, ""},
    {"systvol", "i", [](const Args& a) { return cif_systvol(a.n(0)); }, "c_vol c_volslot c_key"},
    {"systvol_slot", "i", [](const Args& a) { return cif_systvol_slot(a.n(0)); }, "c_vol c_volslot c_key"},
    {"systfa", "i", [](const Args& a) { return cif_systfa(a.n(0)); }, "c_vol c_volslot c_key"},
    // Channels.
    {"opdata", "iis", [](const Args& a) { return cif_opdata(a.n(0), a.n(1), a.s(2)); },
     "c_ftype c_numsecs c_idxln c_keyln c_numtrks c_numrecs"},
    {"opdir", "iis", [](const Args& a) { return cif_opdir(a.n(0), a.n(1), a.s(2)); },
     "c_ftype c_numsecs c_idxln c_keyln c_numtrks c_numrecs"},
    {"openwork", "iiis", [](const Args& a) { return cif_openwork(a.n(0), a.n(1), a.n(2), a.s(3)); },
     "c_numtrks"},
    {"dopdev", "ii", [](const Args& a) { return cif_dopdev(a.n(0), a.n(1)); }, ""},
    {"dopvol", "ii", [](const Args& a) { return cif_dopvol(a.n(0), a.n(1)); }, ""},
    {"doptfa", "ii", [](const Args& a) { return cif_doptfa(a.n(0), a.n(1)); }, ""},
    {"dupchan", "ii", [](const Args& a) { return cif_dupchan(a.n(0), a.n(1)); }, "c_eltype c_vol c_key"},
    {"getname", "i", [](const Args& a) { return cif_getname(a.n(0)); }, "c_eltype c_vol c_key"},
    {"close", "i", [](const Args& a) { return cif_close(a.n(0)); }, ""},
    {"clvol", "i", [](const Args& a) { return cif_clvol(a.n(0)); }, ""},
    {"clostfa", "i", [](const Args& a) { return cif_clostfa(a.n(0)); }, ""},
    // Records, sectors and tracks. Data to write is a string argument,
    // copied into the buffer.
    {"rdrec", "iiib", [](const Args& a) { return cif_rdrec(a.n(0), a.n(1), a.n(2), a.buf()); },
     "c_strl c_keyln c_key buf"},
    {"rdkey", "iiisb",
     [](const Args& a) { return cif_rdkey(a.n(0), a.n(1), a.n(2), a.s(3), a.buf()); },
     "c_rec c_strl c_keyln c_key buf"},
    {"rdkeytfadir", "iisb",
     [](const Args& a) { return cif_rdkeytfadir(a.n(0), a.n(1), a.s(2), a.buf()); },
     "c_rec c_strl c_keyln c_key buf"},
    {"wrrec", "iiisis",
     [](const Args& a) { return cif_wrrec(a.n(0), a.n(1), a.n(2), a.s(3), a.n(4), with_data(a, 5)); },
     ""},
    {"wrkey", "iiisis",
     [](const Args& a) { return cif_wrkey(a.n(0), a.n(1), a.n(2), a.s(3), a.n(4), with_data(a, 5)); },
     "c_rec"},
    {"wrback", "s", [](const Args& a) { return cif_wrback(with_data(a, 0)); }, ""},
    {"delete", "iii", [](const Args& a) { return cif_delete(a.n(0), a.n(1), a.n(2)); }, ""},
    {"rdsect", "iiiiib",
     [](const Args& a) { return cif_rdsect(a.n(0), a.n(1), a.n(2), a.n(3), a.n(4), a.buf()); },
     "buf"},
    {"wrsect", "iiiis",
     [](const Args& a) { return cif_wrsect(a.n(0), a.n(1), a.n(2), a.n(3), with_data(a, 4)); }, ""},
    {"rdtrack", "iiib", [](const Args& a) { return cif_rdtrack(a.n(0), a.n(1), a.n(2), a.buf()); },
     "buf"},
    {"wrtrack", "iiis",
     [](const Args& a) { return cif_wrtrack(a.n(0), a.n(1), a.n(2), with_data(a, 3)); }, ""},
    // Protection, unlock and cleanup.
    {"protfile", "i", [](const Args& a) { return cif_protfile(a.n(0)); }, "c_lockref"},
    {"protdir", "ii", [](const Args& a) { return cif_protdir(a.n(0), a.n(1)); }, "c_lockref"},
    {"unprot", "ii", [](const Args& a) { return cif_unprot(a.n(0), a.n(1)); }, ""},
    {"unlock", "", [](const Args&) { return cif_unlock(); }, ""},
    {"cleanup", "", [](const Args&) { return cif_cleanup(); }, ""},
    // The channel holding a lock goes into the result buffer.
    {"anylocks", "b",
     [](const Args& a) {
       int chan = 0;
       const int result = cif_anylocks(&chan);
       std::snprintf(a.buf(), kBufferSize, "%d", chan);
       return result;
     },
     "buf"},
    // Elements: createl takes its three control bytes as one number
    // 0xAABBCC (AA = byte 0).
    {"createl", "iiisiii",
     [](const Args& a) {
       const std::uint8_t control[3] = {static_cast<std::uint8_t>(a.i(6) >> 16),
                                        static_cast<std::uint8_t>(a.i(6) >> 8),
                                        static_cast<std::uint8_t>(a.i(6))};
       return cif_createl(a.n(0), a.n(1), a.n(2), a.s(3), a.n(4), a.n(5), control);
     },
     "c_key"},
    {"deletel", "isi", [](const Args& a) { return cif_deletel(a.n(0), a.s(1), a.n(2)); }, ""},
    {"renamel", "is", [](const Args& a) { return cif_renamel(a.n(0), a.s(1)); }, ""},
    {"fileparms", "iiii", [](const Args& a) { return cif_fileparms(a.n(0), a.n(1), a.n(2), a.n(3)); },
     "c_numsecs"},
    // Program libraries.
    {"doplib", "iis", [](const Args& a) { return cif_doplib(a.n(0), a.n(1), a.s(2)); }, ""},
    {"getlibname", "ii", [](const Args& a) { return cif_getlibname(a.n(0), a.n(1)); }, "c_key"},
    {"getlibno", "is", [](const Args& a) { return cif_getlibno(a.n(0), a.s(1)); }, "c_lib"},
    {"nextlibno", "i", [](const Args& a) { return cif_nextlibno(a.n(0)); }, "c_lib"},
    {"instlib", "ii", [](const Args& a) { return cif_instlib(a.n(0), a.n(1)); }, "c_eltype"},
    // Programs: volume, library, program, segment (or sector count); keepobj
    // takes channel, program, start sector, sector count, assembler flag,
    // object start, program name and object file.
    {"ldilseg", "iiiib",
     [](const Args& a) { return cif_ldilseg(a.n(0), a.n(1), a.n(2), a.n(3), a.buf()); }, "c_eltype buf"},
    {"loadmach", "iiiib",
     [](const Args& a) { return cif_loadmach(a.n(0), a.n(1), a.n(2), a.n(3), a.buf()); }, "buf"},
    {"valprog", "iiib", [](const Args& a) { return cif_valprog(a.n(0), a.n(1), a.n(2), a.buf()); },
     "c_eltype c_numsecs buf"},
    {"keepobj", "iiiiiiss",
     [](const Args& a) {
       return cif_keepobj(a.n(0), a.n(1), a.n(2), a.n(3), a.n(4), a.n(5), a.s(6), a.s(7));
     },
     ""},
    {"libresize", "ii", [](const Args& a) { return cif_libresize(a.n(0), a.n(1)); }, ""},
    {"libcomp", "ii", [](const Args& a) { return cif_libcomp(a.n(0), a.n(1)); }, "c_numsecs"},
    // Host paths.
    {"elempath", "iib", [](const Args& a) { return cif_elempath(a.n(0), a.n(1), a.buf()); }, "c_strl buf"},
};

// A global the script can set and show.
struct Global {
  std::string_view name;
  std::int32_t* number;  // numeric globals
  std::int16_t* short_number;
  char* text;            // c_key
  std::size_t text_size;
};

const Global kGlobals[] = {
    {"c_status", &c_status, nullptr, nullptr, 0},   {"c_errcode", &c_errcode, nullptr, nullptr, 0},
    {"c_io_errcode", &c_io_errcode, nullptr, nullptr, 0},
    {"c_dev", &c_dev, nullptr, nullptr, 0},         {"c_vol", &c_vol, nullptr, nullptr, 0},
    {"c_volslot", &c_volslot, nullptr, nullptr, 0}, {"c_rec", &c_rec, nullptr, nullptr, 0},
    {"c_key", nullptr, nullptr, c_key, sizeof c_key},
    {"c_keyln", &c_keyln, nullptr, nullptr, 0},     {"c_strl", &c_strl, nullptr, nullptr, 0},
    {"c_ftype", &c_ftype, nullptr, nullptr, 0},     {"c_numtrks", &c_numtrks, nullptr, nullptr, 0},
    {"c_numsecs", &c_numsecs, nullptr, nullptr, 0}, {"c_numrecs", &c_numrecs, nullptr, nullptr, 0},
    {"c_idxln", &c_idxln, nullptr, nullptr, 0},     {"c_eltype", &c_eltype, nullptr, nullptr, 0},
    {"c_lockref", &c_lockref, nullptr, nullptr, 0}, {"c_lib", &c_lib, nullptr, nullptr, 0},
    {"c_tfa", &c_tfa, nullptr, nullptr, 0},         {"c_term", &c_term, nullptr, nullptr, 0},
    {"c_prog", &c_prog, nullptr, nullptr, 0},       {"c_seg", &c_seg, nullptr, nullptr, 0},
    {"c_track", nullptr, &c_track, nullptr, 0},     {"c_sect", nullptr, &c_sect, nullptr, 0},
    {"c_txtlock", &c_txtlock, nullptr, nullptr, 0}, {"c_strmode", &c_strmode, nullptr, nullptr, 0},
};

const Global* find_global(std::string_view name) {
  for (const Global& g : kGlobals)
    if (g.name == name) return &g;
  return nullptr;
}

// A string shown so that any byte can be read back: quoted, with escapes.
std::string quoted(const char* s, std::size_t limit) {
  if (s == nullptr) return "-";
  std::string out = "\"";
  for (std::size_t i = 0; i < limit && s[i] != '\0'; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out + "\"";
}

std::string show_global(const Global& g) {
  if (g.text != nullptr) return quoted(g.text, g.text_size);
  if (g.short_number != nullptr) return std::to_string(*g.short_number);
  return std::to_string(*g.number);
}

// Splits a script line into words; nullopt words are null strings ("-").
bool split_words(std::string_view line, std::vector<std::optional<std::string>>& words, std::string& error) {
  std::size_t i = 0;
  while (i < line.size()) {
    if (std::isspace(static_cast<unsigned char>(line[i]))) {
      ++i;
      continue;
    }
    if (line[i] != '"') {
      const std::size_t start = i;
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      const std::string word(line.substr(start, i - start));
      if (word == "-")
        words.emplace_back(std::nullopt);
      else
        words.emplace_back(word);
      continue;
    }
    std::string word;
    ++i;
    for (;;) {
      if (i >= line.size()) {
        error = "unterminated quote";
        return false;
      }
      const char c = line[i++];
      if (c == '"') break;
      if (c != '\\') {
        word += c;
        continue;
      }
      if (i >= line.size()) {
        error = "backslash at end of line";
        return false;
      }
      const char e = line[i++];
      if (e == 'n') {
        word += '\n';
      } else if (e == 't') {
        word += '\t';
      } else if (e == 'x' && i + 2 <= line.size() && std::isxdigit(static_cast<unsigned char>(line[i])) &&
                 std::isxdigit(static_cast<unsigned char>(line[i + 1]))) {
        word += static_cast<char>(std::stoi(std::string(line.substr(i, 2)), nullptr, 16));
        i += 2;
      } else if (e == '\\' || e == '"') {
        word += e;
      } else {
        error = "unknown escape";
        return false;
      }
    }
    words.emplace_back(word);
  }
  return true;
}

bool parse_number(const std::optional<std::string>& word, long long& out) {
  if (!word.has_value() || word->empty()) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtoll(word->c_str(), &end, 0);
  return errno == 0 && end != nullptr && *end == '\0';
}

void print_line(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string status_text() {
  return "status " + std::to_string(c_status) + " errcode " + std::to_string(c_errcode) + " io_errcode " +
         std::to_string(c_io_errcode);
}

// Runs `call` with the script's words; false with `error` when they do not fit.
bool run_call(const Call& call, const std::vector<std::optional<std::string>>& words, std::string& error) {
  static Args args;
  std::size_t word = 1;
  std::size_t k = 0;
  for (const char kind : call.args) {
    if (kind == 'b') {
      ++k;
      continue;
    }
    if (word >= words.size()) {
      error = "too few arguments (" + std::string(call.args) + ")";
      return false;
    }
    if (kind == 'i') {
      long long v = 0;
      if (!parse_number(words[word], v)) {
        error = "argument " + std::to_string(word) + " is no number";
        return false;
      }
      args.set_int(k, v);
    } else {
      args.set_string(k, words[word]);
    }
    ++word;
    ++k;
  }
  if (word != words.size()) {
    error = "too many arguments (" + std::string(call.args) + ")";
    return false;
  }
  args.clear_buffer();
  const int result = call.run(args);
  std::string line = std::string(call.name) + ": result " + std::to_string(result) + " " + status_text();
  // A failed call sets no return globals, so a failure shows none.
  std::size_t start = 0;
  const std::string_view shown = result == 1 ? call.globals : std::string_view{};
  while (start < shown.size()) {
    std::size_t end = shown.find(' ', start);
    if (end == std::string_view::npos) end = shown.size();
    const std::string_view name = shown.substr(start, end - start);
    if (name == "buf") {
      line += " buf=" + quoted(args.buf(), kBufferSize);
    } else if (const Global* g = find_global(name)) {
      line += " " + std::string(name) + "=" + show_global(*g);
    }
    start = end + 1;
  }
  print_line(line);
  return true;
}

// Helpers: library functions that are not commands, shown by name.
struct Helper {
  std::string_view name;
  std::string (*run)(const std::string& arg);
};

std::string yes_no(bool b) { return b ? "1" : "0"; }

const Helper kHelpers[] = {
    {"hostname",
     [](const std::string& arg) {
       char host[256];
       return vurn::name_to_hostname(arg.c_str(), host) ? quoted(host, sizeof host) : std::string("-");
     }},
    {"mokalname",
     [](const std::string& arg) {
       char name[256];
       return vurn::hostname_to_name(arg.c_str(), name) ? quoted(name, sizeof name) : std::string("-");
     }},
    {"valid",
     [](const std::string& arg) {
       return "valid8 " + yes_no(vurn::valid_name8(arg.c_str())) + " valid14 " +
              yes_no(vurn::valid_name14(arg.c_str())) + " printable " + yes_no(vurn::printable_name(arg.c_str()));
     }},
    {"prefix5",
     [](const std::string& arg) {
       char prefix[6];
       vurn::name_prefix5(prefix, arg.c_str());
       return quoted(prefix, sizeof prefix);
     }},
    {"suffix", [](const std::string& arg) { return std::to_string(vurn::suffix_type(arg.c_str())); }},
    {"errtext",
     [](const std::string& arg) {
       long long code = 0;
       if (!parse_number(arg, code)) return std::string("-");
       return quoted(std::string(vurn_error_text(static_cast<int>(code))).c_str(), 256);
     }},
};

bool run_builtin(const std::vector<std::optional<std::string>>& words, std::string& error) {
  const std::string verb = words[0].value_or("");
  if (verb == "echo") {
    std::string line = "echo:";
    for (std::size_t k = 1; k < words.size(); ++k) line += " " + words[k].value_or("-");
    print_line(line);
    return true;
  }
  if (verb == "show") {
    std::string line = "show:";
    for (std::size_t k = 1; k < words.size(); ++k) {
      const Global* g = find_global(words[k].value_or(""));
      if (g == nullptr) {
        error = "unknown global " + words[k].value_or("-");
        return false;
      }
      line += " " + std::string(g->name) + "=" + show_global(*g);
    }
    print_line(line);
    return true;
  }
  if (verb == "set") {
    const Global* g = words.size() == 3 ? find_global(words[1].value_or("")) : nullptr;
    if (g == nullptr) {
      error = "usage: set GLOBAL VALUE";
      return false;
    }
    if (g->text != nullptr) {
      const std::string value = words[2].value_or("");
      if (value.size() >= g->text_size) {
        error = "value too long";
        return false;
      }
      std::memset(g->text, 0, g->text_size);
      std::memcpy(g->text, value.c_str(), value.size());
    } else {
      long long v = 0;
      if (!parse_number(words[2], v)) {
        error = "value is no number";
        return false;
      }
      if (g->short_number != nullptr)
        *g->short_number = static_cast<std::int16_t>(v);
      else
        *g->number = static_cast<std::int32_t>(v);
    }
    print_line("set: " + std::string(g->name) + "=" + show_global(*g));
    return true;
  }
  if (verb == "paths") {
    const vurn::PathSettings& p = vurn::path_settings();
    print_line("paths: MOKALPATH=" + quoted(p.mokalpath.c_str(), p.mokalpath.size()) +
               " KWE=" + quoted(p.kwe.c_str(), p.kwe.size()));
    return true;
  }
  for (const Helper& h : kHelpers) {
    if (h.name != verb) continue;
    if (words.size() != 2) {
      error = "usage: " + verb + " ARG";
      return false;
    }
    print_line(verb + ": " + h.run(words[1].value_or("")));
    return true;
  }
  error = "unknown call " + verb;
  return false;
}

// One script line; false when it was not understood.
bool run_line(const std::string& line) {
  std::vector<std::optional<std::string>> words;
  std::string error;
  bool ok = split_words(line, words, error);
  if (ok && (words.empty() || (words[0].has_value() && words[0]->starts_with("#")))) return true;
  if (ok) {
    const std::string verb = words[0].value_or("");
    const Call* call = nullptr;
    for (const Call& c : kCalls)
      if (c.name == verb) call = &c;
    ok = call != nullptr ? run_call(*call, words, error) : run_builtin(words, error);
  }
  if (!ok) {
    print_line("error: " + error);
    std::fprintf(stderr, "vurncall: %s: %s\n", line.c_str(), error.c_str());
  }
  return ok;
}

void usage() {
  std::fprintf(stderr, "usage: vurncall [-n] [-u user] < script\n"
                       "  -n       run without logging on (the path settings are still read)\n"
                       "  -u user  user number of the logon (default 0)\n");
}

}  // namespace

int main(int argc, char** argv) {
  bool logon = true;
  int user = 0;
  int opt;
  while ((opt = ::getopt(argc, argv, "nu:")) != -1) {
    switch (opt) {
      case 'n': logon = false; break;
      case 'u': {
        char* end = nullptr;
        user = static_cast<int>(std::strtol(optarg, &end, 10));
        if (end == optarg || *end != '\0') {
          usage();
          return 2;
        }
        break;
      }
      default: usage(); return 2;
    }
  }
  if (optind != argc) {
    usage();
    return 2;
  }

  // What the calls make in the tree (text documents above all) gets the
  // installation's modes, whatever the caller's umask.
  ::umask(vurn::kInstallationUmask);
  if (logon) {
    const int ok = c_init(user);
    print_line("init: result " + std::to_string(ok) + " " + status_text() + " c_vol=" + std::to_string(c_vol) +
               " c_volslot=" + std::to_string(c_volslot));
    if (ok == 0) {
      vurn::report_installation("vurncall", c_errcode, c_io_errcode);
      // What a failed logon attached is given back.
      c_finish();
      return 3;
    }
  } else {
    cif_init_paths();
  }

  bool all_understood = true;
  std::string line;
  while (std::getline(std::cin, line)) all_understood = run_line(line) && all_understood;

  if (logon) {
    const int ok = c_finish();
    print_line("finish: result " + std::to_string(ok) + " " + status_text());
  }
  return all_understood ? 0 : 1;
}
