// The one shape of every command stub: account the call, trace the request,
// run the engine in this process, turn the packet into the status triple
// (cif_return, which also traces the return), end the accounting. A stub
// only fills the request fields of a packet made by new_packet and hands
// it to run_command, which takes the engine from the command table:
//
//   int cif_close(int chan) noexcept {
//     vurn_packet pk = vurn::new_packet(Cmd::kClose);
//     pk.pk_chan = chan;
//     return vurn::run_command(pk);
//   }
#pragma once

#include "vurn/client/command_table.h"
#include "vurn/l_vurnpkt.h"

namespace vurn {

// A zeroed packet for `cmd`.
inline vurn_packet new_packet(Cmd cmd) {
  vurn_packet pk{};
  pk.pk_cmd = static_cast<std::uint32_t>(cmd);
  return pk;
}

// Runs the stub pattern on a filled packet; a null engine is a no-op command
// (status 0). Returns cif_return's result.
int run_stub(vurn_packet& pk, EngineFn engine) noexcept;
// Runs the stub pattern with the engine of the packet's command.
int run_command(vurn_packet& pk) noexcept;

// The request fields most stubs fill, in the packet's order; the rest stay
// zero. A stub whose arguments all go there is one line:
//   return run_request(Cmd::kOpvol, {.opt = dev, .name = name});
struct Request {
  std::int32_t opt = 0;
  std::int32_t arg = 0;
  std::int32_t chan = 0;
  std::int32_t arg4 = 0;
  const char* name = nullptr;
  std::int32_t recno = 0;
  char* buffer = nullptr;
};

// new_packet for `cmd` with the fields of `request`, run by run_command.
inline int run_request(Cmd cmd, const Request& request) noexcept {
  vurn_packet pk = new_packet(cmd);
  pk.pk_opt = request.opt;
  pk.pk_arg = request.arg;
  pk.pk_chan = request.chan;
  pk.pk_arg4 = request.arg4;
  pk.pk_name = request.name;
  pk.pk_recno = request.recno;
  pk.pk_buffer = request.buffer;
  return run_command(pk);
}

// Record flag byte of the record stubs: bit 7 (NOWAIT, or the lock bit of
// writes and delete) to pk_opt and, for reads, bit 6 (LOCK) to pk_arg, each
// as 0 or 1.
inline void set_record_flags(vurn_packet& pk, int flags, bool read) {
  pk.pk_opt = (flags & 0x80) != 0 ? 1 : 0;
  if (read) pk.pk_arg = (flags & 0x40) != 0 ? 1 : 0;
}

}  // namespace vurn
