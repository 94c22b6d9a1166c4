// Command stubs and wrappers of element management: create, delete, rename
// and the file parameters.
#include "vurn/client/cif_stubs.h"
#include "vurn/element/elem_create.h"
#include "vurn/element/elem_delete.h"
#include "vurn/element/elem_fileparms.h"
#include "vurn/element/elem_rename.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"
#include "vurn/client/stub_pattern.h"

using vurn::new_packet;
using vurn::run_stub;

namespace {

// Frozen: the createl options of the wrappers.
constexpr int kCreate = 0;
constexpr int kCreateFormatted = 1;
constexpr int kReinitialise = 2;

}  // namespace

// The wrappers show two ways to name the element: options 0 and 1 come with a volume and a name
// and channel 0, option 2 with a channel and a null name.
int cif_createl(int option, int chan, int vol, const char* name, int type, int extent,
                const std::uint8_t* ctrlinfo) noexcept {
  vurn_packet pk = new_packet(Cmd::kCreatel);
  pk.pk_opt = option;
  pk.pk_chan = chan;
  pk.pk_arg = vol;
  pk.pk_name = name;
  pk.pk_mode = static_cast<std::uint8_t>(type);
  // The cast keeps the low 16 bits, so an extent of 65537 would go out as 1; the type above is cut
  // to 8 bits likewise.
  pk.pk_extent = static_cast<std::uint16_t>(extent);
  // Three bytes are read, so a non-null pointer must have that many behind it; null leaves the
  // field as new_packet made it.
  if (ctrlinfo != nullptr)
    for (int i = 0; i < 3; ++i) pk.pk_ctrlinfo[i] = ctrlinfo[i];
  return run_stub(pk, vurn::elemmng_createl);
}

int cif_deletel(int vol, const char* name, int type) noexcept {
  vurn_packet pk = new_packet(Cmd::kDeletel);
  pk.pk_arg = vol;
  pk.pk_name = name != nullptr ? name : "";
  // The type travels in pk_opt here but in pk_mode for a create.
  pk.pk_opt = type;
  return run_stub(pk, vurn::elemmng_deletel);
}

// The packet names the element by its channel alone, with no volume.
int cif_renamel(int chan, const char* new_name) noexcept {
  vurn_packet pk = new_packet(Cmd::kRenamel);
  pk.pk_chan = chan;
  pk.pk_name = new_name;
  return run_stub(pk, vurn::elemmng_renamel);
}

int cif_fileparms(int option, int parameter, int value, int chan) noexcept {
  vurn_packet pk = new_packet(Cmd::kFileparms);
  pk.pk_opt = option;
  pk.pk_arg = parameter;
  // pk_opt and pk_arg already hold the option and the parameter, so the value takes pk_arg4.
  pk.pk_arg4 = value;
  pk.pk_chan = chan;
  return run_stub(pk, vurn::elemmng_fileparms);
}

int c_createl(const char* name, int type, int extent, const unsigned char* ctrlinfo) noexcept {
  return cif_createl(kCreate, 0, c_vol, name, type, extent, ctrlinfo);
}
int c_createl1(const char* name, int type, int extent, const unsigned char* ctrlinfo) noexcept {
  return cif_createl(kCreateFormatted, 0, c_vol, name, type, extent, ctrlinfo);
}
int c_createl_lib(int chan, int type) noexcept {
  return cif_createl(kReinitialise, chan, c_vol, nullptr, type, 0, nullptr);
}
int c_deletel(const char* name, int type) noexcept { return cif_deletel(c_vol, name, type); }
int c_renamel(int chan, const char* new_name) noexcept { return cif_renamel(chan, new_name); }
