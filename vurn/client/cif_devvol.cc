// Command stubs of devices, volumes, TFAs and the shared-table queries.
#include "vurn/client/cif_stubs.h"
#include "vurn/tables/devvol.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"
#include "vurn/tables/shm_tables.h"
#include "vurn/client/stub_pattern.h"

using vurn::new_packet;
using vurn::run_stub;

// The device number goes in pk_opt here and in cif_opvol, but in pk_arg for cif_mkdev, cif_deldev
// and cif_mkvol.
int cif_opdev(int dev) noexcept {
  vurn_packet pk = new_packet(Cmd::kOpdev);
  pk.pk_opt = dev;
  return run_stub(pk, vurn::dirmng_opdev);
}

int cif_opvol(int dev, const char* name) noexcept {
  vurn_packet pk = new_packet(Cmd::kOpvol);
  pk.pk_opt = dev;
  pk.pk_name = name;
  return run_stub(pk, vurn::dirmng_opvol);
}

int cif_opentfa(int vol, const char* tfa_name) noexcept {
  vurn_packet pk = new_packet(Cmd::kOpentfa);
  pk.pk_opt = vol;
  pk.pk_name = tfa_name;
  return run_stub(pk, vurn::dirmng_opentfa);
}

int cif_mkdev(int dev) noexcept {
  vurn_packet pk = new_packet(Cmd::kMkdev);
  // One engine function serves making and deleting, and the option differs along with the command
  // number: 0 here, 1 in cif_deldev. Both have to change together.
  pk.pk_opt = 0;
  pk.pk_arg = dev;
  return run_stub(pk, vurn::dirmng_mkdev_deldev);
}

int cif_deldev(int dev) noexcept {
  vurn_packet pk = new_packet(Cmd::kDeldev);
  pk.pk_opt = 1;
  pk.pk_arg = dev;
  return run_stub(pk, vurn::dirmng_mkdev_deldev);
}

int cif_mkvol(int dev, int mount_point, const char* name) noexcept {
  vurn_packet pk = new_packet(Cmd::kMkvol);
  pk.pk_opt = 1;
  pk.pk_arg = dev;
  // pk_chan carries the mount point here, not a channel: cif_mkvol(2, 5, name) sends pk_arg 2 and
  // pk_chan 5.
  pk.pk_chan = mount_point;
  pk.pk_name = name;
  return run_stub(pk, vurn::dirmng_mkvol);
}

int cif_delvol(int vol) noexcept {
  vurn_packet pk = new_packet(Cmd::kDelvol);
  // The option settles how pk_arg is read: 2 means a volume number, while 3 in cif_delvolbyname
  // means a device number that goes with a name.
  pk.pk_opt = 2;
  pk.pk_arg = vol;
  return run_stub(pk, vurn::dirmng_delvol);
}

int cif_delvolbyname(int dev, const char* name) noexcept {
  vurn_packet pk = new_packet(Cmd::kDelvolbyname);
  pk.pk_opt = 3;
  pk.pk_arg = dev;
  pk.pk_name = name;
  return run_stub(pk, vurn::dirmng_delvol);
}

int cif_systvol(int vol) noexcept {
  vurn_packet pk = new_packet(Cmd::kSystvol);
  pk.pk_opt = 0;
  pk.pk_arg = vol;
  return run_stub(pk, vurn::systvol_ma);
}

int cif_systvol_slot(int slot) noexcept {
  vurn_packet pk = new_packet(Cmd::kSystvol);
  // Shares its command number with cif_systvol, so accounting adds the two together; option 1
  // marks pk_arg as a slot instead of a volume number.
  pk.pk_opt = 1;
  pk.pk_arg = slot;
  return run_stub(pk, vurn::systvol_ma);
}

int cif_systfa(int tfa) noexcept {
  vurn_packet pk = new_packet(Cmd::kSystfa);
  // Option 3 marks pk_arg as a TFA number for the engine function shared with the two volume
  // queries.
  pk.pk_opt = 3;
  pk.pk_arg = tfa;
  return run_stub(pk, vurn::systvol_ma);
}

int c_opdev(int dev) noexcept { return cif_opdev(dev); }
int c_mkdev(int dev) noexcept { return cif_mkdev(dev); }
int c_deldev(int dev) noexcept { return cif_deldev(dev); }
int c_opvol(int dev, const char* name) noexcept { return cif_opvol(dev, name); }
int c_delvolbyname(int dev, const char* name) noexcept { return cif_delvolbyname(dev, name); }
int c_mkvol(int dev, int mount_point, const char* name) noexcept {
  return cif_mkvol(dev, mount_point, name);
}
int c_delvol(int vol) noexcept { return cif_delvol(vol); }
// Unlike its neighbours this wrapper takes nothing from the caller: c_vol and c_key must hold the
// volume and the TFA name before the call.
int c_opentfa() noexcept { return cif_opentfa(c_vol, c_key); }
int c_systvol(int vol) noexcept { return cif_systvol(vol); }
int c_systvol_slot(int slot) noexcept { return cif_systvol_slot(slot); }
int c_systfa(int tfa) noexcept { return cif_systfa(tfa); }
