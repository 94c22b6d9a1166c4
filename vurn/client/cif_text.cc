// Command stubs and wrappers of text channels: text documents of text file
// areas, host files and pipes.
#include <cstring>

#include "vurn/client/cif_stubs.h"
#include "vurn/client/stub_pattern.h"
#include "vurn/engine/result.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"
#include "vurn/text/txtchan.h"
#include "vurn/text/txtio.h"

using vurn::call;
using vurn::OpenchanMode;
using vurn::status_of;
using vurn::TextStatus;

namespace {

// c_status holds the named status.
bool status_is(TextStatus named) { return c_status == status_of(named); }
// After a failed step with no status of its own, the stub's named one.
void status_if_none(TextStatus named) {
  // The test keeps a status that the failed step has already left, so the caller sees the precise
  // reason; the general "first step" or "second step" status fills in only when c_status is still
  // 0.
  if (c_status == 0) c_status = status_of(named);
}

}  // namespace

// lock 1 opens for writing, anything else for reading.
int cif_openchan(int lock, int chan, int tfa, const char* name, int mode, char* buffer) noexcept {
  // Arguments stand in the order of the takes() list in openchan's table row: option, channel,
  // arg, name, mode, buffer. Reordering them here without changing that row would put values in
  // the wrong packet fields.
  return call(Cmd::kOpenchan, lock == 1 ? OpenchanMode::kWrite : OpenchanMode::kRead, chan, tfa, name, mode, buffer);
}
int cif_creatchan(int chan, int tfa, int ftype, const char* name, int conversion, int mode) noexcept {
  // tfa and conversion end up together in pk_arg as conversion * 256 + tfa: tfa 5 with conversion
  // 1 gives 261, which the trace splits again into 5 and 1.
  return call(Cmd::kCreatchan, chan, tfa, ftype, name, conversion, mode);
}
int cif_closchan(int chan) noexcept { return call(Cmd::kCloschan, chan); }
int cif_delchan(int chan) noexcept { return call(Cmd::kDelchan, chan); }
int cif_rewndchan(int chan) noexcept { return call(Cmd::kRewndchan, chan); }
int cif_windchan(int chan) noexcept { return call(Cmd::kWindchan, chan); }
int cif_eofchan(int chan) noexcept { return call(Cmd::kEofchan, chan); }
int cif_clalchan(int option) noexcept { return call(Cmd::kClalchan, option); }
int cif_renchan(int chan, const char* new_name) noexcept { return call(Cmd::kRenchan, chan, new_name); }
int cif_chtxttyp(int option, int chan, int type) noexcept { return call(Cmd::kChtxttyp, option, chan, type); }
int cif_timestamp(int option, int text_file, int chan, int number, const char* name, int time) noexcept {
  return call(Cmd::kTimestamp, option, text_file, chan, number, name, time);
}
int cif_findtfile(int tfa, const char* name, char* path, int* type, int* time) noexcept {
  // Results come back through the caller's pointers; the row for this command has no set_globals,
  // so it copies no result to the c_ globals.
  return call(Cmd::kFindtfile, tfa, name, path, type, time);
}
int cif_gettftype(int chan, int* type) noexcept { return call(Cmd::kGettftype, chan, type); }

// Made of creatchan and closchan: the document is created (or found) and
// closed again, its host path returned.
int cif_createtfile(int chan, int tfa, int ftype, const char* name, char* path) noexcept {
  // A creatchan that returns 0 with kExists is no failure here: the flow goes on to the close, as
  // it does for a new document.
  if (cif_creatchan(chan, tfa, ftype, name, 0, 0) == 0 && !status_is(TextStatus::kExists)) {
    status_if_none(TextStatus::kFirstStepFailed);
    return 0;
  }
  // No length is passed, so a non-null path must have room for the whole host path and its NUL.
  // The copy precedes the close, so path is filled even when closchan then fails.
  if (path != nullptr) std::strcpy(path, vurn::txtchmng_last_path());
  if (cif_closchan(chan) == 0) {
    status_if_none(TextStatus::kSecondStepFailed);
    return 0;
  }
  return 1;
}

// Made of openchan (for writing) and delchan.
int cif_deletetfile(int chan, int tfa, const char* name) noexcept {
  // The document is deleted through a channel, so chan is taken up by this open first; delchan
  // then needs nothing but that channel number.
  if (cif_openchan(1, chan, tfa, name, 0, nullptr) == 0) {
    status_if_none(TextStatus::kFirstStepFailed);
    return 0;
  }
  if (cif_delchan(chan) == 0) {
    status_if_none(TextStatus::kSecondStepFailed);
    return 0;
  }
  return 1;
}

// A read or back that ends at the end of the data still reports what it
// found (the row's globals_also_on).
int cif_readchan(int chan, int length, const std::uint8_t* termslist, char* buffer) noexcept {
  return call(Cmd::kReadchan, chan, length, termslist, buffer);
}
int cif_backchan(int chan, int maximum, const std::uint8_t* termslist, char* buffer) noexcept {
  // maximum travels in pk_length, because backchan shares the argument map of readchan; its trace
  // function prints that field as maxback.
  return call(Cmd::kBackchan, chan, maximum, termslist, buffer);
}
int cif_writchan(int chan, int length, int term, char* buffer) noexcept {
  return call(Cmd::kWritchan, chan, length, term, buffer);
}

namespace {

vurn_packet blocks_packet(Cmd cmd, int chan, int blocks, char* buffer) {
  // The packet is filled by hand because the block functions have no row of their own: it bears
  // the number of readchan or writchan, while run_stub is handed the engine function separately.
  vurn_packet pk = vurn::new_packet(cmd);
  pk.pk_chan = chan;
  // pk_length is cut to 16 bits, so blocks has to lie in 0 to 65535; 65537 would arrive as 1.
  pk.pk_length = static_cast<std::uint16_t>(blocks);
  pk.pk_buffer = buffer;
  return pk;
}

}  // namespace

int cif_peekblocks(int chan, int blocks, char* buffer, int* whole) noexcept {
  vurn_packet pk = blocks_packet(Cmd::kReadchan, chan, blocks, buffer);
  const int ok = vurn::run_stub(pk, vurn::txtio_peekblocks);
  // The engine's count comes back in pk_recno of the same packet. It is passed on only after
  // success; a failed peek reports 0, so whole never holds a stale number.
  if (whole != nullptr) *whole = ok != 0 ? pk.pk_recno : 0;
  return ok;
}
int cif_passblocks(int chan, int blocks) noexcept {
  vurn_packet pk = blocks_packet(Cmd::kReadchan, chan, blocks, nullptr);
  return vurn::run_stub(pk, vurn::txtio_passblocks);
}
int cif_writblocks(int chan, int blocks, char* buffer) noexcept {
  vurn_packet pk = blocks_packet(Cmd::kWritchan, chan, blocks, buffer);
  return vurn::run_stub(pk, vurn::txtio_writblocks);
}
// The byte count goes into pk_recno, not pk_length, which is why its trace prints it with %ld.
int cif_zerofill(int option, int chan, int bytes) noexcept { return call(Cmd::kZerofill, option, chan, bytes); }
int cif_txtflcopy(int input, int output) noexcept { return call(Cmd::kTxtflcopy, input, output); }

int c_creatchan(int chan, int conversion, int mode) noexcept {
  return cif_creatchan(chan, c_tfa, c_status, c_key, conversion, mode);
}
int c_openchan(int chan, int, int mode, char* buffer) noexcept {
  // The lock is not a parameter but the global c_txtlock, and the document is named by c_tfa and
  // c_key; the caller sets these before the call.
  return cif_openchan(c_txtlock, chan, c_tfa, c_key, mode, buffer);
}
int c_closchan(int chan) noexcept { return cif_closchan(chan); }
int c_clalchan(int option) noexcept { return cif_clalchan(option); }
int c_delchan(int chan) noexcept { return cif_delchan(chan); }
int c_renchan(int chan) noexcept { return cif_renchan(chan, c_key); }
int c_readchan(char* buffer, int length, int chan) noexcept { return cif_readchan(chan, length, c_termslist, buffer); }
// c_term serves both directions: a read leaves its terminator there and a write sends it. After a
// read that ended on 0x8D, a write with c_term untouched passes 0x8D again.
int c_writchan(char* buffer, int length, int chan) noexcept { return cif_writchan(chan, length, c_term, buffer); }
int c_backchan(int chan, int maximum, char* buffer) noexcept { return cif_backchan(chan, maximum, c_termslist, buffer); }
int c_rewndchan(int chan) noexcept { return cif_rewndchan(chan); }
int c_windchan(int chan) noexcept { return cif_windchan(chan); }
int c_eofchan(int chan) noexcept { return cif_eofchan(chan); }
int c_chtxttyp(int chan, int option, int type) noexcept { return cif_chtxttyp(option, chan, type); }
int c_zerofill(int chan, int bytes, int option) noexcept { return cif_zerofill(option, chan, bytes); }
int c_txtflcopy(int input, int output) noexcept { return cif_txtflcopy(input, output); }
int c_timestamp(int option, int text_file, int chan) noexcept {
  // Options 0 and 1 find the target by c_key. From 2 up, the name is sent as null and 2 is
  // subtracted, so option 3 becomes option 1 without a name.
  const bool by_name = option < 2;
  // c_rec is both input and output: it supplies the time, and the row's set_rec overwrites it with
  // the time returned.
  return cif_timestamp(by_name ? option : option - 2, text_file, chan, text_file != 0 ? c_tfa : c_vol,
                       by_name ? c_key : nullptr, c_rec);
}
