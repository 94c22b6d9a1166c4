// Command stubs and wrappers of the channel table: opening, duplicating,
// naming and closing channels, closing volumes and text file areas.
#include "vurn/chan/chan_close.h"
#include "vurn/chan/chan_open.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"
#include "vurn/client/stub_pattern.h"

using vurn::new_packet;
using vurn::run_stub;

namespace {

// Frozen: pk_opt of the directory-channel opens.
constexpr int kOpenDevice = 3;
constexpr int kOpenVolume = 4;
constexpr int kOpenTfa = 5;

// Shared body of the opens by name. The volume travels in pk_opt here, whereas open_directory puts
// its number in pk_arg, so the two helpers cannot stand in for each other.
int open_element(Cmd cmd, int chan, int vol, const char* name, vurn::EngineFn engine) {
  vurn_packet pk = new_packet(cmd);
  pk.pk_opt = vol;
  pk.pk_chan = chan;
  pk.pk_name = name;
  return run_stub(pk, engine);
}

// The option tells the engine what the number means: option 5 with channel 2 and number 7 sends
// pk_opt 5, pk_arg 7 and pk_chan 2, which is TFA 7 on channel 2.
int open_directory(Cmd cmd, int option, int chan, int number, vurn::EngineFn engine) {
  vurn_packet pk = new_packet(cmd);
  pk.pk_opt = option;
  pk.pk_arg = number;
  pk.pk_chan = chan;
  return run_stub(pk, engine);
}

}  // namespace

int cif_opdata(int chan, int vol, const char* name) noexcept {
  return open_element(Cmd::kOpdata, chan, vol, name, vurn::chanmng_opdata);
}

int cif_opdir(int chan, int vol, const char* name) noexcept {
  return open_element(Cmd::kOpdir, chan, vol, name, vurn::chanmng_opdir);
}

// Carries a type besides the volume and the name, which open_element has no room for, so the
// packet is filled here.
int cif_openwork(int chan, int vol, int type, const char* name) noexcept {
  vurn_packet pk = new_packet(Cmd::kOpenwork);
  pk.pk_opt = vol;
  pk.pk_arg = type;
  pk.pk_chan = chan;
  pk.pk_name = name;
  return run_stub(pk, vurn::chanmng_openwork);
}

int cif_dopdev(int chan, int dev) noexcept {
  return open_directory(Cmd::kDopdev, kOpenDevice, chan, dev, vurn::chanmng_dopdev);
}

int cif_doptfa(int chan, int tfa) noexcept {
  return open_directory(Cmd::kDoptfa, kOpenTfa, chan, tfa, vurn::chanmng_doptfa);
}

int cif_dopvol(int chan, int vol) noexcept {
  return open_directory(Cmd::kDopvol, kOpenVolume, chan, vol, vurn::chanmng_dopvol);
}

// The source goes in pk_opt and the destination in pk_chan: cif_dupchan(3, 7) sends 3 and 7 in
// that order.
int cif_dupchan(int source, int destination) noexcept {
  vurn_packet pk = new_packet(Cmd::kDupchan);
  pk.pk_opt = source;
  pk.pk_chan = destination;
  return run_stub(pk, vurn::chanmng_dupchan);
}

int cif_getname(int chan) noexcept {
  vurn_packet pk = new_packet(Cmd::kGetname);
  pk.pk_chan = chan;
  return run_stub(pk, vurn::chanmng_getname);
}

// Closing a channel that is already closed counts as success, so callers need not ask first.
int cif_close(int chan) noexcept {
  vurn_packet pk = new_packet(Cmd::kClose);
  pk.pk_chan = chan;
  return run_stub(pk, vurn::chanmng_close);
}

// This close and cif_clostfa send the number in pk_opt, unlike the directory opens above, where
// pk_opt holds the kind.
int cif_clvol(int vol) noexcept {
  vurn_packet pk = new_packet(Cmd::kClvol);
  pk.pk_opt = vol;
  return run_stub(pk, vurn::chanmng_clvol);
}

int cif_clostfa(int tfa) noexcept {
  vurn_packet pk = new_packet(Cmd::kClostfa);
  pk.pk_opt = tfa;
  return run_stub(pk, vurn::chanmng_clostfa);
}

// The wrappers without a volume or TFA argument read c_vol or c_tfa at the moment of the call, so
// a program has to set them beforehand.
int c_opdata(int chan, const char* name) noexcept { return cif_opdata(chan, c_vol, name); }
int c_opdir(int chan, const char* name) noexcept { return cif_opdir(chan, c_vol, name); }
int c_openwork(int chan, int type, const char* name) noexcept {
  return cif_openwork(chan, c_vol, type, name);
}
int c_doptfa(int chan) noexcept { return cif_doptfa(chan, c_tfa); }
int c_dopvol(int chan) noexcept { return cif_dopvol(chan, c_vol); }
// The device number is taken from c_vol: with c_vol at 3 this asks for device 3, while c_dopvol
// asks for volume 3.
int c_dopdev(int chan) noexcept { return cif_dopdev(chan, c_vol); }
int c_dupchan(int source, int destination) noexcept { return cif_dupchan(source, destination); }
int c_getname(int chan) noexcept { return cif_getname(chan); }
int c_close(int chan) noexcept { return cif_close(chan); }
int c_clvol() noexcept { return cif_clvol(c_vol); }
int c_clostfa() noexcept { return cif_clostfa(c_tfa); }
