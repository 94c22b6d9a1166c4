// The command table: one row per command number, in number order.
#include "vurn/client/command_table.h"

#include <array>
#include <cstring>

#include "vurn/chan/chan_close.h"
#include "vurn/chan/chan_open.h"
#include "vurn/chan/protect.h"
#include "vurn/host/appendf.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/tree/elem_create.h"
#include "vurn/tree/elem_delete.h"
#include "vurn/tree/elem_fileparms.h"
#include "vurn/tree/elem_rename.h"
#include "vurn/client/logonoff.h"
#include "vurn/keyed/checkdb.h"
#include "vurn/keyed/record_cmd.h"
#include "vurn/keyed/sector_cmd.h"
#include "vurn/l_vurnif.h"
#include "vurn/lib/lib_compact.h"
#include "vurn/tree/lib_dir.h"
#include "vurn/lib/lib_keep.h"
#include "vurn/lib/lib_load.h"
#include "vurn/tree/elempath.h"
#include "vurn/tree/devvol.h"
#include "vurn/tables/shm_tables.h"
#include "vurn/tree/shm_query.h"
#include "vurn/text/txtchan.h"
#include "vurn/text/txtio.h"

namespace vurn {
namespace {

// ---- Trace lines ---------------------------------------------------------------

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

void no_args(std::string&, const vurn_packet&) {}
void newline_only(std::string& out, const vurn_packet&) { out += '\n'; }

void a_takes_none(std::string& out, const vurn_packet&) { out += "TAKES NO ARGUMENTS\n"; }
void a_noop(std::string& out, const vurn_packet&) { out += "NO-OP function\n"; }
void a_chan(std::string& out, const vurn_packet& pk) { appendf(out, "chan_no %d\n", pk.pk_chan); }
void a_vol_opt(std::string& out, const vurn_packet& pk) { appendf(out, "vol_no %d\n", pk.pk_opt); }
void a_chan_vol_name(std::string& out, const vurn_packet& pk) {
  appendf(out, "chan_no %d vol_no %d file_name <%s>\n", pk.pk_chan, pk.pk_opt, text(pk.pk_name));
}
void a_record_read(std::string& out, const vurn_packet& pk) {
  appendf(out, "NOWAIT %d LOCK %d chan_no %d rec_no %ld\n", pk.pk_opt, pk.pk_arg, pk.pk_chan, recno(pk));
}
void a_keyed_read(std::string& out, const vurn_packet& pk) {
  appendf(out, "NOWAIT %d LOCK %d chan_no %d rec_no %ld key <%s>\n", pk.pk_opt, pk.pk_arg, pk.pk_chan,
          recno(pk), text(pk.pk_name));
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
void a_chan_number(std::string& out, const vurn_packet& pk, const char* what) {
  appendf(out, "chan_no %d %s_no %d\n", pk.pk_chan, what, pk.pk_arg);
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

// ---- Return globals ------------------------------------------------------------
// Results are widened with their sign: pk_code and pk_code2 are i16 and
// reach the i32 globals as such.

// pk_rname holds at most 20 characters and a NUL; c_key has room for 31.
void set_key(const vurn_packet& pk) {
  std::memcpy(c_key, pk.pk_rname, sizeof pk.pk_rname);
  c_key[sizeof pk.pk_rname - 1] = '\0';
}

// Byte results reach the globals widened with their sign, as the 16-bit
// ones do.
std::int32_t widen(std::uint8_t byte) { return static_cast<std::int8_t>(byte); }

void set_file_params(const vurn_packet& pk) {
  c_ftype = widen(pk.pk_rftype);
  c_idxln = widen(pk.pk_ridxln);
  c_numsecs = widen(pk.pk_rnumsecs);
  c_numrecs = pk.pk_rnumrecs;
  c_keyln = widen(pk.pk_rkeyln);
  c_numtrks = pk.pk_rnumtrks;
}

void set_record(const vurn_packet& pk) {
  set_key(pk);
  c_keyln = widen(pk.pk_keylen);
  c_strl = pk.pk_code2;
}

void set_keyed_record(const vurn_packet& pk) {
  c_rec = static_cast<std::int32_t>(pk.pk_rrecno);
  set_record(pk);
}

void set_rec(const vurn_packet& pk) { c_rec = static_cast<std::int32_t>(pk.pk_rrecno); }

void set_volume(const vurn_packet& pk) {
  c_vol = pk.pk_code;
  c_volslot = pk.pk_code2;
}

void set_channel_name(const vurn_packet& pk) {
  c_vol = pk.pk_code;
  c_eltype = pk.pk_code2;
  set_key(pk);
  // c_volslot receives pk_code2, the element type, not a slot: callers
  // have always seen it so and may rely on it, so it stays.
  c_volslot = pk.pk_code2;
}

void set_eltype_code2(const vurn_packet& pk) { c_eltype = pk.pk_code2; }
void set_lib(const vurn_packet& pk) { c_lib = pk.pk_code; }
void set_numsecs_code2(const vurn_packet& pk) { c_numsecs = pk.pk_code2; }
void set_text_read(const vurn_packet& pk) {
  c_term = static_cast<std::int8_t>(pk.pk_code2 & 0xff);
  c_strl = pk.pk_code;
}
void set_strl(const vurn_packet& pk) { c_strl = pk.pk_code; }
void set_lockref(const vurn_packet& pk) { c_lockref = pk.pk_code; }
void set_shared_entry(const vurn_packet& pk) {
  set_key(pk);
  set_volume(pk);
}

void logoff_engine(vurn_packet&) { logonoff_logoff(); }

// ---- The table -----------------------------------------------------------------

using enum Cmd;

// Rows of the interface's own steps and of numbers no command uses.
constexpr CommandInfo internal_row(Cmd cmd, std::string_view name) {
  return {cmd, name, nullptr, no_args, newline_only, nullptr};
}

constexpr std::array<CommandInfo, kCmdCount> kCommands = {{
    internal_row(kTotAcct, "TOT ACCT"),
    {kInit, "init", logonoff_logon,
     [](std::string& out, const vurn_packet& pk) { appendf(out, "pid = %d\n", pk.pk_opt); }, newline_only,
     set_volume},  // the system volume the logon opened
    {kFinish, "finish", logoff_engine, a_takes_none, newline_only, nullptr},
    {kOpdev, "opdev", dirmng_opdev,
     [](std::string& out, const vurn_packet& pk) { appendf(out, "dev_no %d\n", pk.pk_opt); },
     [](std::string& out, const vurn_packet&) { appendf(out, "c_dev = %d\n", c_dev); },
     [](const vurn_packet& pk) { c_dev = pk.pk_opt; }},
    {kOpvol, "opvol", dirmng_opvol,
     [](std::string& out, const vurn_packet& pk) {
       appendf(out, "dev_no %d vol_name <%s>\n", pk.pk_opt, text(pk.pk_name));
     },
     [](std::string& out, const vurn_packet&) { appendf(out, "c_vol %d\n", c_vol); }, set_volume},
    {kCldev, "cldev", nullptr, a_noop, newline_only, nullptr},
    {kClvol, "clvol", chanmng_clvol, a_vol_opt, newline_only, nullptr},
    {kOpdata, "opdata", chanmng_opdata, a_chan_vol_name, g_file_params, set_file_params},
    {kOpdir, "opdir", chanmng_opdir, a_chan_vol_name, g_file_params, set_file_params},
    {kClose, "close", chanmng_close, a_chan, newline_only, nullptr},
    {kUnlock, "unlock", protmng_unlock, a_takes_none, newline_only, nullptr},
    {kRdrec, "rdrec", recmng_rdrec, a_record_read, g_record, set_record},
    {kRdkey, "rdkey", recmng_rdkey, a_keyed_read, g_keyed_record, set_keyed_record},
    {kWrrec, "wrrec", recmng_wrrec, a_record_write, newline_only, nullptr},
    {kWrkey, "wrkey", recmng_wrkey, a_record_write, g_rec, set_rec},
    {kDelete, "delete", recmng_delete,
     [](std::string& out, const vurn_packet& pk) {
       appendf(out, "lock %d chan_no %d rec_no %ld\n", pk.pk_opt, pk.pk_chan, recno(pk));
     },
     newline_only, nullptr},
    {kWrback, "wrback", recmng_wrback,
     [](std::string& out, const vurn_packet&) { out += "buffer address passed\n"; }, newline_only, nullptr},
    {kDupchan, "dupchan", chanmng_dupchan,
     [](std::string& out, const vurn_packet& pk) {
       appendf(out, "srcchan %d destchan %d\n", pk.pk_opt, pk.pk_chan);
     },
     g_channel_name, set_channel_name},
    {kRdkeytfadir, "rdkeytfadir", recmng_rdkeytfadir,
     [](std::string& out, const vurn_packet& pk) {
       appendf(out, "chan_no %d rec_no %ld key <%s>\n", pk.pk_chan, recno(pk), text(pk.pk_name));
     },
     g_keyed_record, set_keyed_record},
    {kLdilseg, "ldilseg", libmng_ldilseg, a_program, g_eltype, set_eltype_code2},
    {kGetlibno, "getlibno", libmng_getlibno,
     [](std::string& out, const vurn_packet& pk) {
       appendf(out, "vol_no %d lib_name <%s>\n", pk.pk_opt, text(pk.pk_name));
     },
     g_lib, set_lib},
    {kValprog, "valprog", libmng_valprog,
     [](std::string& out, const vurn_packet& pk) {
       appendf(out, "vol_no %d lib_no %d prog_no %d\n", pk.pk_pvol, pk.pk_lib, pk.pk_prog);
     },
     [](std::string& out, const vurn_packet&) { appendf(out, "c_eltype %d c_numsecs %d\n", c_eltype, c_numsecs); },
     [](const vurn_packet& pk) {
       c_eltype = pk.pk_code;
       c_numsecs = pk.pk_code2;
     }},
    {kLoadmach, "loadmach", libmng_loadmach, a_program, newline_only, nullptr},
    {kInstlib, "instlib", libmng_instlib, a_option_chan, g_eltype, set_eltype_code2},
    {kLibcomp, "libcomp", libmng_libcomp,
     [](std::string& out, const vurn_packet& pk) { appendf(out, "chan_no %d prog_no %d\n", pk.pk_chan, pk.pk_opt); },
     g_numsecs, set_numsecs_code2},
    {kNextlibno, "nextlibno", libmng_nextlibno, a_vol_opt, g_lib, set_lib},
    {kLibresize, "libresize", libmng_libresize,
     [](std::string& out, const vurn_packet& pk) {
       appendf(out, "chan_no %d extent %d\n", pk.pk_chan, pk.pk_extent);
     },
     newline_only, nullptr},
    {kKeepobj, "keepobj", libmng_keepobj,
     [](std::string& out, const vurn_packet& pk) {
       appendf(out, "chan_no %d prog_no %d strt_sect %d \n", pk.pk_chan, pk.pk_opt, pk.pk_arg);
       appendf(out, "sect_count %d asmflg %d objstrt %d \n", pk.pk_count, pk.pk_arg4, pk.pk_sector);
       appendf(out, "prog_name <%s> obj_name <%s>\n", text(pk.pk_name), text(pk.pk_buffer));
     },
     newline_only, nullptr},
    {kOpentfa, "opentfa", dirmng_opentfa,
     [](std::string& out, const vurn_packet& pk) {
       appendf(out, "vol_no %d tfa_name <%s>\n", pk.pk_opt, text(pk.pk_name));
     },
     [](std::string& out, const vurn_packet&) { appendf(out, "c_tfa %d\n", c_tfa); },
     [](const vurn_packet& pk) { c_tfa = pk.pk_code; }},
    {kClostfa, "clostfa", chanmng_clostfa,
     [](std::string& out, const vurn_packet& pk) { appendf(out, "tfa_no %d\n", pk.pk_opt); }, newline_only,
     nullptr},
    // Text channels.
    {kOpenchan, "openchan", txtchmng_openchan,
     [](std::string& out, const vurn_packet& pk) {
       appendf(out, "lock %d chan_no %d tfa_no %d\n", pk.pk_opt, pk.pk_chan, pk.pk_arg);
       appendf(out, "file_name <%s> %s mode\n", text(pk.pk_name), block_mode(pk));
     },
     g_eltype, set_eltype_code2},
    {kCloschan, "closchan", txtchmng_closchan, a_chan, newline_only, nullptr},
    {kReadchan, "readchan", txtio_readchan, a_text_io, g_term, set_text_read},
    {kWritchan, "writchan", txtio_writchan, a_text_io, g_strl, set_strl},
    {kBackchan, "backchan", txtio_backchan,
     [](std::string& out, const vurn_packet& pk) {
       appendf(out, "chan_no = %d maxback = %d \n", pk.pk_chan, pk.pk_length);
       appendf(out, "termslist <%s>\n", terminators(pk.pk_termslist).c_str());
     },
     g_term, set_text_read},
    {kRewndchan, "rewndchan", txtchmng_rewndchan, a_chan, newline_only, nullptr},
    {kWindchan, "windchan", txtchmng_windchan, a_chan, g_strl,
     [](const vurn_packet& pk) { c_strl = static_cast<std::int32_t>(pk.pk_rrecno); }},
    {kEofchan, "eofchan", txtchmng_eofchan, a_chan, newline_only, nullptr},
    // pk_arg of creatchan is conversion * 256 + TFA: the trace shows the two apart.
    {kCreatchan, "creatchan", txtchmng_creatchan,
     [](std::string& out, const vurn_packet& pk) {
       appendf(out, "chan_no %d tfa_no %d filetype %d\n", pk.pk_chan, pk.pk_arg & 0xff, pk.pk_opt);
       appendf(out, "file_name <%s> %s file %s mode\n", text(pk.pk_name), (pk.pk_arg >> 8) != 0 ? "UNIX" : "TOVIS",
               block_mode(pk));
     },
     newline_only, nullptr},
    {kDelchan, "delchan", txtchmng_delchan, a_chan, newline_only, nullptr},
    {kRenchan, "renchan", txtchmng_renchan, a_chan_newname, newline_only, nullptr},
    {kClalchan, "clalchan", txtchmng_clalchan,
     [](std::string& out, const vurn_packet& pk) { appendf(out, "option %d\n", pk.pk_opt); }, newline_only,
     nullptr},
    {kChtxttyp, "chtxttyp", txtchmng_chtxttyp,
     [](std::string& out, const vurn_packet& pk) {
       appendf(out, "%s file type chan_no %d ftype %d\n", pk.pk_opt != 0 ? "change" : "read", pk.pk_chan,
               pk.pk_arg);
     },
     [](std::string& out, const vurn_packet&) { appendf(out, "c_ftype %d\n", c_ftype); },
     [](const vurn_packet& pk) { c_ftype = pk.pk_code; }},
    {kZerofill, "zerofill", txtio_zerofill,
     [](std::string& out, const vurn_packet& pk) {
       appendf(out, "option %d chan_no %d bytes %ld\n", pk.pk_opt, pk.pk_chan, recno(pk));
     },
     newline_only, nullptr},
    {kTxtflcopy, "txtflcopy", txtio_txtflcopy,
     [](std::string& out, const vurn_packet& pk) {
       appendf(out, "input channel %d output channel %d\n", pk.pk_opt, pk.pk_arg);
     },
     newline_only, nullptr},
    {kMkdev, "mkdev", dirmng_mkdev_deldev, a_dev_arg, newline_only, nullptr},
    {kDeldev, "deldev", dirmng_mkdev_deldev, a_dev_arg, newline_only, nullptr},
    {kMkvol, "mkvol", dirmng_mkvol,
     [](std::string& out, const vurn_packet& pk) {
       appendf(out, "dev_no %d mntpnt %d vol_name <%s>\n", pk.pk_arg, pk.pk_chan, text(pk.pk_name));
     },
     newline_only, nullptr},
    {kDelvol, "delvol", dirmng_delvol,
     [](std::string& out, const vurn_packet& pk) { appendf(out, "vol_no %d\n", pk.pk_arg); }, newline_only,
     nullptr},
    {kDelvolbyname, "delvolbyname", dirmng_delvol,
     [](std::string& out, const vurn_packet& pk) {
       appendf(out, "dev_no %d vol_name <%s>\n", pk.pk_arg, text(pk.pk_name));
     },
     newline_only, nullptr},
    {kCreatel, "createl", elemmng_createl,
     [](std::string& out, const vurn_packet& pk) {
       appendf(out, "option %d chan_no %d vol_no %d \n", pk.pk_opt, pk.pk_chan, pk.pk_arg);
       appendf(out, "elname <%s> eltype %d extent %d\n", text(pk.pk_name), pk.pk_mode, pk.pk_extent);
       appendf(out, "ctrlinfo[] = %02x %02x %02x\n", pk.pk_ctrlinfo[0], pk.pk_ctrlinfo[1], pk.pk_ctrlinfo[2]);
     },
     g_key, set_key},
    {kDeletel, "deletel", elemmng_deletel,
     [](std::string& out, const vurn_packet& pk) {
       appendf(out, "vol_no %d elname <%s> eltype %d\n", pk.pk_arg, text(pk.pk_name), pk.pk_opt);
     },
     newline_only, nullptr},
    {kRenamel, "renamel", elemmng_renamel, a_chan_newname, newline_only, nullptr},
    {kTimestamp, "timestamp", txtchmng_timestamp,
     [](std::string& out, const vurn_packet& pk) {
       const bool text_file = pk.pk_arg4 != 0;
       appendf(out, "option %d %s %s_no %d\n", pk.pk_opt, text_file ? "textfile" : "element",
               text_file ? "tfa" : "vol", pk.pk_arg);
       appendf(out, "elname <%s> timestamp %ld\n", text(pk.pk_name), recno(pk));
     },
     g_rec, set_rec},
    {kOpenwork, "openwork", chanmng_openwork,
     [](std::string& out, const vurn_packet& pk) {
       appendf(out, "chan_no %d vol_no %d ftype %d name <%s>\n", pk.pk_chan, pk.pk_opt, pk.pk_arg,
               text(pk.pk_name));
     },
     [](std::string& out, const vurn_packet&) { appendf(out, "c_numtrks %d\n", c_numtrks); },
     [](const vurn_packet& pk) { c_numtrks = pk.pk_rnumtrks; }},
    {kDopdev, "dopdev", chanmng_dopdev,
     [](std::string& out, const vurn_packet& pk) { a_chan_number(out, pk, "dev"); }, g_file_params,
     set_file_params},
    {kDoplib, "doplib", chanmng_doplib,
     [](std::string& out, const vurn_packet& pk) {
       appendf(out, "chan_no %d vol_no %d lib_name %s\n", pk.pk_chan, pk.pk_arg, text(pk.pk_name));
     },
     g_file_params, set_file_params},
    {kDoptfa, "doptfa", chanmng_doptfa,
     [](std::string& out, const vurn_packet& pk) { a_chan_number(out, pk, "tfa"); }, g_file_params,
     set_file_params},
    {kDopvol, "dopvol", chanmng_dopvol,
     [](std::string& out, const vurn_packet& pk) { a_chan_number(out, pk, "vol"); }, g_file_params,
     set_file_params},
    {kRdsect, "rdsect", secmng_rdsect,
     [](std::string& out, const vurn_packet& pk) { a_sectors(out, pk, "lock", "read"); }, newline_only, nullptr},
    {kWrsect, "wrsect", secmng_wrsect,
     [](std::string& out, const vurn_packet& pk) { a_sectors(out, pk, "unlock", "write"); }, newline_only,
     nullptr},
    {kRdtrack, "rdtrack", secmng_rdtrack,
     [](std::string& out, const vurn_packet& pk) {
       appendf(out, "lock %d chan_no %d track_no %d\n", pk.pk_opt, pk.pk_chan, pk.pk_arg);
     },
     newline_only, nullptr},
    {kWrtrack, "wrtrack", secmng_wrtrack,
     [](std::string& out, const vurn_packet& pk) {
       appendf(out, "unlock %d chan_no %d track_no %d\n", pk.pk_opt, pk.pk_chan, pk.pk_arg);
     },
     newline_only, nullptr},
    {kProtfile, "protfile", protmng_protfile, a_chan, g_lockref, set_lockref},
    {kProtdir, "protdir", protmng_protdir,
     [](std::string& out, const vurn_packet& pk) { appendf(out, "dirtype %d dir_no %d\n", pk.pk_opt, pk.pk_arg); },
     g_lockref, set_lockref},
    {kUnprot, "unprot", protmng_unprot,
     [](std::string& out, const vurn_packet& pk) {
       appendf(out, "option %d lockref %d\n", pk.pk_opt, pk.pk_arg);
     },
     newline_only, nullptr},
    {kLockscr, "lockscr", nullptr, a_noop, newline_only, nullptr},
    {kRelterm, "relterm", nullptr,
     [](std::string& out, const vurn_packet& pk) {
       appendf(out, "option %d backgrd uid %d\n", pk.pk_recno, pk.pk_opt);
       appendf(out, "%s transfer all channels spooler is %s\n", pk.pk_arg != 0 ? "" : "do not",
               pk.pk_chan != 0 ? "on" : "off");
     },
     newline_only, nullptr},
    {kCleanup, "cleanup", protmng_cleanup, a_takes_none, newline_only, nullptr},
    {kCallunix, "callunix", nullptr, a_noop, newline_only, nullptr},
    {kSystfa, "systfa", systvol_ma, a_systab, g_key_vol, set_shared_entry},
    {kSystvol, "systvol", systvol_ma, a_systab, g_key_vol, set_shared_entry},
    {kGetname, "getname", chanmng_getname, a_chan, g_channel_name, set_channel_name},
    {kCheckdb, "checkdb", checkdb_engine, a_option_chan, newline_only, nullptr},
    {kElempath, "elempath", getpaths_elempath, a_option_chan,
     [](std::string& out, const vurn_packet& pk) {
       const char* path = pk.pk_buffer != nullptr ? pk.pk_buffer : "";
       appendf(out, " pathname <%.*s>\n", static_cast<int>(strnlen(path, kElempathBufferSize)), path);
       appendf(out, "c_strl %d\n", c_strl);
     },
     set_strl},
    internal_row(kSetglobals, "setglobals"),
    internal_row(kPrntcpkt, "prntcpkt"),
    internal_row(kPrntretpkt, "prntretpkt"),
    internal_row(kInitpkt, "initpkt"),
    {kCreatetfile, "createtfile", nullptr, a_takes_none, g_none_set, nullptr},
    {kDeletetfile, "deletetfile", nullptr, a_takes_none, g_none_set, nullptr},
    {kFindtfile, "findtfile", txtchmng_findtfile,
     [](std::string& out, const vurn_packet& pk) {
       appendf(out, "tfa_no %d file_name <%s>\n", pk.pk_opt, text(pk.pk_name));
     },
     g_none_set, nullptr},
    {kGetlibname, "getlibname", libmng_getlibname,
     [](std::string& out, const vurn_packet& pk) { appendf(out, "vol_no %d lib_no %d\n", pk.pk_opt, pk.pk_arg); },
     g_key, set_key},
    {kFileparms, "fileparms", elemmng_fileparms, no_args, g_numsecs,
     [](const vurn_packet& pk) { c_numsecs = static_cast<std::int32_t>(pk.pk_rrecno); }},
    {kAnylocks, "anylocks", protmng_anylocks, a_takes_none,
     [](std::string& out, const vurn_packet& pk) {
       if (pk.pk_code == -1)
         out += "NO LOCKS\n";
       else
         appendf(out, "FILE %d HAS A RECORD LOCK OR IS PROTECTED\n", pk.pk_code);
     },
     nullptr},
    {kShmUpdate, "shm_update", shm_update_status, no_args,
     [](std::string& out, const vurn_packet& pk) {
       appendf(out, "VURN interrupted in SHARED MEMORY UPDATE?: %s\n", pk.pk_code != 0 ? "TRUE" : "FALSE");
       if (pk.pk_code != 0) appendf(out, "shared memory update counter: %d\n", pk.pk_code);
     },
     nullptr},
    {kGettftype, "gettftype", txtchmng_gettftype,
     [](std::string& out, const vurn_packet& pk) { appendf(out, "chan_no %d\n", pk.pk_opt); },
     [](std::string& out, const vurn_packet& pk) {
       appendf(out, "%s text file type\n", pk.pk_code != 0 ? "MOKAL" : "UNIX");
     },
     nullptr},
    internal_row(kUsr87, "usr87"),
    internal_row(kUsr88, "usr88"),
    internal_row(kUsr89, "usr89"),
}};

constexpr bool rows_in_command_order() {
  for (std::size_t i = 0; i < kCommands.size(); ++i)
    if (static_cast<std::size_t>(kCommands[i].cmd) != i || kCommands[i].name.empty() ||
        kCommands[i].trace_args == nullptr || kCommands[i].trace_globals == nullptr)
      return false;
  return true;
}
static_assert(rows_in_command_order(), "row i of the command table describes command i");

}  // namespace

const CommandInfo& command_info(Cmd cmd) { return kCommands[static_cast<std::size_t>(cmd) % kCommands.size()]; }

const CommandInfo* command_of(const vurn_packet& pk) {
  return pk.pk_cmd < kCommands.size() ? &kCommands[pk.pk_cmd] : nullptr;
}

}  // namespace vurn

std::string_view cmd_name(Cmd cmd) { return vurn::command_info(cmd).name; }
