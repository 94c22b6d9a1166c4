// The command table: one row per command number, in number order.
#include "vurn/client/command_table.h"

#include <array>
#include <cctype>
#include <cstring>

#include "vurn/chan/chan_close.h"
#include "vurn/chan/chan_open.h"
#include "vurn/chan/protect.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/client/logonoff.h"
#include "vurn/host/appendf.h"
#include "vurn/keyed/checkdb.h"
#include "vurn/keyed/record_cmd.h"
#include "vurn/keyed/sector_cmd.h"
#include "vurn/l_vurnif.h"
#include "vurn/lib/lib_compact.h"
#include "vurn/lib/lib_keep.h"
#include "vurn/lib/lib_load.h"
#include "vurn/relterm/relterm.h"
#include "vurn/text/txtchan.h"
#include "vurn/text/txtio.h"
#include "vurn/tree/devvol.h"
#include "vurn/tree/elem_create.h"
#include "vurn/tree/elem_delete.h"
#include "vurn/tree/elem_fileparms.h"
#include "vurn/tree/elem_rename.h"
#include "vurn/tree/elempath.h"
#include "vurn/tree/lib_dir.h"
#include "vurn/tree/shm_query.h"

namespace vurn {
namespace {

// ---- Request lines of the trace --------------------------------------------------

// Names and keys may be missing; a trace never dereferences a null pointer.
const char* text(const char* s) { return s != nullptr ? s : "(null)"; }
// Any nonzero mode counts as block mode, not just 1.
const char* block_mode(const vurn_packet& pk) { return pk.pk_mode != 0 ? "block" : "normal"; }

// A field as the trace prints it: a number, or a text for %s.
struct ShownValue {
  // Which member counts is decided by the conversion letter in append_shown, not by a tag here: %s
  // reads text, the others read number. A null text is printed as an empty string.
  long number = 0;
  const char* text = nullptr;
};

// Maps a Shown name to the packet field it stands for, so that a trace format can be plain data in
// the table. Most cases copy a field; the last three derive their value. A new Shown value needs a
// case here, or the final return prints it as 0 or as empty text.
ShownValue value_of(const vurn_packet& pk, Shown field) {
  switch (field) {
    case Shown::kNone: return {};
    case Shown::kOpt: return {pk.pk_opt};
    case Shown::kArg: return {pk.pk_arg};
    case Shown::kChan: return {pk.pk_chan};
    case Shown::kArg4: return {pk.pk_arg4};
    case Shown::kRecno: return {pk.pk_recno};
    case Shown::kMode: return {pk.pk_mode};
    case Shown::kExtent: return {pk.pk_extent};
    case Shown::kCount: return {pk.pk_count};
    case Shown::kSector: return {pk.pk_sector};
    case Shown::kLength: return {pk.pk_length};
    case Shown::kPvol: return {pk.pk_pvol};
    case Shown::kLib: return {pk.pk_lib};
    case Shown::kProg: return {pk.pk_prog};
    case Shown::kSeg: return {pk.pk_seg};
    // The leading 0 fills number, which comes first in ShownValue; text() keeps a missing name
    // printable.
    case Shown::kName: return {0, text(pk.pk_name)};
    case Shown::kBufferText: return {0, text(pk.pk_buffer)};
    case Shown::kCtrl0: return {pk.pk_ctrlinfo[0]};
    case Shown::kCtrl1: return {pk.pk_ctrlinfo[1]};
    case Shown::kCtrl2: return {pk.pk_ctrlinfo[2]};
    // Low byte of the combined creatchan argument: 261 is 0x105, so this yields TFA 5 and the next
    // case, testing the bits above, yields "UNIX". A plain TFA below 256 shifts to 0 and yields
    // the other text.
    case Shown::kTfaOfArg: return {pk.pk_arg & 0xff};
    case Shown::kConversionText: return {0, (pk.pk_arg >> 8) != 0 ? "UNIX" : "TOVIS"};
    case Shown::kBlockModeText: return {0, block_mode(pk)};
  }
  return {};
}

// The format of a request trace with its fields: each conversion (flags and
// width, an optional 'l', the conversion letter) takes the next field.
void append_shown(std::string& out, const RequestTrace& trace, const vurn_packet& pk) {
  // Counts conversions, not characters: the nth conversion in the format takes trace.shown[n], so
  // the field list must follow the order of the format.
  std::size_t next = 0;
  for (const char* p = trace.format; *p != '\0'; ++p) {
    // Text outside conversions is copied unchanged. There is no escape for a literal percent sign:
    // "%%" would be taken as the start of a conversion, so the formats in the table must not use
    // it.
    if (*p != '%') {
      out += *p;
      continue;
    }
    // start stays on the percent sign while p moves over flags and width to the first letter; for
    // "%02x" it skips "02" and stops at "x".
    const char* start = p++;
    while (*p != '\0' && std::isalpha(static_cast<unsigned char>(*p)) == 0) ++p;
    const bool is_long = *p == 'l';
    if (is_long) ++p;
    // A format that ends inside a conversion, or one with more than kMaxShown conversions, stops
    // the line here. The rest of the format is dropped, its newline included, and shown is not
    // read past its end.
    if (*p == '\0' || next >= kMaxShown) break;
    // The piece from the percent sign through the letter becomes a format of its own, so appendf
    // handles exactly one argument at a time.
    const std::string conversion(start, p + 1);
    const ShownValue value = value_of(pk, trace.shown[next++]);
    // The type of the variadic argument must match the conversion: a pointer for %s, a long for
    // %ld, an int for the others. Passing number unconverted to %d would be undefined where long
    // is wider than int.
    if (*p == 's')
      appendf(out, conversion.c_str(), value.text != nullptr ? value.text : "");
    else if (is_long)
      appendf(out, conversion.c_str(), value.number);
    else
      appendf(out, conversion.c_str(), static_cast<int>(value.number));
  }
}

// The request lines that are no plain format.

// The terminator list of a text read ends with 255; it is not a C string.
std::string terminators(const std::uint8_t* list) {
  // A null list gives an empty string, so the trace line is still printed, with nothing between
  // the brackets.
  std::string out;
  if (list == nullptr) return out;
  // Both limits matter: 255 ends the list normally and is not copied, while the count stops a list
  // without it after 256 bytes. A 0 does not end the loop, since it can be a list entry like other
  // bytes.
  for (int i = 0; i < 256 && list[i] != 255; ++i) out.push_back(static_cast<char>(list[i]));
  return out;
}

void a_backchan(std::string& out, const vurn_packet& pk) {
  // The channel and the limit come from the same fields as in a readchan; pk_length is the
  // furthest distance to go back, not a size to read.
  appendf(out, "chan_no = %d maxback = %d \n", pk.pk_chan, pk.pk_length);
  appendf(out, "termslist <%s>\n", terminators(pk.pk_termslist).c_str());
}
void a_chtxttyp(std::string& out, const vurn_packet& pk) {
  // pk_opt only picks the word printed: 0 is a query, anything else a change. The type in pk_arg
  // is printed in both cases.
  appendf(out, "%s file type chan_no %d ftype %d\n", pk.pk_opt != 0 ? "change" : "read", pk.pk_chan, pk.pk_arg);
}
void a_timestamp(std::string& out, const vurn_packet& pk) {
  // pk_arg4 decides what pk_arg means: the number of a text file area when it is nonzero, a volume
  // number when it is 0. Both words of the next line depend on it.
  const bool text_file = pk.pk_arg4 != 0;
  appendf(out, "option %d %s %s_no %d\n", pk.pk_opt, text_file ? "textfile" : "element", text_file ? "tfa" : "vol",
          pk.pk_arg);
  // The name can be null, as when c_timestamp works by channel; text() then shows "(null)". The
  // time is held in pk_recno and is cast to long to fit %ld.
  appendf(out, "elname <%s> timestamp %ld\n", text(pk.pk_name), static_cast<long>(pk.pk_recno));
}
void a_relterm(std::string& out, const vurn_packet& pk) {
  // relterm uses the general fields for its own purposes: the option is in pk_recno, the user id
  // in pk_opt, the transfer flag in pk_arg and the spooler flag in pk_chan. Reading them by their
  // usual meaning gives a wrong picture.
  appendf(out, "option %d backgrd uid %d\n", pk.pk_recno, pk.pk_opt);
  appendf(out, "%s transfer all channels spooler is %s\n", pk.pk_arg != 0 ? "" : "do not",
          pk.pk_chan != 0 ? "on" : "off");
}
void a_systab(std::string& out, const vurn_packet& pk) {
  // One function serves both systfa and systvol, whose rows also share an engine function; pk_opt
  // tells which table pk_arg indexes.
  appendf(out, "%s_no %d\n", pk.pk_opt == static_cast<std::int32_t>(SharedEntry::kTfa) ? "tfa" : "vol", pk.pk_arg);
}
// A row must have either a format or a line function. This one satisfies the rule for commands
// whose request adds nothing to the trace.
void no_args(std::string&, const vurn_packet&) {}

// ---- Globals lines of the trace --------------------------------------------------

// c_key is a fixed array; show it whole but never past its end.
int key_len() { return static_cast<int>(strnlen(c_key, sizeof c_key)); }

// trace_globals may not be null in any row, so commands that return no globals use this function.
void newline_only(std::string& out, const vurn_packet&) { out += '\n'; }
void g_file_params(std::string& out, const vurn_packet&) {
  // Like most functions of this group, it reads the c_ globals and ignores the packet. The output
  // therefore shows a command's results only once that row's set_globals has run.
  appendf(out, "c_ftype = %d c_idxln = %d c_numsecs = %d c_numrecs = %d c_keyln = %d c_numtrks %d\n", c_ftype,
          c_idxln, c_numsecs, c_numrecs, c_keyln, c_numtrks);
}
void g_record(std::string& out, const vurn_packet&) {
  // The precision from key_len() bounds %s, so a c_key that fills its array without a NUL is still
  // printed within its limits. The other lines with a key use the same form.
  appendf(out, "c_key <%.*s> c_keyln %d c_strl %d\n", key_len(), c_key, c_keyln, c_strl);
}
void g_keyed_record(std::string& out, const vurn_packet&) {
  appendf(out, "c_rec %ld c_key <%.*s> c_keyln %d c_strl %d\n", static_cast<long>(c_rec), key_len(), c_key,
          c_keyln, c_strl);
}
void g_rec(std::string& out, const vurn_packet&) { appendf(out, "c_rec %ld\n", static_cast<long>(c_rec)); }
void g_channel_name(std::string& out, const vurn_packet&) {
  // The partner of set_channel_name; c_volslot, which that function also writes, is not printed.
  appendf(out, "c_eltype %d c_key <%.*s> c_vol %d\n", c_eltype, key_len(), c_key, c_vol);
}
void g_dev(std::string& out, const vurn_packet&) { appendf(out, "c_dev = %d\n", c_dev); }
void g_vol(std::string& out, const vurn_packet&) { appendf(out, "c_vol %d\n", c_vol); }
void g_tfa(std::string& out, const vurn_packet&) { appendf(out, "c_tfa %d\n", c_tfa); }
void g_eltype(std::string& out, const vurn_packet&) { appendf(out, "c_eltype %d\n", c_eltype); }
void g_eltype_numsecs(std::string& out, const vurn_packet&) {
  // Used for valprog, which returns the element type and a sector count together.
  appendf(out, "c_eltype %d c_numsecs %d\n", c_eltype, c_numsecs);
}
void g_lib(std::string& out, const vurn_packet&) { appendf(out, "c_lib %d\n", c_lib); }
void g_numsecs(std::string& out, const vurn_packet&) { appendf(out, "c_numsecs %d\n", c_numsecs); }
void g_numtrks(std::string& out, const vurn_packet&) { appendf(out, "c_numtrks %d\n", c_numtrks); }
void g_ftype(std::string& out, const vurn_packet&) { appendf(out, "c_ftype %d\n", c_ftype); }
void g_strl(std::string& out, const vurn_packet&) { appendf(out, "c_strl %d\n", c_strl); }
void g_term(std::string& out, const vurn_packet&) {
  // c_term is an int holding a byte value, printed as a character; an unprintable terminator goes
  // into the trace as it is.
  appendf(out, "c_term <%c> c_strl %d\n", static_cast<char>(c_term), c_strl);
}
void g_key(std::string& out, const vurn_packet&) { appendf(out, "c_key <%.*s>\n", key_len(), c_key); }
void g_lockref(std::string& out, const vurn_packet&) { appendf(out, "c_lockref %d\n", c_lockref); }
void g_key_vol(std::string& out, const vurn_packet&) {
  appendf(out, "c_key <%.*s> c_vol %d\n", key_len(), c_key, c_vol);
}
void g_none_set(std::string& out, const vurn_packet&) { out += "NO GLOBALS SET\n"; }
void g_elempath(std::string& out, const vurn_packet& pk) {
  const char* path = pk.pk_buffer != nullptr ? pk.pk_buffer : "";
  // The path lies in the caller's buffer, not in a global. strnlen limits the output to
  // kElempathBufferSize characters even if no NUL is found, and a null buffer prints an empty
  // path.
  appendf(out, " pathname <%.*s>\n", static_cast<int>(strnlen(path, kElempathBufferSize)), path);
  appendf(out, "c_strl %d\n", c_strl);
}
void g_anylocks(std::string& out, const vurn_packet& pk) {
  // The marker for "none" is -1, because 0 is a file number too: pk_code 0 prints "FILE 0 HAS A
  // RECORD LOCK OR IS PROTECTED".
  if (pk.pk_code == -1)
    out += "NO LOCKS\n";
  else
    appendf(out, "FILE %d HAS A RECORD LOCK OR IS PROTECTED\n", pk.pk_code);
}
void g_shm_update(std::string& out, const vurn_packet& pk) {
  // pk_code is flag and counter in one: 0 prints FALSE alone, while 3 prints TRUE and then a
  // counter of 3.
  appendf(out, "VURN interrupted in SHARED MEMORY UPDATE?: %s\n", pk.pk_code != 0 ? "TRUE" : "FALSE");
  if (pk.pk_code != 0) appendf(out, "shared memory update counter: %d\n", pk.pk_code);
}
void g_tftype(std::string& out, const vurn_packet& pk) {
  appendf(out, "%s text file type\n", pk.pk_code != 0 ? "MOKAL" : "UNIX");
}

// ---- Return globals ------------------------------------------------------------
// Results are widened with their sign: pk_code and pk_code2 are i16 and
// reach the i32 globals as such.

// pk_rname holds at most 20 characters and a NUL; c_key has room for 31.
void set_key(const vurn_packet& pk) {
  // The whole field is copied without looking for its end, and the next line forces a NUL into its
  // last byte. With a 21-byte field that is c_key[20]; the bytes of c_key behind it keep their old
  // contents, which string use never reaches.
  std::memcpy(c_key, pk.pk_rname, sizeof pk.pk_rname);
  c_key[sizeof pk.pk_rname - 1] = '\0';
}

// Byte results reach the globals widened with their sign, as the 16-bit
// ones do.
std::int32_t widen(std::uint8_t byte) { return static_cast<std::int8_t>(byte); }

void set_file_params(const vurn_packet& pk) {
  // The byte-sized fields pass through widen, the record and track counts are assigned directly. A
  // byte of 200 therefore reaches its global as -56, and callers that want 0 to 255 must mask it.
  c_ftype = widen(pk.pk_rftype);
  c_idxln = widen(pk.pk_ridxln);
  c_numsecs = widen(pk.pk_rnumsecs);
  c_numrecs = pk.pk_rnumrecs;
  c_keyln = widen(pk.pk_rkeyln);
  c_numtrks = pk.pk_rnumtrks;
}

void set_record(const vurn_packet& pk) {
  // Sets the key, its length and the string length but leaves c_rec alone; rdrec uses it as it
  // stands, since its caller named the record by number.
  set_key(pk);
  c_keyln = widen(pk.pk_keylen);
  c_strl = pk.pk_code2;
}

void set_keyed_record(const vurn_packet& pk) {
  // Commands that search by key also have to tell which record was found, so c_rec is set here and
  // the rest is left to set_record.
  c_rec = static_cast<std::int32_t>(pk.pk_rrecno);
  set_record(pk);
}

// For commands that return just one 32-bit number: the record number after wrkey, the time after
// timestamp.
void set_rec(const vurn_packet& pk) { c_rec = static_cast<std::int32_t>(pk.pk_rrecno); }

void set_volume(const vurn_packet& pk) {
  // pk_code holds the volume number and pk_code2 its slot. Other setters give the same two fields
  // other meanings, so a row must be paired with the setter that fits its engine function.
  c_vol = pk.pk_code;
  c_volslot = pk.pk_code2;
}

void set_channel_name(const vurn_packet& pk) {
  // Here pk_code2 is the element type, unlike in set_volume, which is why that function is not
  // reused.
  c_vol = pk.pk_code;
  c_eltype = pk.pk_code2;
  set_key(pk);
  // c_volslot receives pk_code2, the element type, not a slot: callers
  // have always seen it so and may rely on it, so it stays.
  c_volslot = pk.pk_code2;
}

// The device number is read from pk_opt, the same field that carried opdev's argument, and not
// from a result code.
void set_dev(const vurn_packet& pk) { c_dev = pk.pk_opt; }
void set_tfa(const vurn_packet& pk) { c_tfa = pk.pk_code; }
// The type comes from pk_code2 here but from pk_code in the next function, because valprog needs
// pk_code2 for its sector count. Exchanging the two setters in a row would compile and fill
// c_eltype with the wrong number.
void set_eltype_code2(const vurn_packet& pk) { c_eltype = pk.pk_code2; }
void set_eltype_numsecs(const vurn_packet& pk) {
  c_eltype = pk.pk_code;
  c_numsecs = pk.pk_code2;
}
void set_lib(const vurn_packet& pk) { c_lib = pk.pk_code; }
void set_numsecs_code2(const vurn_packet& pk) { c_numsecs = pk.pk_code2; }
// Reads the count from pk_rrecno, where libcomp's setter takes it from the 16-bit pk_code2; a
// count above 32767 would not fit there.
void set_numsecs_rrecno(const vurn_packet& pk) { c_numsecs = static_cast<std::int32_t>(pk.pk_rrecno); }
void set_numtrks(const vurn_packet& pk) { c_numtrks = pk.pk_rnumtrks; }
void set_ftype(const vurn_packet& pk) { c_ftype = pk.pk_code; }
void set_text_read(const vurn_packet& pk) {
  // The terminator byte as it was read (0-255): callers compare it with
  // byte values such as 0x8D, and 255 marks the end of the data.
  c_term = pk.pk_code2 & 0xff;
  // The length of a text read is in pk_code, whereas for record reads c_strl comes from pk_code2.
  c_strl = pk.pk_code;
}
void set_strl(const vurn_packet& pk) { c_strl = pk.pk_code; }
// Used by windchan, whose result is taken from pk_rrecno and can so exceed the 16-bit range of
// pk_code, which set_strl reads for writchan and elempath.
void set_strl_rrecno(const vurn_packet& pk) { c_strl = static_cast<std::int32_t>(pk.pk_rrecno); }
void set_lockref(const vurn_packet& pk) { c_lockref = pk.pk_code; }
void set_shared_entry(const vurn_packet& pk) {
  // Returns name, number and slot of one shared table entry. Both systfa and systvol use it, so a
  // text file area's number also arrives in c_vol, not in c_tfa.
  set_key(pk);
  set_volume(pk);
}

// Gives the logoff, which takes no arguments, the signature the engine column of the table
// expects; the packet is not used.
void logoff_engine(vurn_packet&) { logonoff_logoff(); }

// ---- The table -----------------------------------------------------------------

using enum Cmd;
using I = Into;
using S = Shown;

// Traces used by several rows are named once here. Since rows share them, a change to one of these
// formats changes the trace of each command that refers to it.
constexpr RequestTrace kTakesNone = shows("TAKES NO ARGUMENTS\n");
// For rows without an engine function whose command is still a known one, such as cldev and
// callunix.
constexpr RequestTrace kNoOp = shows("NO-OP function\n");
constexpr RequestTrace kChanOnly = shows("chan_no %d\n", {S::kChan});
constexpr RequestTrace kVolOpt = shows("vol_no %d\n", {S::kOpt});
constexpr RequestTrace kOptionChan = shows("option %d chan_no %d\n", {S::kOpt, S::kChan});
// The list follows the order of the conversions, not the layout of the packet: the volume number
// printed second comes from pk_opt.
constexpr RequestTrace kChanVolName = shows("chan_no %d vol_no %d file_name <%s>\n", {S::kChan, S::kOpt, S::kName});
constexpr RequestTrace kChanNewname = shows("chan_no %d newname <%s>\n", {S::kChan, S::kName});
constexpr RequestTrace kProgram =
    shows("vol_no %d lib_no %d prog_no %d sec_no %d\n", {S::kPvol, S::kLib, S::kProg, S::kSeg});
// rec_no is written with %ld so that append_shown passes it as a long; the data length is taken
// from pk_arg.
constexpr RequestTrace kRecordWrite =
    shows("lock %d chan_no %d rec_no %ld \nkey <%s> length %d\n", {S::kOpt, S::kChan, S::kRecno, S::kName, S::kArg});
constexpr RequestTrace kTextIo = shows("chan_no %d length %d terminator %d\n", {S::kChan, S::kLength, S::kOpt});
constexpr RequestTrace kDevArg = shows("dev_no %d\n", {S::kArg});
// This overload of shows() stores a function instead of a format, which trace_request_lines then
// calls.
constexpr RequestTrace kSystab = shows(a_systab);

// Each map lists packet fields in the order of the stub's arguments. With kTakesOptArg,
// cif_txtflcopy(3, 7) puts the input channel 3 into pk_opt and the output channel 7 into pk_arg.
// Changing the order of a shared map affects all commands that use it.
constexpr StubMap kTakesChan = takes({I::kChan});
constexpr StubMap kTakesOpt = takes({I::kOpt});
constexpr StubMap kTakesOptArg = takes({I::kOpt, I::kArg});
constexpr StubMap kTakesOptChan = takes({I::kOpt, I::kChan});
// Shared by ldilseg and loadmach, which address a program by volume, library, program and segment
// and load it into the caller's buffer.
constexpr StubMap kTakesProgram = takes({I::kPvol, I::kLib, I::kProg, I::kSeg, I::kBuffer});
constexpr StubMap kTakesRecordWrite = takes({I::kWriteFlags, I::kChan, I::kRecno, I::kName, I::kArg, I::kBuffer});
constexpr StubMap kTakesSectors = takes({I::kOpt, I::kChan, I::kArg, I::kSector, I::kLength, I::kBuffer});
constexpr StubMap kTakesTrack = takes({I::kOpt, I::kChan, I::kArg, I::kBuffer});
// Shared by readchan and backchan, so that both find the terminator list and the length limit in
// the same fields.
constexpr StubMap kTakesTextRead = takes({I::kChan, I::kLength, I::kTermslist, I::kBuffer});

// Rows of the interface's own steps and of numbers no command uses.
constexpr CommandInfo internal_row(Cmd cmd, std::string_view name) {
  // Both the engine function and the setter are null and the map is empty: the row exists to give
  // the number a name and to keep the later rows at their index.
  return {cmd, name, nullptr, {}, shows(no_args), newline_only, nullptr};
}

// Columns: command, trace name, engine function, argument map, request trace, globals trace,
// setter, and optionally one more status on which the setter still applies, as kEndOfData does for
// readchan and backchan. A takes() with a leading option fixes that option in the row instead of
// taking it from the caller; thus mkdev and deldev share one engine function and differ only
// there. Globals trace and setter should name the same globals. A new row belongs at the index
// equal to its command number.
constexpr std::array<CommandInfo, kCmdCount> kCommands = {{
    internal_row(kTotAcct, "TOT ACCT"),
    // init: the system volume the logon opened.
    {kInit, "init", logonoff_logon, kTakesOpt, shows("pid = %d\n", {S::kOpt}), newline_only, set_volume},
    {kFinish, "finish", logoff_engine, {}, kTakesNone, newline_only, nullptr},
    {kOpdev, "opdev", dirmng_opdev, kTakesOpt, shows("dev_no %d\n", {S::kOpt}), g_dev, set_dev},
    {kOpvol, "opvol", dirmng_opvol, takes({I::kOpt, I::kName}), shows("dev_no %d vol_name <%s>\n", {S::kOpt, S::kName}),
     g_vol, set_volume},
    {kCldev, "cldev", nullptr, {}, kNoOp, newline_only, nullptr},
    {kClvol, "clvol", chanmng_clvol, kTakesOpt, kVolOpt, newline_only, nullptr},
    {kOpdata, "opdata", chanmng_opdata, takes({I::kChan, I::kOpt, I::kName}), kChanVolName, g_file_params,
     set_file_params},
    {kOpdir, "opdir", chanmng_opdir, takes({I::kChan, I::kOpt, I::kName}), kChanVolName, g_file_params,
     set_file_params},
    {kClose, "close", chanmng_close, kTakesChan, kChanOnly, newline_only, nullptr},
    {kUnlock, "unlock", protmng_unlock, {}, kTakesNone, newline_only, nullptr},
    {kRdrec, "rdrec", recmng_rdrec, takes({I::kReadFlags, I::kChan, I::kRecno, I::kBuffer}),
     shows("NOWAIT %d LOCK %d chan_no %d rec_no %ld\n", {S::kOpt, S::kArg, S::kChan, S::kRecno}), g_record, set_record},
    {kRdkey, "rdkey", recmng_rdkey, takes({I::kReadFlags, I::kChan, I::kRecno, I::kName, I::kBuffer}),
     shows("NOWAIT %d LOCK %d chan_no %d rec_no %ld key <%s>\n", {S::kOpt, S::kArg, S::kChan, S::kRecno, S::kName}),
     g_keyed_record, set_keyed_record},
    {kWrrec, "wrrec", recmng_wrrec, kTakesRecordWrite, kRecordWrite, newline_only, nullptr},
    {kWrkey, "wrkey", recmng_wrkey, kTakesRecordWrite, kRecordWrite, g_rec, set_rec},
    {kDelete, "delete", recmng_delete, takes({I::kWriteFlags, I::kChan, I::kRecno}),
     shows("lock %d chan_no %d rec_no %ld\n", {S::kOpt, S::kChan, S::kRecno}), newline_only, nullptr},
    {kWrback, "wrback", recmng_wrback, takes({I::kBuffer}), shows("buffer address passed\n"), newline_only, nullptr},
    {kDupchan, "dupchan", chanmng_dupchan, kTakesOptChan, shows("srcchan %d destchan %d\n", {S::kOpt, S::kChan}),
     g_channel_name, set_channel_name},
    {kRdkeytfadir, "rdkeytfadir", recmng_rdkeytfadir, takes({I::kChan, I::kRecno, I::kName, I::kBuffer}),
     shows("chan_no %d rec_no %ld key <%s>\n", {S::kChan, S::kRecno, S::kName}), g_keyed_record, set_keyed_record},
    {kLdilseg, "ldilseg", libmng_ldilseg, kTakesProgram, kProgram, g_eltype, set_eltype_code2},
    {kGetlibno, "getlibno", libmng_getlibno, takes({I::kOpt, I::kName}),
     shows("vol_no %d lib_name <%s>\n", {S::kOpt, S::kName}), g_lib, set_lib},
    {kValprog, "valprog", libmng_valprog, takes({I::kPvol, I::kLib, I::kProg, I::kBuffer}),
     shows("vol_no %d lib_no %d prog_no %d\n", {S::kPvol, S::kLib, S::kProg}), g_eltype_numsecs, set_eltype_numsecs},
    {kLoadmach, "loadmach", libmng_loadmach, kTakesProgram, kProgram, newline_only, nullptr},
    {kInstlib, "instlib", libmng_instlib, kTakesOptChan, kOptionChan, g_eltype, set_eltype_code2},
    {kLibcomp, "libcomp", libmng_libcomp, takes({I::kChan, I::kOpt}),
     shows("chan_no %d prog_no %d\n", {S::kChan, S::kOpt}), g_numsecs, set_numsecs_code2},
    {kNextlibno, "nextlibno", libmng_nextlibno, kTakesOpt, kVolOpt, g_lib, set_lib},
    {kLibresize, "libresize", libmng_libresize, takes({I::kChan, I::kExtent}),
     shows("chan_no %d extent %d\n", {S::kChan, S::kExtent}), newline_only, nullptr},
    {kKeepobj, "keepobj", libmng_keepobj,
     takes({I::kChan, I::kOpt, I::kArg, I::kCount, I::kArg4, I::kSector, I::kName, I::kObjectFile}),
     shows("chan_no %d prog_no %d strt_sect %d \nsect_count %d asmflg %d objstrt %d \nprog_name <%s> obj_name <%s>\n",
           {S::kChan, S::kOpt, S::kArg, S::kCount, S::kArg4, S::kSector, S::kName, S::kBufferText}),
     newline_only, nullptr},
    {kOpentfa, "opentfa", dirmng_opentfa, takes({I::kOpt, I::kName}),
     shows("vol_no %d tfa_name <%s>\n", {S::kOpt, S::kName}), g_tfa, set_tfa},
    {kClostfa, "clostfa", chanmng_clostfa, kTakesOpt, shows("tfa_no %d\n", {S::kOpt}), newline_only, nullptr},
    // Text channels.
    {kOpenchan, "openchan", txtchmng_openchan, takes({I::kOpt, I::kChan, I::kArg, I::kName, I::kMode, I::kBuffer}),
     shows("lock %d chan_no %d tfa_no %d\nfile_name <%s> %s mode\n",
           {S::kOpt, S::kChan, S::kArg, S::kName, S::kBlockModeText}),
     g_eltype, set_eltype_code2},
    {kCloschan, "closchan", txtchmng_closchan, kTakesChan, kChanOnly, newline_only, nullptr},
    {kReadchan, "readchan", txtio_readchan, kTakesTextRead, kTextIo, g_term, set_text_read,
     static_cast<std::int8_t>(TextStatus::kEndOfData)},
    {kWritchan, "writchan", txtio_writchan, takes({I::kChan, I::kLength, I::kOpt, I::kBuffer}), kTextIo, g_strl,
     set_strl},
    {kBackchan, "backchan", txtio_backchan, kTakesTextRead, shows(a_backchan), g_term, set_text_read,
     static_cast<std::int8_t>(TextStatus::kEndOfData)},
    {kRewndchan, "rewndchan", txtchmng_rewndchan, kTakesChan, kChanOnly, newline_only, nullptr},
    {kWindchan, "windchan", txtchmng_windchan, kTakesChan, kChanOnly, g_strl, set_strl_rrecno},
    {kEofchan, "eofchan", txtchmng_eofchan, kTakesChan, kChanOnly, newline_only, nullptr},
    // pk_arg of creatchan is conversion * 256 + TFA: the trace shows the two apart.
    {kCreatchan, "creatchan", txtchmng_creatchan,
     takes({I::kChan, I::kArg, I::kOpt, I::kName, I::kConversion, I::kMode}),
     shows("chan_no %d tfa_no %d filetype %d\nfile_name <%s> %s file %s mode\n",
           {S::kChan, S::kTfaOfArg, S::kOpt, S::kName, S::kConversionText, S::kBlockModeText}),
     newline_only, nullptr},
    {kDelchan, "delchan", txtchmng_delchan, kTakesChan, kChanOnly, newline_only, nullptr},
    {kRenchan, "renchan", txtchmng_renchan, takes({I::kChan, I::kName}), kChanNewname, newline_only, nullptr},
    {kClalchan, "clalchan", txtchmng_clalchan, kTakesOpt, shows("option %d\n", {S::kOpt}), newline_only, nullptr},
    {kChtxttyp, "chtxttyp", txtchmng_chtxttyp, takes({I::kOpt, I::kChan, I::kArg}), shows(a_chtxttyp), g_ftype,
     set_ftype},
    {kZerofill, "zerofill", txtio_zerofill, takes({I::kOpt, I::kChan, I::kRecno}),
     shows("option %d chan_no %d bytes %ld\n", {S::kOpt, S::kChan, S::kRecno}), newline_only, nullptr},
    {kTxtflcopy, "txtflcopy", txtio_txtflcopy, kTakesOptArg,
     shows("input channel %d output channel %d\n", {S::kOpt, S::kArg}), newline_only, nullptr},
    // Devices and volumes.
    {kMkdev, "mkdev", dirmng_mkdev_deldev, takes(DeviceOption::kMake, {I::kArg}), kDevArg, newline_only, nullptr},
    {kDeldev, "deldev", dirmng_mkdev_deldev, takes(DeviceOption::kDelete, {I::kArg}), kDevArg, newline_only, nullptr},
    {kMkvol, "mkvol", dirmng_mkvol, takes(VolumeOption::kMake, {I::kArg, I::kChan, I::kName}),
     shows("dev_no %d mntpnt %d vol_name <%s>\n", {S::kArg, S::kChan, S::kName}), newline_only, nullptr},
    {kDelvol, "delvol", dirmng_delvol, takes(VolumeOption::kDeleteByNumber, {I::kArg}), shows("vol_no %d\n", {S::kArg}),
     newline_only, nullptr},
    {kDelvolbyname, "delvolbyname", dirmng_delvol, takes(VolumeOption::kDeleteByName, {I::kArg, I::kName}),
     shows("dev_no %d vol_name <%s>\n", {S::kArg, S::kName}), newline_only, nullptr},
    // Elements.
    {kCreatel, "createl", elemmng_createl,
     takes({I::kOpt, I::kChan, I::kArg, I::kName, I::kMode, I::kExtent, I::kCtrlinfo}),
     shows("option %d chan_no %d vol_no %d \nelname <%s> eltype %d extent %d\nctrlinfo[] = %02x %02x %02x\n",
           {S::kOpt, S::kChan, S::kArg, S::kName, S::kMode, S::kExtent, S::kCtrl0, S::kCtrl1, S::kCtrl2}),
     g_key, set_key},
    {kDeletel, "deletel", elemmng_deletel, takes({I::kArg, I::kNameOrEmpty, I::kOpt}),
     shows("vol_no %d elname <%s> eltype %d\n", {S::kArg, S::kName, S::kOpt}), newline_only, nullptr},
    {kRenamel, "renamel", elemmng_renamel, takes({I::kChan, I::kName}), kChanNewname, newline_only, nullptr},
    {kTimestamp, "timestamp", txtchmng_timestamp, takes({I::kOpt, I::kArg4, I::kChan, I::kArg, I::kName, I::kRecno}),
     shows(a_timestamp), g_rec, set_rec},
    // Channels on elements and directories.
    {kOpenwork, "openwork", chanmng_openwork, takes({I::kChan, I::kOpt, I::kArg, I::kName}),
     shows("chan_no %d vol_no %d ftype %d name <%s>\n", {S::kChan, S::kOpt, S::kArg, S::kName}), g_numtrks,
     set_numtrks},
    {kDopdev, "dopdev", chanmng_dopdev, takes(DirectoryOpen::kDevice, {I::kChan, I::kArg}),
     shows("chan_no %d dev_no %d\n", {S::kChan, S::kArg}), g_file_params, set_file_params},
    {kDoplib, "doplib", chanmng_doplib, takes(DirectoryOpen::kLibrary, {I::kChan, I::kArg, I::kName}),
     shows("chan_no %d vol_no %d lib_name %s\n", {S::kChan, S::kArg, S::kName}), g_file_params, set_file_params},
    {kDoptfa, "doptfa", chanmng_doptfa, takes(DirectoryOpen::kTfa, {I::kChan, I::kArg}),
     shows("chan_no %d tfa_no %d\n", {S::kChan, S::kArg}), g_file_params, set_file_params},
    {kDopvol, "dopvol", chanmng_dopvol, takes(DirectoryOpen::kVolume, {I::kChan, I::kArg}),
     shows("chan_no %d vol_no %d\n", {S::kChan, S::kArg}), g_file_params, set_file_params},
    // Sectors and tracks.
    {kRdsect, "rdsect", secmng_rdsect, kTakesSectors,
     shows("lock %d chan_no %d track_no %d sect_no %d\nnumsecs to read %d\n",
           {S::kOpt, S::kChan, S::kArg, S::kSector, S::kLength}),
     newline_only, nullptr},
    {kWrsect, "wrsect", secmng_wrsect,
     takes(SectorOption::kWriteUnlock, {I::kChan, I::kArg, I::kSector, I::kLength, I::kBuffer}),
     shows("unlock %d chan_no %d track_no %d sect_no %d\nnumsecs to write %d\n",
           {S::kOpt, S::kChan, S::kArg, S::kSector, S::kLength}),
     newline_only, nullptr},
    {kRdtrack, "rdtrack", secmng_rdtrack, kTakesTrack,
     shows("lock %d chan_no %d track_no %d\n", {S::kOpt, S::kChan, S::kArg}), newline_only, nullptr},
    {kWrtrack, "wrtrack", secmng_wrtrack, kTakesTrack,
     shows("unlock %d chan_no %d track_no %d\n", {S::kOpt, S::kChan, S::kArg}), newline_only, nullptr},
    // Protection.
    {kProtfile, "protfile", protmng_protfile, kTakesChan, kChanOnly, g_lockref, set_lockref},
    {kProtdir, "protdir", protmng_protdir, kTakesOptArg, shows("dirtype %d dir_no %d\n", {S::kOpt, S::kArg}),
     g_lockref, set_lockref},
    {kUnprot, "unprot", protmng_unprot, kTakesOptArg, shows("option %d lockref %d\n", {S::kOpt, S::kArg}),
     newline_only, nullptr},
    // The channel and the current record go with options 0 and 2 only.
    {kLockscr, "lockscr", nullptr, takes({I::kChan, I::kOpt, I::kRecno}), kNoOp, newline_only, nullptr},
    {kRelterm, "relterm", relterm_engine, takes({I::kRecno, I::kArg, I::kChan}), shows(a_relterm), newline_only,
     nullptr},
    {kCleanup, "cleanup", protmng_cleanup, {}, kTakesNone, newline_only, nullptr},
    {kCallunix, "callunix", nullptr, {}, kNoOp, newline_only, nullptr},
    {kSystfa, "systfa", shmmng_systvol, kTakesOptArg, kSystab, g_key_vol, set_shared_entry},
    {kSystvol, "systvol", shmmng_systvol, kTakesOptArg, kSystab, g_key_vol, set_shared_entry},
    {kGetname, "getname", chanmng_getname, kTakesChan, kChanOnly, g_channel_name, set_channel_name},
    {kCheckdb, "checkdb", checkdb_engine, takes({I::kOpt, I::kChan, I::kArg, I::kBuffer}), kOptionChan, newline_only,
     nullptr},
    {kElempath, "elempath", getpaths_elempath, takes({I::kOpt, I::kChan, I::kBuffer}), kOptionChan, g_elempath,
     set_strl},
    internal_row(kSetglobals, "setglobals"),
    internal_row(kPrntcpkt, "prntcpkt"),
    internal_row(kPrntretpkt, "prntretpkt"),
    internal_row(kInitpkt, "initpkt"),
    {kCreatetfile, "createtfile", nullptr, {}, kTakesNone, g_none_set, nullptr},
    {kDeletetfile, "deletetfile", nullptr, {}, kTakesNone, g_none_set, nullptr},
    {kFindtfile, "findtfile", txtchmng_findtfile, takes({I::kOpt, I::kName, I::kBuffer, I::kCodeOut, I::kStampOut}),
     shows("tfa_no %d file_name <%s>\n", {S::kOpt, S::kName}), g_none_set, nullptr},
    {kGetlibname, "getlibname", libmng_getlibname, kTakesOptArg, shows("vol_no %d lib_no %d\n", {S::kOpt, S::kArg}),
     g_key, set_key},
    {kFileparms, "fileparms", elemmng_fileparms, takes({I::kOpt, I::kArg, I::kArg4, I::kChan}), shows(no_args),
     g_numsecs, set_numsecs_rrecno},
    {kAnylocks, "anylocks", protmng_anylocks, takes({I::kCodeOut}), kTakesNone, g_anylocks, nullptr},
    {kShmUpdate, "shm_update", shm_update_status, {}, shows(no_args), g_shm_update, nullptr},
    {kGettftype, "gettftype", txtchmng_gettftype, takes({I::kOpt, I::kCodeOut}), shows("chan_no %d\n", {S::kOpt}),
     g_tftype, nullptr},
    internal_row(kUsr87, "usr87"),
    internal_row(kUsr88, "usr88"),
    internal_row(kUsr89, "usr89"),
}};

// Runs at compile time only. Rows are found by index, so a misplaced row would send a command to
// another command's engine function without any error at run time.
constexpr bool rows_in_command_order() {
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    const CommandInfo& row = kCommands[i];
    // The comparison of the two null tests is true when both request members are set or both are
    // missing, so exactly one must be given. If the table had fewer rows than kCmdCount, the rest
    // would be empty and fail on the name. An extra status for the globals makes no sense without
    // a setter, so that is refused too.
    if (static_cast<std::size_t>(row.cmd) != i || row.name.empty() ||
        (row.request.format == nullptr) == (row.request.lines == nullptr) || row.trace_globals == nullptr ||
        (row.globals_also_on != 0 && row.set_globals == nullptr))
      return false;
  }
  return true;
}
// Swapping two rows, or adding a command number without its row, stops the build here.
static_assert(rows_in_command_order(), "row i of the command table describes command i");

}  // namespace

// The remainder keeps the index inside the table for an out-of-range value cast to Cmd: a number
// equal to the table size gives row 0. The caller always gets a row and cannot tell from it that
// the number was invalid.
const CommandInfo& command_info(Cmd cmd) { return kCommands[static_cast<std::size_t>(cmd) % kCommands.size()]; }

const CommandInfo* command_of(const vurn_packet& pk) {
  // Unlike command_info, this does not wrap: a packet's number may be anything, and a null result
  // lets the caller notice an unknown command.
  return pk.pk_cmd < kCommands.size() ? &kCommands[pk.pk_cmd] : nullptr;
}

void trace_request_lines(std::string& out, const vurn_packet& pk) {
  const CommandInfo* row = command_of(pk);
  // An unknown command number adds nothing to the trace instead of being shown as some other
  // command.
  if (row == nullptr) return;
  // The static_assert on the table guarantees that one of the two forms is present, so the else
  // branch can rely on a non-null format.
  if (row->request.lines != nullptr)
    row->request.lines(out, pk);
  else
    append_shown(out, row->request, pk);
}

}  // namespace vurn

// The view refers to a string literal in the constant table, so it stays valid for the whole run.
// Numbers outside the table wrap as in command_info and return the name of another row.
std::string_view cmd_name(Cmd cmd) { return vurn::command_info(cmd).name; }
