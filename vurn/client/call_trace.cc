#include "vurn/client/call_trace.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "vurn/client/accounting.h"
#include "vurn/client/appendf.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/client/diag_file.h"
#include "vurn/l_vurnif.h"

namespace vurn {
namespace {

bool g_on = false;
int g_user = -1;
std::string g_file;

std::string default_file(int user) {
  std::string name;
  appendf(name, "/tmp/vurn%d", user);
  return name;
}

// Names and keys may be missing; a trace never dereferences a null pointer.
const char* text(const char* s) { return s != nullptr ? s : "(null)"; }
long recno(const vurn_packet& pk) { return pk.pk_recno; }
const char* block_mode(const vurn_packet& pk) { return pk.pk_mode != 0 ? "block" : "normal"; }

// c_key is a fixed array; show it whole but never past its end.
int key_len() { return static_cast<int>(strnlen(c_key, sizeof c_key)); }

// The terminator list of a text read ends with 255; it is not a C string.
std::string terminators(const std::uint8_t* list) {
  std::string out;
  if (list == nullptr) return out;
  for (int i = 0; i < 256 && list[i] != 255; ++i) out.push_back(static_cast<char>(list[i]));
  return out;
}

using LineFn = void (*)(std::string&, const vurn_packet&);

// What the trace shows of one command: its argument line(s) from the packet
// and its globals line from the return globals after the call.
struct TraceLines {
  LineFn args;
  LineFn globals;
};

void no_args(std::string&, const vurn_packet&) {}
void newline_only(std::string& out, const vurn_packet&) { out += '\n'; }

void a_takes_none(std::string& out, const vurn_packet&) { out += "TAKES NO ARGUMENTS\n"; }
void a_noop(std::string& out, const vurn_packet&) { out += "NO-OP function\n"; }
void a_chan(std::string& out, const vurn_packet& pk) { appendf(out, "chan_no %d\n", pk.pk_chan); }
void a_vol_opt(std::string& out, const vurn_packet& pk) { appendf(out, "vol_no %d\n", pk.pk_opt); }
void a_chan_vol_name(std::string& out, const vurn_packet& pk) {
  appendf(out, "chan_no %d vol_no %d file_name <%s>\n", pk.pk_chan, pk.pk_opt, text(pk.pk_name));
}
void a_record_write(std::string& out, const vurn_packet& pk) {
  appendf(out, "lock %d chan_no %d rec_no %ld \n", pk.pk_opt, pk.pk_chan, recno(pk));
  appendf(out, "key <%s> length %d\n", text(pk.pk_name), pk.pk_arg);
}
void a_program(std::string& out, const vurn_packet& pk) {
  appendf(out, "vol_no %d lib_no %d prog_no %d sec_no %d\n", pk.pk_pvol, pk.pk_lib, pk.pk_prog, pk.pk_seg);
}
void a_option_chan(std::string& out, const vurn_packet& pk) {
  appendf(out, "option %d chan_no %d\n", pk.pk_opt, pk.pk_chan);
}
void a_text_io(std::string& out, const vurn_packet& pk) {
  appendf(out, "chan_no %d length %d terminator %d\n", pk.pk_chan, pk.pk_length, pk.pk_opt);
}
void a_chan_newname(std::string& out, const vurn_packet& pk) {
  appendf(out, "chan_no %d newname <%s>\n", pk.pk_chan, text(pk.pk_name));
}
void a_dev_arg(std::string& out, const vurn_packet& pk) { appendf(out, "dev_no %d\n", pk.pk_arg); }
void a_sectors(std::string& out, const vurn_packet& pk, const char* lock_word, const char* verb) {
  appendf(out, "%s %d chan_no %d track_no %d sect_no %d\n", lock_word, pk.pk_opt, pk.pk_chan, pk.pk_arg,
          pk.pk_sector);
  appendf(out, "numsecs to %s %d\n", verb, pk.pk_length);
}
void a_systab(std::string& out, const vurn_packet& pk) {
  appendf(out, "%s_no %d\n", pk.pk_opt == 3 ? "tfa" : "vol", pk.pk_arg);
}

void g_file_params(std::string& out, const vurn_packet&) {
  appendf(out, "c_ftype = %d c_idxln = %d c_numsecs = %d c_numrecs = %d c_keyln = %d c_numtrks %d\n", c_ftype,
          c_idxln, c_numsecs, c_numrecs, c_keyln, c_numtrks);
}
void g_record(std::string& out, const vurn_packet&) {
  appendf(out, "c_key <%.*s> c_keyln %d c_strl %d\n", key_len(), c_key, c_keyln, c_strl);
}
void g_keyed_record(std::string& out, const vurn_packet&) {
  appendf(out, "c_rec %ld c_key <%.*s> c_keyln %d c_strl %d\n", static_cast<long>(c_rec), key_len(), c_key,
          c_keyln, c_strl);
}
void g_rec(std::string& out, const vurn_packet&) { appendf(out, "c_rec %ld\n", static_cast<long>(c_rec)); }
void g_channel_name(std::string& out, const vurn_packet&) {
  appendf(out, "c_eltype %d c_key <%.*s> c_vol %d\n", c_eltype, key_len(), c_key, c_vol);
}
void g_eltype(std::string& out, const vurn_packet&) { appendf(out, "c_eltype %d\n", c_eltype); }
void g_lib(std::string& out, const vurn_packet&) { appendf(out, "c_lib %d\n", c_lib); }
void g_numsecs(std::string& out, const vurn_packet&) { appendf(out, "c_numsecs %d\n", c_numsecs); }
void g_strl(std::string& out, const vurn_packet&) { appendf(out, "c_strl %d\n", c_strl); }
void g_term(std::string& out, const vurn_packet&) {
  appendf(out, "c_term <%c> c_strl %d\n", static_cast<char>(c_term), c_strl);
}
void g_key(std::string& out, const vurn_packet&) { appendf(out, "c_key <%.*s>\n", key_len(), c_key); }
void g_lockref(std::string& out, const vurn_packet&) { appendf(out, "c_lockref %d\n", c_lockref); }
void g_key_vol(std::string& out, const vurn_packet&) {
  appendf(out, "c_key <%.*s> c_vol %d\n", key_len(), c_key, c_vol);
}
void g_none_set(std::string& out, const vurn_packet&) { out += "NO GLOBALS SET\n"; }

constexpr std::array<TraceLines, kCmdCount> make_trace_table() {
  std::array<TraceLines, kCmdCount> t{};
  for (TraceLines& row : t) row = {no_args, newline_only};
  auto set = [&t](Cmd cmd, LineFn args, LineFn globals = newline_only) {
    t[static_cast<std::size_t>(cmd)] = {args, globals};
  };
  using enum Cmd;

  set(kInit, [](std::string& out, const vurn_packet& pk) { appendf(out, "pid = %d\n", pk.pk_opt); });
  for (Cmd c : {kFinish, kUnlock, kCleanup}) set(c, a_takes_none);
  set(kCreatetfile, a_takes_none, g_none_set);
  set(kAnylocks, a_takes_none, [](std::string& out, const vurn_packet& pk) {
    if (pk.pk_code == -1)
      out += "NO LOCKS\n";
    else
      appendf(out, "FILE %d HAS A RECORD LOCK OR IS PROTECTED\n", pk.pk_code);
  });
  set(kDeletetfile, a_takes_none, g_none_set);
  set(kOpdev, [](std::string& out, const vurn_packet& pk) { appendf(out, "dev_no %d\n", pk.pk_opt); },
      [](std::string& out, const vurn_packet&) { appendf(out, "c_dev = %d\n", c_dev); });
  set(kOpvol,
      [](std::string& out, const vurn_packet& pk) {
        appendf(out, "dev_no %d vol_name <%s>\n", pk.pk_opt, text(pk.pk_name));
      },
      [](std::string& out, const vurn_packet&) { appendf(out, "c_vol %d\n", c_vol); });
  for (Cmd c : {kCldev, kLockscr, kCallunix}) set(c, a_noop);
  set(kClvol, a_vol_opt);
  set(kNextlibno, a_vol_opt, g_lib);
  set(kOpdata, a_chan_vol_name, g_file_params);
  set(kOpdir, a_chan_vol_name, g_file_params);
  for (Cmd c : {kClose, kCloschan, kRewndchan, kEofchan, kDelchan}) set(c, a_chan);
  set(kWindchan, a_chan, g_strl);
  set(kProtfile, a_chan, g_lockref);
  set(kGetname, a_chan, g_channel_name);
  set(kRdrec,
      [](std::string& out, const vurn_packet& pk) {
        appendf(out, "NOWAIT %d LOCK %d chan_no %d rec_no %ld\n", pk.pk_opt, pk.pk_arg, pk.pk_chan, recno(pk));
      },
      g_record);
  set(kRdkey,
      [](std::string& out, const vurn_packet& pk) {
        appendf(out, "NOWAIT %d LOCK %d chan_no %d rec_no %ld key <%s>\n", pk.pk_opt, pk.pk_arg, pk.pk_chan,
                recno(pk), text(pk.pk_name));
      },
      g_keyed_record);
  set(kWrrec, a_record_write);
  set(kWrkey, a_record_write, g_rec);
  set(kDelete, [](std::string& out, const vurn_packet& pk) {
    appendf(out, "lock %d chan_no %d rec_no %ld\n", pk.pk_opt, pk.pk_chan, recno(pk));
  });
  set(kWrback, [](std::string& out, const vurn_packet&) { out += "buffer address passed\n"; });
  set(kDupchan,
      [](std::string& out, const vurn_packet& pk) {
        appendf(out, "srcchan %d destchan %d\n", pk.pk_opt, pk.pk_chan);
      },
      g_channel_name);
  set(kRdkeytfadir,
      [](std::string& out, const vurn_packet& pk) {
        appendf(out, "chan_no %d rec_no %ld key <%s>\n", pk.pk_chan, recno(pk), text(pk.pk_name));
      },
      g_keyed_record);
  set(kLdilseg, a_program, g_eltype);
  set(kLoadmach, a_program);
  set(kGetlibno,
      [](std::string& out, const vurn_packet& pk) {
        appendf(out, "vol_no %d lib_name <%s>\n", pk.pk_opt, text(pk.pk_name));
      },
      g_lib);
  set(kValprog,
      [](std::string& out, const vurn_packet& pk) {
        appendf(out, "vol_no %d lib_no %d prog_no %d\n", pk.pk_pvol, pk.pk_lib, pk.pk_prog);
      },
      [](std::string& out, const vurn_packet&) {
        appendf(out, "c_eltype %d c_numsecs %d\n", c_eltype, c_numsecs);
      });
  set(kInstlib, a_option_chan, g_eltype);
  set(kCheckdb, a_option_chan);
  set(kElempath, a_option_chan, [](std::string& out, const vurn_packet& pk) {
    const char* path = pk.pk_buffer != nullptr ? pk.pk_buffer : "";
    appendf(out, " pathname <%.*s>\n", static_cast<int>(strnlen(path, kElempathBufferSize)), path);
    appendf(out, "c_strl %d\n", c_strl);
  });
  set(kLibcomp,
      [](std::string& out, const vurn_packet& pk) {
        appendf(out, "chan_no %d prog_no %d\n", pk.pk_chan, pk.pk_opt);
      },
      g_numsecs);
  set(kLibresize, [](std::string& out, const vurn_packet& pk) {
    appendf(out, "chan_no %d extent %d\n", pk.pk_chan, pk.pk_extent);
  });
  set(kKeepobj, [](std::string& out, const vurn_packet& pk) {
    appendf(out, "chan_no %d prog_no %d strt_sect %d \n", pk.pk_chan, pk.pk_opt, pk.pk_arg);
    appendf(out, "sect_count %d asmflg %d objstrt %d \n", pk.pk_count, pk.pk_arg4, pk.pk_sector);
    appendf(out, "prog_name <%s> obj_name <%s>\n", text(pk.pk_name), text(pk.pk_buffer));
  });
  set(kOpentfa,
      [](std::string& out, const vurn_packet& pk) {
        appendf(out, "vol_no %d tfa_name <%s>\n", pk.pk_opt, text(pk.pk_name));
      },
      [](std::string& out, const vurn_packet&) { appendf(out, "c_tfa %d\n", c_tfa); });
  set(kClostfa, [](std::string& out, const vurn_packet& pk) { appendf(out, "tfa_no %d\n", pk.pk_opt); });
  set(kOpenchan,
      [](std::string& out, const vurn_packet& pk) {
        appendf(out, "lock %d chan_no %d tfa_no %d\n", pk.pk_opt, pk.pk_chan, pk.pk_arg);
        appendf(out, "file_name <%s> %s mode\n", text(pk.pk_name), block_mode(pk));
      },
      g_eltype);
  set(kReadchan, a_text_io, g_term);
  set(kWritchan, a_text_io, g_strl);
  set(kBackchan,
      [](std::string& out, const vurn_packet& pk) {
        appendf(out, "chan_no = %d maxback = %d \n", pk.pk_chan, pk.pk_length);
        appendf(out, "termslist <%s>\n", terminators(pk.pk_termslist).c_str());
      },
      g_term);
  // pk_arg of creatchan is conversion * 256 + TFA: show the two apart.
  set(kCreatchan, [](std::string& out, const vurn_packet& pk) {
    appendf(out, "chan_no %d tfa_no %d filetype %d\n", pk.pk_chan, pk.pk_arg & 0xff, pk.pk_opt);
    appendf(out, "file_name <%s> %s file %s mode\n", text(pk.pk_name), (pk.pk_arg >> 8) != 0 ? "UNIX" : "TOVIS",
            block_mode(pk));
  });
  set(kRenchan, a_chan_newname);
  set(kRenamel, a_chan_newname);
  set(kClalchan, [](std::string& out, const vurn_packet& pk) { appendf(out, "option %d\n", pk.pk_opt); });
  set(kChtxttyp,
      [](std::string& out, const vurn_packet& pk) {
        appendf(out, "%s file type chan_no %d ftype %d\n", pk.pk_opt != 0 ? "change" : "read", pk.pk_chan,
                pk.pk_arg);
      },
      [](std::string& out, const vurn_packet&) { appendf(out, "c_ftype %d\n", c_ftype); });
  set(kZerofill, [](std::string& out, const vurn_packet& pk) {
    appendf(out, "option %d chan_no %d bytes %ld\n", pk.pk_opt, pk.pk_chan, recno(pk));
  });
  set(kTxtflcopy, [](std::string& out, const vurn_packet& pk) {
    appendf(out, "input channel %d output channel %d\n", pk.pk_opt, pk.pk_arg);
  });
  set(kMkdev, a_dev_arg);
  set(kDeldev, a_dev_arg);
  set(kMkvol, [](std::string& out, const vurn_packet& pk) {
    appendf(out, "dev_no %d mntpnt %d vol_name <%s>\n", pk.pk_arg, pk.pk_chan, text(pk.pk_name));
  });
  set(kDelvol, [](std::string& out, const vurn_packet& pk) { appendf(out, "vol_no %d\n", pk.pk_arg); });
  set(kDelvolbyname, [](std::string& out, const vurn_packet& pk) {
    appendf(out, "dev_no %d vol_name <%s>\n", pk.pk_arg, text(pk.pk_name));
  });
  set(kCreatel,
      [](std::string& out, const vurn_packet& pk) {
        appendf(out, "option %d chan_no %d vol_no %d \n", pk.pk_opt, pk.pk_chan, pk.pk_arg);
        appendf(out, "elname <%s> eltype %d extent %d\n", text(pk.pk_name), pk.pk_mode, pk.pk_extent);
        appendf(out, "ctrlinfo[] = %02x %02x %02x\n", pk.pk_ctrlinfo[0], pk.pk_ctrlinfo[1], pk.pk_ctrlinfo[2]);
      },
      g_key);
  set(kDeletel, [](std::string& out, const vurn_packet& pk) {
    appendf(out, "vol_no %d elname <%s> eltype %d\n", pk.pk_arg, text(pk.pk_name), pk.pk_opt);
  });
  set(kTimestamp,
      [](std::string& out, const vurn_packet& pk) {
        const bool text_file = pk.pk_arg4 != 0;
        appendf(out, "option %d %s %s_no %d\n", pk.pk_opt, text_file ? "textfile" : "element",
                text_file ? "tfa" : "vol", pk.pk_arg);
        appendf(out, "elname <%s> timestamp %ld\n", text(pk.pk_name), recno(pk));
      },
      g_rec);
  set(kOpenwork,
      [](std::string& out, const vurn_packet& pk) {
        appendf(out, "chan_no %d vol_no %d ftype %d name <%s>\n", pk.pk_chan, pk.pk_opt, pk.pk_arg,
                text(pk.pk_name));
      },
      [](std::string& out, const vurn_packet&) { appendf(out, "c_numtrks %d\n", c_numtrks); });
  set(kDopdev,
      [](std::string& out, const vurn_packet& pk) { appendf(out, "chan_no %d dev_no %d\n", pk.pk_chan, pk.pk_arg); },
      g_file_params);
  set(kDoplib,
      [](std::string& out, const vurn_packet& pk) {
        appendf(out, "chan_no %d vol_no %d lib_name %s\n", pk.pk_chan, pk.pk_arg, text(pk.pk_name));
      },
      g_file_params);
  set(kDoptfa,
      [](std::string& out, const vurn_packet& pk) { appendf(out, "chan_no %d tfa_no %d\n", pk.pk_chan, pk.pk_arg); },
      g_file_params);
  set(kDopvol,
      [](std::string& out, const vurn_packet& pk) { appendf(out, "chan_no %d vol_no %d\n", pk.pk_chan, pk.pk_arg); },
      g_file_params);
  set(kRdsect, [](std::string& out, const vurn_packet& pk) { a_sectors(out, pk, "lock", "read"); });
  set(kWrsect, [](std::string& out, const vurn_packet& pk) { a_sectors(out, pk, "unlock", "write"); });
  set(kRdtrack, [](std::string& out, const vurn_packet& pk) {
    appendf(out, "lock %d chan_no %d track_no %d\n", pk.pk_opt, pk.pk_chan, pk.pk_arg);
  });
  set(kWrtrack, [](std::string& out, const vurn_packet& pk) {
    appendf(out, "unlock %d chan_no %d track_no %d\n", pk.pk_opt, pk.pk_chan, pk.pk_arg);
  });
  set(kProtdir,
      [](std::string& out, const vurn_packet& pk) { appendf(out, "dirtype %d dir_no %d\n", pk.pk_opt, pk.pk_arg); },
      g_lockref);
  set(kUnprot, [](std::string& out, const vurn_packet& pk) {
    appendf(out, "option %d lockref %d\n", pk.pk_opt, pk.pk_arg);
  });
  set(kRelterm, [](std::string& out, const vurn_packet& pk) {
    appendf(out, "option %d backgrd uid %d\n", pk.pk_recno, pk.pk_opt);
    appendf(out, "%s transfer all channels spooler is %s\n", pk.pk_arg != 0 ? "" : "do not",
            pk.pk_chan != 0 ? "on" : "off");
  });
  set(kSystfa, a_systab, g_key_vol);
  set(kSystvol, a_systab, g_key_vol);
  set(kFindtfile,
      [](std::string& out, const vurn_packet& pk) {
        appendf(out, "tfa_no %d file_name <%s>\n", pk.pk_opt, text(pk.pk_name));
      },
      g_none_set);
  set(kGetlibname,
      [](std::string& out, const vurn_packet& pk) { appendf(out, "vol_no %d lib_no %d\n", pk.pk_opt, pk.pk_arg); },
      g_key);
  set(kFileparms, no_args, g_numsecs);
  set(kShmUpdate, no_args, [](std::string& out, const vurn_packet& pk) {
    appendf(out, "VURN interrupted in SHARED MEMORY UPDATE?: %s\n", pk.pk_code != 0 ? "TRUE" : "FALSE");
    if (pk.pk_code != 0) appendf(out, "shared memory update counter: %d\n", pk.pk_code);
  });
  set(kGettftype, [](std::string& out, const vurn_packet& pk) { appendf(out, "chan_no %d\n", pk.pk_opt); },
      [](std::string& out, const vurn_packet& pk) {
        appendf(out, "%s text file type\n", pk.pk_code != 0 ? "MOKAL" : "UNIX");
      });
  return t;
}

constexpr std::array<TraceLines, kCmdCount> kTraceLines = make_trace_table();

const TraceLines& lines_of(const vurn_packet& pk) {
  static constexpr TraceLines kUnknown{no_args, newline_only};
  return pk.pk_cmd < kCmdCount ? kTraceLines[pk.pk_cmd] : kUnknown;
}

const char* name_of(const vurn_packet& pk) {
  return pk.pk_cmd < kCmdCount ? kCmdNames[pk.pk_cmd].data() : "?";
}

}  // namespace

bool trace_on() { return g_on; }
int trace_user() { return g_user; }
void trace_note_user(int user) { g_user = user; }
const std::string& trace_file() { return g_file; }

void trace_enable(int user) {
  const char* name = std::getenv("TRACELOG");
  g_file = name != nullptr && *name != '\0' ? std::string(name) : default_file(user);
  g_on = true;
}

void trace_move_to_user(int user) {
  if (!g_on) return;
  g_user = user;
  g_file = default_file(user);
}

std::string trace_request_block(const vurn_packet& pk, int pid) {
  std::string out;
  out.append(77, '-').push_back('\n');
  appendf(out, "CMD| cif_%s() pid [%d] userno[%d]\n", name_of(pk), pid, g_user);
  out += "----\n    Arguments Passed\n    ";
  lines_of(pk).args(out, pk);
  return out;
}

std::string trace_return_block(const vurn_packet& pk, bool success, int pid) {
  std::string out;
  appendf(out, "\nRET| %s cif_%s() pid [%d] userno [%d]| ", success ? "SUCCESS!" : "FAILED!", name_of(pk), pid,
          g_user);
  if (acct_on() && pk.pk_cmd < kCmdCount) acct_print_time(static_cast<Cmd>(pk.pk_cmd), out);
  out += "\n----\n";
  if (c_status == kPkVurnError)
    appendf(out, "c_status = %-4d c_errcode = %-4d c_io_errcode = %-4d\n", c_status, c_errcode, c_io_errcode);
  else
    appendf(out, "c_status = %-4d c_errcode = %-4d\n", c_status, c_errcode);
  out += "    Return Globals Set:\n    ";
  lines_of(pk).globals(out, pk);
  out.append(78, '-').push_back('\n');
  return out;
}

}  // namespace vurn

void cif_prntcpkt(const vurn_packet& pk) noexcept {
  vurn::AcctScope acct(Cmd::kPrntcpkt);
  vurn::diag_append(vurn::trace_file(), vurn::trace_request_block(pk, static_cast<int>(::getpid())));
}

void cif_prntretpkt(const vurn_packet& pk, int success) noexcept {
  vurn::AcctScope acct(Cmd::kPrntretpkt);
  vurn::diag_append(vurn::trace_file(), vurn::trace_return_block(pk, success != 0, static_cast<int>(::getpid())));
}
