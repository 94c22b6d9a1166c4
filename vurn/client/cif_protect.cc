// Command stubs and wrappers of protection, unlock and cleanup.
#include "vurn/client/cif_stubs.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"
#include "vurn/chan/protect.h"
#include "vurn/client/stub_pattern.h"

using vurn::new_packet;
using vurn::run_stub;

int cif_protfile(int chan) noexcept {
  vurn_packet pk = new_packet(Cmd::kProtfile);
  pk.pk_chan = chan;
  return run_stub(pk, vurn::protmng_protfile);
}

int cif_protdir(int type, int number) noexcept {
  vurn_packet pk = new_packet(Cmd::kProtdir);
  pk.pk_opt = type;
  pk.pk_arg = number;
  return run_stub(pk, vurn::protmng_protdir);
}

int cif_unprot(int option, int lockref) noexcept {
  vurn_packet pk = new_packet(Cmd::kUnprot);
  pk.pk_opt = option;
  pk.pk_arg = lockref;
  return run_stub(pk, vurn::protmng_unprot);
}

int cif_unlock() noexcept {
  vurn_packet pk = new_packet(Cmd::kUnlock);
  return run_stub(pk, vurn::protmng_unlock);
}

int cif_cleanup() noexcept {
  vurn_packet pk = new_packet(Cmd::kCleanup);
  return run_stub(pk, vurn::protmng_cleanup);
}

// The engine fills the local packet in place, so the channel is read from pk_code once run_stub is
// back. It is stored whatever the result, and a null chan skips only the store.
int cif_anylocks(int* chan) noexcept {
  vurn_packet pk = new_packet(Cmd::kAnylocks);
  const int result = run_stub(pk, vurn::protmng_anylocks);
  if (chan != nullptr) *chan = pk.pk_code;  // sign-extended from 16 bits
  return result;
}

// The lock reference comes back through the global c_lockref, so it can be copied only after the
// call. The copy is made on failure too, and then holds an earlier value, because cif_return sets
// the return globals only on success: test the result before using *lockref.
int c_protfile(int chan, int* lockref) noexcept {
  const int result = cif_protfile(chan);
  if (lockref != nullptr) *lockref = c_lockref;
  return result;
}

// Same order as c_protfile: call first, then copy c_lockref, with null accepted for a caller that
// does not want it.
int c_protdir(int type, int number, int* lockref) noexcept {
  const int result = cif_protdir(type, number);
  if (lockref != nullptr) *lockref = c_lockref;
  return result;
}

int c_unprot(int option, int lockref) noexcept { return cif_unprot(option, lockref); }
int c_unlock() noexcept { return cif_unlock(); }
int c_cleanup() noexcept { return cif_cleanup(); }
