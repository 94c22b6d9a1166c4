// The status triple, the return globals, and the conversion of a returned
// packet into them.
#include "vurn/client/accounting.h"
#include "vurn/client/call_trace.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/client/command_table.h"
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

// The globals each command sets are in its row of the command table.
void cif_setglobals(const vurn_packet& pk) noexcept {
  // Lives to the end of the function, so the copying is accounted under kSetglobals. A command
  // with no table row, or a row without a setter, leaves the globals as they were.
  vurn::AcctScope acct(Cmd::kSetglobals);
  const vurn::CommandInfo* row = vurn::command_of(pk);
  if (row != nullptr && row->set_globals != nullptr) row->set_globals(pk);
}

// On failure the return globals keep their earlier values, and c_errcode changes only for the two
// error statuses tested below. Success clears c_status and c_errcode but not c_io_errcode, which
// therefore still holds the code of the last kPkVurnError.
int cif_return(vurn_packet& pk) noexcept {
  int result = 0;
  if (pk.pk_status == kPkOk) {
    c_status = 0;
    c_errcode = 0;
    cif_setglobals(pk);
    result = 1;
  } else {
    switch (pk.pk_status) {
      // A missing record gives c_status 0, the same as success, so only the result 0 tells the two
      // apart.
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
