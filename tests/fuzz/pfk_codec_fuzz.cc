// Random function-key records through the record walk, the frame writer
// and the adapter's key store: nothing is read past a record (each lies in
// a buffer of exactly its size), every frame has the size its length word
// says and only nibble characters behind ESC F K/L, and the key store keeps
// its invariants and its 1024 bytes whatever is defined, deleted or
// cleared.
//
// Input: a sequence of records, each a length byte and that many bytes;
// the first byte of a record is made 'x' or 'y' by its low bit. A length
// byte of 0 clears the store, 255 deletes the key the next byte names.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "interp/term/omt_key_store.h"
#include "vurn/format/pfk_codec.h"
#include "vurn/format/pfk_frame.h"

namespace {

void check_frame(std::uint8_t type, const vurn::PfkEntry& entry) {
  std::array<char, vurn::kPfkFrameMax> out;
  const std::size_t n = vurn::pfk_frame(type, entry, out);
  if (n != 3 + 4 + 2 * (entry.data.size() + 3) + 4) std::abort();
  if (out[0] != 27 || out[1] != 'F' || (out[2] != 'K' && out[2] != 'L')) std::abort();
  for (std::size_t i = 3; i < n; ++i)
    if (out[i] < '0' || out[i] > '?') std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  interp::term::OmtKeyStore store;
  std::size_t at = 0;
  while (at < size) {
    const std::size_t length = data[at++];
    if (length == 0) {
      store.clear();
      continue;
    }
    if (length == 255) {
      if (at < size) store.remove(data[at++] % 42);
      continue;
    }
    const std::size_t take = length < size - at ? length : size - at;
    std::vector<std::uint8_t> record(data + at, data + at + take);
    at += take;
    if (record.empty()) break;
    record[0] = (record[0] & 1) != 0 ? vurn::kPfkLabels : vurn::kPfkDefinitions;
    vurn::PfkEntries entries(record);
    vurn::PfkEntry entry;
    while (entries.next(&entry)) {
      if (entry.data.data() < record.data() || entry.data.data() + entry.data.size() > record.data() + record.size())
        std::abort();
      if (entries.type() == vurn::kPfkLabels && entry.data.size() != vurn::kPfkLabelBytes) std::abort();
      check_frame(entries.type(), entry);
      const int code = store.define(entry.key, entry.data);
      if (code != 0 && code != interp::term::OmtKeyStore::kKeyTooHigh && code != interp::term::OmtKeyStore::kFull)
        std::abort();
      if (store.used() > interp::term::OmtKeyStore::kBytes || !store.consistent()) std::abort();
    }
  }
  return 0;
}
