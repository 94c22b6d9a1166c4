// Random access records loaded, and random records unpacked into the
// values of what loaded and packed again: nothing is read outside the
// records handed in (each in a buffer of exactly its size) or written
// outside the descriptor's buffers, and a record packed, unpacked and
// packed again comes back the same.
//
// Input: byte 0 the number k of access-record records (at most 15); then k
// records, each a length byte and that many bytes; then the data record to
// unpack (at most 256 bytes, all of it the read length).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "interp/dbs/dbs_descriptor.h"
#include "interp/dbs/dbs_record.h"
#include "vurn/l_vurnif.h"

namespace dbs = interp::dbs;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::size_t at = 1;
  dbs::AcrAssembly assembly;
  for (int k = data[0] & 15; k > 0 && at < size; --k) {
    const std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
    std::vector<std::uint8_t> record(data + at + 1, data + at + 1 + length);
    at += 1 + length;
    if (assembly.add(record) != 0) return 0;
  }
  std::unique_ptr<dbs::Descriptor> d;
  if (assembly.build("FUZZ", &d) != 0) return 0;

  // The record, in a buffer of exactly its read length.
  const std::size_t length = std::min<std::size_t>(size - at, dbs::kRecordBytes);
  std::vector<std::uint8_t> record(data + at, data + at + length);
  c_rec = 12345;
  std::strcpy(c_key, "KEY");
  d->read_length = static_cast<std::uint32_t>(length);
  (void)dbs::unpack_record(*d, record.data(), true);

  // Packed into exactly 256 bytes; when it fits, the packed record read
  // back and packed again is the same.
  std::vector<std::uint8_t> packed(dbs::kRecordBytes);
  std::int64_t packed_length = -1;
  if (dbs::pack_record(*d, packed.data(), true, &packed_length) != 0) return 0;
  if (packed_length < 0 || packed_length > dbs::kRecordBytes) std::abort();
  std::vector<std::uint8_t> again_in(packed.begin(), packed.begin() + packed_length);
  d->read_length = static_cast<std::uint32_t>(packed_length);
  (void)dbs::unpack_record(*d, again_in.data(), true);
  if (d->record_length != static_cast<std::uint32_t>(packed_length)) std::abort();
  std::vector<std::uint8_t> again(dbs::kRecordBytes);
  std::int64_t again_length = -1;
  if (dbs::pack_record(*d, again.data(), true, &again_length) != 0) std::abort();
  if (again_length != packed_length || again != packed) std::abort();
  return 0;
}
