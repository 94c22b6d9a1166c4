#include "interp/core/file_table.h"

#include <cstring>

#include "interp/core/machine.h"
#include "interp/core/dbs_port.h"
#include "vurn/format/coding.h"
#include "vurn/l_vurnif.h"

namespace interp::core {

void file_entry_fill(int file_type, int element_type, int file) {
  std::uint8_t* e = file_entry(file);
  e[0] = static_cast<std::uint8_t>(file_type);
  e[1] = page().vol;
  e[3] = static_cast<std::uint8_t>(element_type);
  vurn::store_le16(reinterpret_cast<std::byte*>(e + 4), static_cast<std::uint16_t>(c_numtrks));
  if ((e[0] & 0x40) == 0) {
    vurn::store_le16(reinterpret_cast<std::byte*>(e + 6), static_cast<std::uint16_t>(c_numrecs));
    e[8] = static_cast<std::uint8_t>(c_idxln);
    e[9] = static_cast<std::uint8_t>(c_keyln);
  } else {
    e[6] = 0;
    e[7] = static_cast<std::uint8_t>(c_idxln);
    e[8] = static_cast<std::uint8_t>(c_keyln);
  }
}

void file_entry_copy(int from, int to) {
  std::memmove(file_entry(to), file_entry(from), kFileEntryBytes);
}

void file_entry_close(int n) {
  dbs_close_file(n);
  file_entry(n)[0] = 255;
}

}  // namespace interp::core
