// The status triple, the return globals, and the conversion of a returned
// packet into them.
#include <cstring>

#include "vurn/client/accounting.h"
#include "vurn/client/call_trace.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/l_vurnif.h"

std::int32_t c_status = 0;
std::int32_t c_errcode = 0;
std::int32_t c_io_errcode = 0;

std::int32_t c_dev = 0;
std::int32_t c_vol = 0;
std::int32_t c_volslot = 0;
std::int32_t c_rec = 0;
char c_key[32] = {};
std::int32_t c_keyln = 0;
std::int32_t c_strl = 0;
std::int32_t c_ftype = 0;
std::int32_t c_numtrks = 0;
std::int32_t c_numsecs = 0;
std::int32_t c_numrecs = 0;
std::int32_t c_idxln = 0;
std::int32_t c_eltype = 0;
std::int32_t c_lockref = 0;
std::int32_t c_lib = 0;
std::int32_t c_tfa = -1;
std::int32_t c_term = -1;

std::int32_t c_prog = 0;
std::int32_t c_seg = 0;
std::int16_t c_track = 0;
std::int16_t c_sect = 0;
const std::uint8_t* c_termslist = nullptr;
std::int32_t c_txtlock = 0;
std::int32_t c_strmode = 0;

namespace {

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

}  // namespace

// Results are widened with their sign: pk_code and pk_code2 are i16 and
// reach the i32 globals as such.
void cif_setglobals(const vurn_packet& pk) noexcept {
  vurn::AcctScope acct(Cmd::kSetglobals);
  switch (packet_cmd(pk)) {
    case Cmd::kOpdev: c_dev = pk.pk_opt; break;
    case Cmd::kOpvol:
      c_vol = pk.pk_code;
      c_volslot = pk.pk_code2;
      break;
    case Cmd::kOpdata:
    case Cmd::kOpdir:
    case Cmd::kDopdev:
    case Cmd::kDoplib:
    case Cmd::kDoptfa:
    case Cmd::kDopvol: set_file_params(pk); break;
    case Cmd::kRdrec: set_record(pk); break;
    case Cmd::kRdkey:
    case Cmd::kRdkeytfadir:
      c_rec = static_cast<std::int32_t>(pk.pk_rrecno);
      set_record(pk);
      break;
    case Cmd::kWrkey:
    case Cmd::kTimestamp: c_rec = static_cast<std::int32_t>(pk.pk_rrecno); break;
    case Cmd::kDupchan:
    case Cmd::kGetname:
      c_vol = pk.pk_code;
      c_eltype = pk.pk_code2;
      set_key(pk);
      // c_volslot receives pk_code2, the element type, not a slot: callers
      // have always seen it so and may rely on it, so it stays.
      c_volslot = pk.pk_code2;
      break;
    case Cmd::kLdilseg:
    case Cmd::kInstlib:
    case Cmd::kOpenchan: c_eltype = pk.pk_code2; break;
    case Cmd::kGetlibno:
    case Cmd::kNextlibno: c_lib = pk.pk_code; break;
    case Cmd::kValprog:
      c_eltype = pk.pk_code;
      c_numsecs = pk.pk_code2;
      break;
    case Cmd::kLibcomp: c_numsecs = pk.pk_code2; break;
    case Cmd::kOpentfa: c_tfa = pk.pk_code; break;
    case Cmd::kReadchan:
    case Cmd::kBackchan:
      c_term = static_cast<std::int8_t>(pk.pk_code2 & 0xff);
      c_strl = pk.pk_code;
      break;
    case Cmd::kWritchan:
    case Cmd::kElempath: c_strl = pk.pk_code; break;
    case Cmd::kWindchan: c_strl = static_cast<std::int32_t>(pk.pk_rrecno); break;
    case Cmd::kChtxttyp: c_ftype = pk.pk_code; break;
    case Cmd::kCreatel:
    case Cmd::kGetlibname: set_key(pk); break;
    case Cmd::kOpenwork: c_numtrks = pk.pk_rnumtrks; break;
    case Cmd::kProtfile:
    case Cmd::kProtdir: c_lockref = pk.pk_code; break;
    case Cmd::kSystfa:
    case Cmd::kSystvol:
      set_key(pk);
      c_vol = pk.pk_code;
      c_volslot = pk.pk_code2;
      break;
    case Cmd::kFileparms: c_numsecs = static_cast<std::int32_t>(pk.pk_rrecno); break;
    default: break;
  }
}

int cif_return(vurn_packet& pk) noexcept {
  int result = 0;
  if (pk.pk_status == kPkOk) {
    c_status = 0;
    c_errcode = 0;
    cif_setglobals(pk);
    result = 1;
  } else {
    switch (pk.pk_status) {
      case kPkNoRecord: c_status = 0; break;
      case kPkMinus4: c_status = 255; break;
      default: c_status = pk.pk_status;
    }
    if (pk.pk_status == kPkHostError || pk.pk_status == kPkVurnError) c_errcode = pk.pk_code;
    if (pk.pk_status == kPkVurnError) c_io_errcode = pk.pk_code2;
  }
  if (vurn::trace_on()) cif_prntretpkt(pk, result);
  return result;
}
