/*
 * Reads on by key until a record's returned key matches, carrying the position in rec_ from one
 * read to the next.
 */
#include "vurn/client/key_records.h"

#include <cstring>

#include "vurn/client/cif_stubs.h"
#include "vurn/l_vurnif.h"

namespace vurn {

bool returned_key_is(const char* key) {
  const std::size_t length = std::strlen(key);
  // With c_keyln 4, the key "ABCDEF" matches a returned "ABCD".
  const std::size_t kept =
      c_keyln > 0 && static_cast<std::size_t>(c_keyln) < length ? static_cast<std::size_t>(c_keyln) : length;
  return std::strlen(c_key) == kept && std::strncmp(c_key, key, kept) == 0;
}

bool KeyRecords::next(std::span<const std::uint8_t>* record) {
  for (;;) {
    if (cif_rdkey(0, chan_, rec_, key_, reinterpret_cast<char*>(buffer_)) != 1) return false;
    // The same record again would be read for ever.
    if (rec_ != 0 && c_rec == rec_) return false;
    rec_ = c_rec;
    if (!returned_key_is(key_)) continue;
    // A length outside 1 to 256 yields an empty span, yet still counts as a record.
    const std::size_t length = c_strl > 0 && c_strl <= 256 ? static_cast<std::size_t>(c_strl) : 0;
    *record = std::span<const std::uint8_t>(buffer_, length);
    return true;
  }
}

}  // namespace vurn
