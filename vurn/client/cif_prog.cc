// Command stubs and client wrappers of loading, storing, resizing and
// compacting programs in program libraries.
#include "vurn/client/cif_stubs.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"
#include "vurn/lib/lib_compact.h"
#include "vurn/lib/lib_keep.h"
#include "vurn/lib/lib_load.h"
#include "vurn/client/stub_pattern.h"

using vurn::new_packet;
using vurn::run_stub;

namespace {

// The program address of the loading commands; the volume and library are
// kept in 8 bits, the program in 16, the segment (or count) in 8, as the
// packet holds them.
vurn_packet program_packet(Cmd cmd, int pvol, int lib, int prog, int seg, char* buffer) {
  vurn_packet pk = new_packet(cmd);
  pk.pk_pvol = static_cast<std::uint8_t>(pvol);
  pk.pk_lib = static_cast<std::uint8_t>(lib);
  pk.pk_prog = static_cast<std::int16_t>(prog);
  pk.pk_seg = static_cast<std::uint8_t>(seg);
  pk.pk_buffer = buffer;
  return pk;
}

}  // namespace

int cif_ldilseg(int pvol, int lib, int prog, int seg, char* buffer) noexcept {
  vurn_packet pk = program_packet(Cmd::kLdilseg, pvol, lib, prog, seg, buffer);
  return run_stub(pk, vurn::libmng_ldilseg);
}

int cif_loadmach(int pvol, int lib, int prog, int sector_count, char* buffer) noexcept {
  vurn_packet pk = program_packet(Cmd::kLoadmach, pvol, lib, prog, sector_count, buffer);
  return run_stub(pk, vurn::libmng_loadmach);
}

int cif_valprog(int pvol, int lib, int prog, char* buffer) noexcept {
  vurn_packet pk = program_packet(Cmd::kValprog, pvol, lib, prog, 0, buffer);
  return run_stub(pk, vurn::libmng_valprog);
}

int cif_keepobj(int chan, int prog, int start_sector, int sector_count, int asm_flag, int obj_start,
                const char* prog_name, const char* obj_file) noexcept {
  vurn_packet pk = new_packet(Cmd::kKeepobj);
  pk.pk_chan = chan;
  pk.pk_opt = prog;
  pk.pk_arg = start_sector;
  pk.pk_count = static_cast<std::uint16_t>(sector_count);
  pk.pk_arg4 = asm_flag;
  pk.pk_sector = static_cast<std::uint16_t>(obj_start);
  pk.pk_name = prog_name;
  // The packet carries the object file's name in its buffer field; the
  // engine only reads it.
  pk.pk_buffer = const_cast<char*>(obj_file);
  return run_stub(pk, vurn::libmng_keepobj);
}

int cif_libresize(int chan, int extent) noexcept {
  vurn_packet pk = new_packet(Cmd::kLibresize);
  pk.pk_chan = chan;
  pk.pk_extent = static_cast<std::uint16_t>(extent);
  return run_stub(pk, vurn::libmng_libresize);
}

int cif_libcomp(int chan, int prog) noexcept {
  vurn_packet pk = new_packet(Cmd::kLibcomp);
  pk.pk_chan = chan;
  pk.pk_opt = prog;
  return run_stub(pk, vurn::libmng_libcomp);
}

int c_ldilseg(char* buffer) noexcept { return cif_ldilseg(c_vol, c_lib, c_prog, c_seg, buffer); }
int c_loadmach(char* buffer) noexcept { return cif_loadmach(c_vol, c_lib, c_prog, c_seg, buffer); }
int c_valprog(char* buffer) noexcept { return cif_valprog(c_vol, c_lib, c_prog, buffer); }
int c_keepobj(int chan, const char* prog_name, int prog, const char* obj_file, int start_sector,
              int sector_count, int asm_flag, int obj_start) noexcept {
  return cif_keepobj(chan, prog, start_sector, sector_count, asm_flag, obj_start, prog_name, obj_file);
}
int c_libresize(int chan, int extent) noexcept { return cif_libresize(chan, extent); }
int c_libcomp(int chan, int prog) noexcept { return cif_libcomp(chan, prog); }
