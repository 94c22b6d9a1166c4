/*
 * Entries are views straight into the user page, so every change here is at once visible there;
 * filling one reads the c_ globals the last library open left.
 */
#include "interp/core/file_table.h"

#include <cstring>

#include "interp/core/machine.h"
#include "interp/core/dbs_port.h"
#include "vurn/l_vurnif.h"

namespace interp::core {

OpenFileEntry open_file_entry(int n) { return OpenFileEntry(file_entry(n)); }

void file_entry_fill(int file_type, int element_type, int file) {
  OpenFileEntry e = open_file_entry(file);
  e.set_flags(static_cast<std::uint8_t>(file_type));
  e.set_volume(page().vol);
  e.set_element_type(static_cast<std::uint8_t>(element_type));
  e.set_tracks(static_cast<std::uint16_t>(c_numtrks));
  // Tests the flags stored above, so they must be set first: 64 puts the index length in byte 7, 0
  // in byte 8.
  if (!e.directory_layout()) {
    e.set_plain_counts(static_cast<std::uint16_t>(c_numrecs), static_cast<std::uint8_t>(c_idxln),
                       static_cast<std::uint8_t>(c_keyln));
  } else {
    e.set_directory_counts(static_cast<std::uint8_t>(c_idxln), static_cast<std::uint8_t>(c_keyln));
  }
}

void file_entry_copy(int from, int to) {
  // memmove allows from and to to be the same entry.
  std::memmove(file_entry(to), file_entry(from), kFileEntryBytes);
}

// Makes no c_close call, unlike oc_close_file; CLOSE VOLUME uses it after c_clvol.
void file_entry_close(int n) {
  dbs_close_file(n);
  open_file_entry(n).set_free();
}

}  // namespace interp::core
