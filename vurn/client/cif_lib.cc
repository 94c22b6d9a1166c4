// Command stubs and wrappers of the program library directory commands and
// of opening a library on a channel.
#include "vurn/client/cif_stubs.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"
#include "vurn/lib/lib_dir.h"
#include "vurn/client/stub_pattern.h"

using vurn::new_packet;
using vurn::run_stub;

namespace {

// Frozen: pk_opt of the library channel open.
constexpr int kOpenLibrary = 6;

}  // namespace

// Looks up by number, cif_getlibno by name; both send the volume in pk_opt.
int cif_getlibname(int vol, int lib) noexcept {
  vurn_packet pk = new_packet(Cmd::kGetlibname);
  pk.pk_opt = vol;
  pk.pk_arg = lib;
  return run_stub(pk, vurn::libmng_getlibname);
}

int cif_getlibno(int vol, const char* lib_name) noexcept {
  vurn_packet pk = new_packet(Cmd::kGetlibno);
  pk.pk_opt = vol;
  pk.pk_name = lib_name;
  return run_stub(pk, vurn::libmng_getlibno);
}

int cif_nextlibno(int vol) noexcept {
  vurn_packet pk = new_packet(Cmd::kNextlibno);
  pk.pk_opt = vol;
  return run_stub(pk, vurn::libmng_nextlibno);
}

// No volume or name goes out, so the engine can know the library only through the channel.
int cif_instlib(int option, int chan) noexcept {
  vurn_packet pk = new_packet(Cmd::kInstlib);
  pk.pk_opt = option;
  pk.pk_chan = chan;
  return run_stub(pk, vurn::libmng_instlib);
}

int cif_doplib(int chan, int vol, const char* name) noexcept {
  vurn_packet pk = new_packet(Cmd::kDoplib);
  // The open kind occupies pk_opt, which moves the volume to pk_arg; the three library queries
  // above send the volume in pk_opt.
  pk.pk_opt = kOpenLibrary;
  pk.pk_arg = vol;
  pk.pk_chan = chan;
  pk.pk_name = name;
  return run_stub(pk, vurn::chanmng_doplib);
}

// Both numbers come from the globals, as does the name that c_getlibno takes from c_key, so they
// have to be set before the call.
int c_getlibname() noexcept { return cif_getlibname(c_vol, c_lib); }
int c_getlibno() noexcept { return cif_getlibno(c_vol, c_key); }
int c_nextlibno() noexcept { return cif_nextlibno(c_vol); }
int c_instlib(int option, int chan) noexcept { return cif_instlib(option, chan); }
int c_doplib(int chan, const char* name) noexcept { return cif_doplib(chan, c_vol, name); }
