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
// Built-ins besides the calls of kCalls (kBuiltins, for -h):
//   set GLOBAL VALUE      set a process default (c_vol, c_key, c_rec ...)
//   show GLOBAL...        print globals
//   echo WORD...          print the words (a marker for the driver)
// and the name helpers of kHelpers (hostname, mokalname, valid, ...).
//
// `vurncall -h` prints every call and word with its arguments, from the
// tables below.
//
// Exit status: 0 when every line was understood (and -h), 1 when some line
// was not, 2 on a usage error, 3 when the logon failed, 74 when standard
// output lost what was written there.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vurn/client/cif_stubs.h"
#include "vurn/client/installation.h"
#include "vurn/format/tree_modes.h"
#include "vurn/host/stdout_check.h"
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

// One call of the library the script can make. Its argument names and its
// line of text are what `vurncall -h` prints.
struct Call {
  std::string_view name;     // the script word: the command's name
  std::string_view args;     // per argument: i integer, s string; b a result buffer (not in the script)
  std::string_view names;    // the script's arguments, one upper-case word each
  std::string_view what;     // what the call does, one line
  int (*run)(const Args&);   // the call, by its stub
  std::string_view globals;  // globals printed after the call; "buf" is the result buffer
};

// The calls, by engine area. Each area adds its commands here.
constexpr Call kCalls[] = {
    // Logon and logoff.
    {"init", "i", "USER", "log on as user USER (vurncall without -n has logged on already)",
     [](const Args& a) { return cif_init(a.n(0)); }, "c_vol c_volslot"},
    {"finish", "", "", "log off", [](const Args&) { return cif_finish(); }, ""},
    // Devices, volumes and text file areas.
    {"opdev", "i", "DEVICE", "check that device DEVICE (0-31) exists",
     [](const Args& a) { return cif_opdev(a.n(0)); }, "c_dev"},
    {"mkdev", "i", "DEVICE", "make device DEVICE", [](const Args& a) { return cif_mkdev(a.n(0)); }, ""},
    {"deldev", "i", "DEVICE", "delete device DEVICE", [](const Args& a) { return cif_deldev(a.n(0)); }, ""},
    {"opvol", "is", "DEVICE NAME", "open volume NAME of DEVICE; its volume number is c_vol",
     [](const Args& a) { return cif_opvol(a.n(0), a.s(1)); }, "c_vol c_volslot"},
    {"mkvol", "iis", "DEVICE MOUNT NAME", "make volume NAME on DEVICE (MOUNT 1: a mount point)",
     [](const Args& a) { return cif_mkvol(a.n(0), a.n(1), a.s(2)); }, ""},
    {"delvol", "i", "VOLUME", "delete the open volume VOLUME, which protdir 0 VOLUME protected",
     [](const Args& a) { return cif_delvol(a.n(0)); }, ""},
    {"delvolbyname", "is", "DEVICE NAME", "delete volume NAME of DEVICE",
     [](const Args& a) { return cif_delvolbyname(a.n(0), a.s(1)); }, ""},
    {"opentfa", "is", "VOLUME NAME", "make text file area NAME of VOLUME the current one; its number is c_tfa",
     [](const Args& a) { return cif_opentfa(a.n(0), a.s(1)); }, "c_tfa"},
    // Commands with nothing left to do.
    {"cldev", "", "", "nothing (kept for old scripts)", [](const Args&) { return cif_cldev(); }, ""},
    {"lockscr", "ii", "CHANNEL OPTION", "nothing (kept for old scripts)",
     [](const Args& a) { return cif_lockscr(a.n(0), a.n(1)); }, ""},
    {"callunix", "i", "FLAG", "nothing (kept for old scripts)", [](const Args& a) { return cif_callunix(a.n(0)); },
     ""},
    // Shared tables.
    {"shm_update", "", "", "result 1 while inside a shared-table update", [](const Args&) { return cif_shm_update(); },
     ""},
    {"systvol", "i", "VOLUME", "device and name of the open volume VOLUME",
     [](const Args& a) { return cif_systvol(a.n(0)); }, "c_vol c_volslot c_key"},
    {"systvol_slot", "i", "SLOT", "device and name of the volume in slot SLOT of the shared table",
     [](const Args& a) { return cif_systvol_slot(a.n(0)); }, "c_vol c_volslot c_key"},
    {"systfa", "i", "TFA", "volume and name of text file area TFA",
     [](const Args& a) { return cif_systfa(a.n(0)); }, "c_vol c_volslot c_key"},
    // Channels.
    {"opdata", "iis", "CHANNEL VOLUME NAME", "open data file NAME of VOLUME on CHANNEL (0-31)",
     [](const Args& a) { return cif_opdata(a.n(0), a.n(1), a.s(2)); },
     "c_ftype c_numsecs c_idxln c_keyln c_numtrks c_numrecs"},
    {"opdir", "iis", "CHANNEL VOLUME NAME", "open directory NAME of VOLUME on CHANNEL",
     [](const Args& a) { return cif_opdir(a.n(0), a.n(1), a.s(2)); },
     "c_ftype c_numsecs c_idxln c_keyln c_numtrks c_numrecs"},
    {"openwork", "iiis", "CHANNEL VOLUME TYPE NAME", "open element NAME of type TYPE (1 or 6) of VOLUME on CHANNEL",
     [](const Args& a) { return cif_openwork(a.n(0), a.n(1), a.n(2), a.s(3)); }, "c_numtrks"},
    {"dopdev", "ii", "CHANNEL DEVICE", "open the directory of DEVICE on CHANNEL",
     [](const Args& a) { return cif_dopdev(a.n(0), a.n(1)); }, ""},
    {"dopvol", "ii", "CHANNEL VOLUME", "open the directory of VOLUME on CHANNEL",
     [](const Args& a) { return cif_dopvol(a.n(0), a.n(1)); }, ""},
    {"doptfa", "ii", "CHANNEL TFA", "open the index of text file area TFA on CHANNEL",
     [](const Args& a) { return cif_doptfa(a.n(0), a.n(1)); }, ""},
    {"dupchan", "ii", "SOURCE TARGET", "open on channel TARGET what channel SOURCE has open",
     [](const Args& a) { return cif_dupchan(a.n(0), a.n(1)); }, "c_eltype c_vol c_key"},
    {"getname", "i", "CHANNEL", "type, volume and name of what CHANNEL has open",
     [](const Args& a) { return cif_getname(a.n(0)); }, "c_eltype c_vol c_key"},
    {"close", "i", "CHANNEL", "close CHANNEL", [](const Args& a) { return cif_close(a.n(0)); }, ""},
    {"clvol", "i", "VOLUME", "close VOLUME", [](const Args& a) { return cif_clvol(a.n(0)); }, ""},
    {"clostfa", "i", "TFA", "close text file area TFA", [](const Args& a) { return cif_clostfa(a.n(0)); }, ""},
    // Records, sectors and tracks. Data to write is a string argument,
    // copied into the buffer.
    {"rdrec", "iiib", "FLAGS CHANNEL REC", "read record number REC (FLAGS 64: lock it, 128: do not wait)",
     [](const Args& a) { return cif_rdrec(a.n(0), a.n(1), a.n(2), a.buf()); }, "c_strl c_keyln c_key buf"},
    {"rdkey", "iiisb", "FLAGS CHANNEL REC KEY", "read the record of KEY (\"\": the next one after REC)",
     [](const Args& a) { return cif_rdkey(a.n(0), a.n(1), a.n(2), a.s(3), a.buf()); },
     "c_rec c_strl c_keyln c_key buf"},
    {"rdkeytfadir", "iisb", "CHANNEL REC KEY", "read the entry of KEY from a text file area's index",
     [](const Args& a) { return cif_rdkeytfadir(a.n(0), a.n(1), a.s(2), a.buf()); },
     "c_rec c_strl c_keyln c_key buf"},
    {"wrrec", "iiisis", "FLAGS CHANNEL REC KEY LENGTH DATA", "write LENGTH bytes of DATA as record number REC",
     [](const Args& a) { return cif_wrrec(a.n(0), a.n(1), a.n(2), a.s(3), a.n(4), with_data(a, 5)); }, ""},
    {"wrkey", "iiisis", "FLAGS CHANNEL REC KEY LENGTH DATA", "write LENGTH bytes of DATA as a new record of KEY",
     [](const Args& a) { return cif_wrkey(a.n(0), a.n(1), a.n(2), a.s(3), a.n(4), with_data(a, 5)); }, "c_rec"},
    {"wrback", "s", "DATA", "write DATA over the record read under lock",
     [](const Args& a) { return cif_wrback(with_data(a, 0)); }, ""},
    {"delete", "iii", "FLAGS CHANNEL REC", "delete record number REC",
     [](const Args& a) { return cif_delete(a.n(0), a.n(1), a.n(2)); }, ""},
    {"rdsect", "iiiiib", "LOCK CHANNEL TRACK SECTOR COUNT", "read COUNT sectors of 256 bytes",
     [](const Args& a) { return cif_rdsect(a.n(0), a.n(1), a.n(2), a.n(3), a.n(4), a.buf()); }, "buf"},
    {"wrsect", "iiiis", "CHANNEL TRACK SECTOR COUNT DATA", "write COUNT sectors of DATA",
     [](const Args& a) { return cif_wrsect(a.n(0), a.n(1), a.n(2), a.n(3), with_data(a, 4)); }, ""},
    {"rdtrack", "iiib", "LOCK CHANNEL TRACK", "read a track of 8192 bytes",
     [](const Args& a) { return cif_rdtrack(a.n(0), a.n(1), a.n(2), a.buf()); }, "buf"},
    {"wrtrack", "iiis", "UNLOCK CHANNEL TRACK DATA", "write a track of DATA",
     [](const Args& a) { return cif_wrtrack(a.n(0), a.n(1), a.n(2), with_data(a, 3)); }, ""},
    // Protection, unlock and cleanup.
    {"protfile", "i", "CHANNEL", "protect the file open on CHANNEL against other users",
     [](const Args& a) { return cif_protfile(a.n(0)); }, "c_lockref"},
    {"protdir", "ii", "TYPE NUMBER", "protect volume (TYPE 0) or text file area (TYPE 1) NUMBER",
     [](const Args& a) { return cif_protdir(a.n(0), a.n(1)); }, "c_lockref"},
    {"unprot", "ii", "OPTION LOCKREF", "drop protection LOCKREF (OPTION -1), or all of them (OPTION 0)",
     [](const Args& a) { return cif_unprot(a.n(0), a.n(1)); }, ""},
    {"unlock", "", "", "release the record lock", [](const Args&) { return cif_unlock(); }, ""},
    {"cleanup", "", "", "release every lock and protection", [](const Args&) { return cif_cleanup(); }, ""},
    // The channel holding a lock goes into the result buffer.
    {"anylocks", "b", "", "the channel holding a lock or protection, or -1",
     [](const Args& a) {
       int chan = 0;
       const int result = cif_anylocks(&chan);
       std::snprintf(a.buf(), kBufferSize, "%d", chan);
       return result;
     },
     "buf"},
    // Elements: createl takes its three control bytes as one number
    // 0xAABBCC (AA = byte 0).
    {"createl", "iiisiii", "OPTION CHANNEL VOLUME NAME TYPE TRACKS CONTROL",
     "make element NAME of VOLUME (see the manual)",
     [](const Args& a) {
       const std::uint8_t control[3] = {static_cast<std::uint8_t>(a.i(6) >> 16),
                                        static_cast<std::uint8_t>(a.i(6) >> 8),
                                        static_cast<std::uint8_t>(a.i(6))};
       return cif_createl(a.n(0), a.n(1), a.n(2), a.s(3), a.n(4), a.n(5), control);
     },
     "c_key"},
    {"deletel", "isi", "VOLUME NAME TYPE", "delete element NAME of type TYPE (1-6) of VOLUME",
     [](const Args& a) { return cif_deletel(a.n(0), a.s(1), a.n(2)); }, ""},
    {"renamel", "is", "CHANNEL NAME", "rename the element open on CHANNEL to NAME",
     [](const Args& a) { return cif_renamel(a.n(0), a.s(1)); }, ""},
    {"fileparms", "iiii", "OPTION PARAMETER VALUE CHANNEL", "change (OPTION 6) or read (7) a parameter of a data file",
     [](const Args& a) { return cif_fileparms(a.n(0), a.n(1), a.n(2), a.n(3)); }, "c_numsecs"},
    // Program libraries.
    {"doplib", "iis", "CHANNEL VOLUME NAME", "open library NAME of VOLUME on CHANNEL",
     [](const Args& a) { return cif_doplib(a.n(0), a.n(1), a.s(2)); }, ""},
    {"getlibname", "ii", "VOLUME LIBRARY", "the name of library number LIBRARY",
     [](const Args& a) { return cif_getlibname(a.n(0), a.n(1)); }, "c_key"},
    {"getlibno", "is", "VOLUME NAME", "the number of library NAME",
     [](const Args& a) { return cif_getlibno(a.n(0), a.s(1)); }, "c_lib"},
    {"nextlibno", "i", "VOLUME", "the first free library number (1-62)",
     [](const Args& a) { return cif_nextlibno(a.n(0)); }, "c_lib"},
    {"instlib", "ii", "OPTION CHANNEL", "read (OPTION 0), set (1) or clear (2) a library's installed flag",
     [](const Args& a) { return cif_instlib(a.n(0), a.n(1)); }, "c_eltype"},
    // Programs: volume, library, program, segment (or sector count); keepobj
    // takes channel, program, start sector, sector count, assembler flag,
    // object start, program name and object file.
    {"ldilseg", "iiiib", "VOLUME LIBRARY PROGRAM SEGMENT", "load a segment of 256 bytes of a program",
     [](const Args& a) { return cif_ldilseg(a.n(0), a.n(1), a.n(2), a.n(3), a.buf()); }, "c_eltype buf"},
    {"loadmach", "iiiib", "VOLUME LIBRARY PROGRAM COUNT", "load COUNT sectors of a machine program",
     [](const Args& a) { return cif_loadmach(a.n(0), a.n(1), a.n(2), a.n(3), a.buf()); }, "buf"},
    {"valprog", "iiib", "VOLUME LIBRARY PROGRAM", "whether the program exists, and its size",
     [](const Args& a) { return cif_valprog(a.n(0), a.n(1), a.n(2), a.buf()); }, "c_eltype c_numsecs buf"},
    {"keepobj", "iiiiiiss", "CHANNEL PROGRAM START COUNT ASM OBJSTART NAME FILE",
     "store an object file as a program of the library open on CHANNEL",
     [](const Args& a) {
       return cif_keepobj(a.n(0), a.n(1), a.n(2), a.n(3), a.n(4), a.n(5), a.s(6), a.s(7));
     },
     ""},
    {"libresize", "ii", "CHANNEL TRACKS", "give the library open on CHANNEL that many tracks",
     [](const Args& a) { return cif_libresize(a.n(0), a.n(1)); }, ""},
    {"libcomp", "ii", "CHANNEL PROGRAM", "compact the library open on CHANNEL",
     [](const Args& a) { return cif_libcomp(a.n(0), a.n(1)); }, "c_numsecs"},
    // Host paths.
    {"elempath", "iib", "OPTION NUMBER", "host path of channel NUMBER (OPTION 0) or of volume NUMBER (1)",
     [](const Args& a) { return cif_elempath(a.n(0), a.n(1), a.buf()); }, "c_strl buf"},
};

// Each call names as many arguments as its script line takes.
constexpr bool arguments_named(const Call& c) {
  std::size_t taken = 0, named = c.names.empty() ? 0 : 1;
  for (const char kind : c.args) taken += kind == 'b' ? 0 : 1;
  for (const char ch : c.names) named += ch == ' ' ? 1 : 0;
  return taken == named;
}
static_assert(std::all_of(std::begin(kCalls), std::end(kCalls), arguments_named));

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
  std::string_view arg;   // the argument's name, for -h
  std::string_view what;  // one line, for -h
  std::string (*run)(const std::string& arg);
};

std::string yes_no(bool b) { return b ? "1" : "0"; }

const Helper kHelpers[] = {
    {"hostname", "NAME", "the host name of a MOKAL name",
     [](const std::string& arg) {
       char host[256];
       return vurn::name_to_hostname(arg.c_str(), host) ? quoted(host, sizeof host) : std::string("-");
     }},
    {"mokalname", "HOSTNAME", "the MOKAL name of a host name",
     [](const std::string& arg) {
       char name[256];
       return vurn::hostname_to_name(arg.c_str(), name) ? quoted(name, sizeof name) : std::string("-");
     }},
    {"valid", "NAME", "whether NAME is a volume, library or element name (valid8), a text name that is its own host name (valid14), a text name (printable)",
     [](const std::string& arg) {
       return "valid8 " + yes_no(vurn::valid_name8(arg.c_str())) + " valid14 " +
              yes_no(vurn::valid_name14(arg.c_str())) + " printable " + yes_no(vurn::printable_name(arg.c_str()));
     }},
    {"prefix5", "NAME", "the five-character prefix of a name",
     [](const std::string& arg) {
       char prefix[6];
       vurn::name_prefix5(prefix, arg.c_str());
       return quoted(prefix, sizeof prefix);
     }},
    {"suffix", "HOSTNAME", "the element type (1-6) that a host file name's suffix gives",
     [](const std::string& arg) { return std::to_string(vurn::suffix_type(arg.c_str())); }},
    {"errtext", "CODE", "the text of VURN error CODE",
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

constexpr char kUsage[] =
    "usage: vurncall [-n] [-u USER] < script\n"
    "  -n       run without logging on (the path settings are still read)\n"
    "  -u USER  user number of the logon (default 0)\n"
    "  -h       this text, with every call and its arguments\n";

void usage() { std::fputs(kUsage, stderr); }

// The words a script line may start with, from the tables above.
struct Word {
  std::string_view name, args, what;
};

constexpr Word kBuiltins[] = {
    {"set", "GLOBAL VALUE", "set a process default (c_vol, c_key, c_rec ...)"},
    {"show", "GLOBAL...", "print globals"},
    {"echo", "WORD...", "print the words (a marker in the output)"},
    {"paths", "", "the data tree and the installation root the settings give"},
};

void print_word(const Word& w) {
  std::printf("  %.*s%s%.*s\n      %.*s\n", static_cast<int>(w.name.size()), w.name.data(), w.args.empty() ? "" : " ",
              static_cast<int>(w.args.size()), w.args.data(), static_cast<int>(w.what.size()), w.what.data());
}

void help() {
  std::fputs(kUsage, stdout);
  std::fputs(
      "\n"
      "Each line of the script is a call: its name, then its arguments, separated\n"
      "by blanks. A number is decimal or 0x hex; \"text\" may hold blanks and the\n"
      "escapes \\n \\t \\\\ \\\" \\xHH; a lone - is a null string; # starts a comment\n"
      "line. Each call answers with one line: \"result 1\" when it was done, \"result\n"
      "0\" and the status (status, errcode, io_errcode) when not; a call that was\n"
      "done also shows the globals it set.\n"
      "\n"
      "Calls:\n",
      stdout);
  for (const Call& c : kCalls) print_word({c.name, c.names, c.what});
  std::fputs("\nOther words:\n", stdout);
  for (const Word& w : kBuiltins) print_word(w);
  for (const Helper& h : kHelpers) print_word({h.name, h.arg, h.what});
}

int run(int argc, char** argv) {
  bool logon = true;
  int user = 0;
  int opt;
  while ((opt = ::getopt(argc, argv, "hnu:")) != -1) {
    switch (opt) {
      case 'h': help(); return 0;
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

}  // namespace

int main(int argc, char** argv) { return vurn::stdout_exit_status("vurncall", run(argc, argv)); }
