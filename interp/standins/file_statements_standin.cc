// Stand-in until the keyed-file statements land: the same library calls
// without the read cache, DBS files, locks or run-time errors.
#include <cstring>

#include "interp/core/file_statements.h"
#include "interp/core/file_table.h"
#include "interp/core/machine.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace interp::core {

namespace {

constexpr int kNameBytes = 22;  // 21 characters and the NUL

void key_name(char* name) { hibit_to_str(page().key, name, kNameBytes); }

int report(int ok) {
  page().status = ok != 0 ? 0 : static_cast<std::uint8_t>(c_status);
  return ok;
}

}  // namespace

int read_key(int n) {
  n = file_number_check(n);
  key_name(c_key);
  c_rec = static_cast<std::int32_t>(page().rec);
  const int ok = c_rdkey(reinterpret_cast<char*>(page().buf_r), n, 0);
  if (ok != 0) {
    page().rec = static_cast<std::uint32_t>(c_rec);
    page().length = static_cast<std::uint8_t>(c_strl);
    if (c_keyln != 0) str_to_hibit(c_key, page().key, sizeof page().key);
    buf_rewind(Buffer::kR);
    buf_rewind_init(Buffer::kR);
  }
  return report(ok);
}

int oc_open_volume() {
  char name[kNameBytes];
  key_name(name);
  const int ok = c_opvol(page().vol, name);
  page().vol = ok != 0 ? static_cast<std::uint8_t>(c_vol) : 255;
  return report(ok);
}

int oc_open_file(int n) {
  n = file_number_check(n);
  char name[kNameBytes];
  key_name(name);
  c_vol = page().vol;
  const int ok = c_opdir(n, name);
  if (ok != 0) file_entry_fill(c_ftype, kElementDirectory, n);
  return report(ok);
}

int oc_open_data(int n) {
  n = file_number_check(n);
  char name[kNameBytes];
  key_name(name);
  c_vol = page().vol;
  const int ok = c_opdata(n, name);
  if (ok != 0) file_entry_fill(c_ftype, kElementDataFile, n);
  return report(ok);
}

int oc_close_file(int n) {
  n = file_number_check(n);
  const int ok = c_close(n);
  file_entry_close(n);
  return report(ok);
}

}  // namespace interp::core
