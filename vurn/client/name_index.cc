/*
 * Walks the name index through the global c_rec, comparing whole keys until a match, the end or a
 * failure.
 */
#include "vurn/client/name_index.h"

#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace vurn {

IndexRead next_index_record(int chan, std::string* key, int* number) {
  char record[256];
  c_key[0] = 0;
  if (c_rdkey(record, chan, 0) == 0) return c_status == kNameIndexEnd ? IndexRead::kEnd : IndexRead::kFailed;
  *key = c_key;
  *number = static_cast<unsigned char>(record[0]);
  return IndexRead::kRecord;
}

IndexRead indexed_number(int chan, const std::string& name, int* number) {
  // Restarts the shared position, so a walk the caller has under way with next_index_record loses
  // its place.
  c_rec = 0;
  std::string key;
  int n = 0;
  for (;;) {
    const IndexRead r = next_index_record(chan, &key, &n);
    if (r != IndexRead::kRecord) return r;
    if (key == name) {
      *number = n;
      return IndexRead::kRecord;
    }
  }
}

}  // namespace vurn
