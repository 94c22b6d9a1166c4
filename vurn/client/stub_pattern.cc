/*
 * Carries a stub's call from its arguments to its result by way of a packet. run_mapped fills the
 * packet as the command's table row directs, run_stub runs it with trace and accounting around the
 * engine, and put_result copies results back to the caller. run_inner_command joins at run_stub
 * with a packet already filled, so it maps no arguments and copies no results out.
 */
#include "vurn/client/stub_pattern.h"

#include <cstring>

#include "vurn/client/accounting.h"
#include "vurn/client/call_trace.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/l_vurnif.h"
#include "vurn/tables/shm_tables.h"

namespace vurn {
namespace {

void put_argument(vurn_packet& pk, Into place, const StubArg& arg) {
  const std::int32_t n = arg.number();
  switch (place) {
    case Into::kNothing: return;
    case Into::kOpt: pk.pk_opt = n; return;
    case Into::kArg: pk.pk_arg = n; return;
    case Into::kChan: pk.pk_chan = n; return;
    case Into::kArg4: pk.pk_arg4 = n; return;
    case Into::kRecno: pk.pk_recno = n; return;
    case Into::kMode: pk.pk_mode = static_cast<std::uint8_t>(n); return;
    case Into::kExtent: pk.pk_extent = static_cast<std::uint16_t>(n); return;
    case Into::kCount: pk.pk_count = static_cast<std::uint16_t>(n); return;
    case Into::kSector: pk.pk_sector = static_cast<std::uint16_t>(n); return;
    case Into::kLength: pk.pk_length = static_cast<std::uint16_t>(n); return;
    case Into::kPvol: pk.pk_pvol = static_cast<std::uint8_t>(n); return;
    case Into::kLib: pk.pk_lib = static_cast<std::uint8_t>(n); return;
    case Into::kProg: pk.pk_prog = static_cast<std::int16_t>(n); return;
    case Into::kSeg: pk.pk_seg = static_cast<std::uint8_t>(n); return;
    case Into::kName: pk.pk_name = arg.text(); return;
    case Into::kNameOrEmpty: pk.pk_name = arg.text() != nullptr ? arg.text() : ""; return;
    case Into::kBuffer: pk.pk_buffer = arg.buffer(); return;
    // The engine only reads it.
    case Into::kObjectFile: pk.pk_buffer = const_cast<char*>(arg.text()); return;
    case Into::kTermslist: pk.pk_termslist = arg.bytes(); return;
    case Into::kCtrlinfo:
      if (arg.bytes() != nullptr) std::memcpy(pk.pk_ctrlinfo, arg.bytes(), sizeof pk.pk_ctrlinfo);
      return;
    case Into::kReadFlags:
      // 0xC0 sets both fields to 1, 0x80 only pk_opt.
      pk.pk_opt = (n & 0x80) != 0 ? 1 : 0;
      pk.pk_arg = (n & 0x40) != 0 ? 1 : 0;
      return;
    case Into::kWriteFlags: pk.pk_opt = (n & 0x80) != 0 ? 1 : 0; return;
    // Adds to what kArg stored, so that place must come first in the row: TFA 3 with conversion 1
    // gives 259.
    case Into::kConversion: pk.pk_arg += n * 256; return;
    case Into::kCodeOut:
    case Into::kStampOut: return;  // results
  }
}

void put_result(const vurn_packet& pk, Into place, const StubArg& arg) {
  // A caller that passes null does not want this result.
  if (arg.out() == nullptr) return;
  if (place == Into::kCodeOut) {
    *arg.out() = pk.pk_code;
  } else if (place == Into::kStampOut) {
    std::uint32_t stamp = 0;
    // Copied bytewise, since pk_rname need not be aligned for a 32-bit read.
    std::memcpy(&stamp, pk.pk_rname, sizeof stamp);
    *arg.out() = static_cast<int>(stamp);
  }
}

}  // namespace

int run_stub(vurn_packet& pk, EngineFn engine) noexcept {
  // A volume the command looks up more than once is read once.
  const VolumeLookupScope volume_lookups;
  const Cmd cmd = packet_cmd(pk);
  // Asked once, so that acct_start and acct_stop stay paired even if the engine changes the
  // setting.
  const bool accounting = acct_on();
  if (accounting) acct_start(cmd);
  if (trace_on()) cif_prntcpkt(pk);
  if (engine != nullptr) engine(pk);
  const int result = cif_return(pk);
  if (accounting) acct_stop(cmd);
  return result;
}

int run_inner_command(vurn_packet& pk) noexcept {
  const CommandInfo* row = command_of(pk);
  return run_stub(pk, row != nullptr ? row->engine : nullptr);
}

int run_mapped(Cmd cmd, std::span<const StubArg> args) noexcept {
  const CommandInfo& row = command_info(cmd);
  vurn_packet pk = new_packet(cmd);
  // Set before the arguments, so a place that writes pk_opt would override it.
  if (row.stub.has_option) pk.pk_opt = row.stub.option;
  // Arguments past the row's places meet kNothing and are dropped.
  for (std::size_t i = 0; i < args.size() && i < kMaxStubArgs; ++i) put_argument(pk, row.stub.args[i], args[i]);
  const int result = run_stub(pk, row.engine);
  // Must follow run_stub, which shows the return in the trace before these globals change.
  if (row.globals_also_on != 0 && c_status == row.globals_also_on && row.set_globals != nullptr) row.set_globals(pk);
  // After a failure the caller's variables keep their old values.
  if (result == 1 && row.stub.has_results)
    for (std::size_t i = 0; i < args.size() && i < kMaxStubArgs; ++i) put_result(pk, row.stub.args[i], args[i]);
  return result;
}

}  // namespace vurn
