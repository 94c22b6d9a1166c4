// Random bytes as a text file area's index ".tfa.dir": the reader, the
// look-up, the chain walk and an insert and release on top must refuse or
// accept without reading or writing outside the file's blocks and without
// looping, whatever the links say (a broken promise traps).
//
// Input: byte 0 the operations, bytes 1-20 a name, then the index file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "vurn/text/tfa_index.h"

namespace {

using namespace vurn;

void require(bool promise) {
  if (!promise) __builtin_trap();
}

constexpr std::size_t kPrefix = 21;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kPrefix || size > kPrefix + 64 * kTfadirBlockSize) return 0;
  const std::uint8_t ops = data[0];
  std::string name;
  for (std::size_t i = 1; i < kPrefix && data[i] >= 32 && data[i] < 127; ++i) name.push_back(static_cast<char>(data[i]));
  if (name.empty()) name = "X";

  const int fd = ::memfd_create("tfadir", 0);
  require(fd >= 0);
  const std::size_t image = size - kPrefix;
  require(::write(fd, data + kPrefix, image) == static_cast<ssize_t>(image));

  tfadir_header h;
  if (tfadir_read_header(fd, h) == IndexResult::kOk) {
    const tfadir_header before = h;
    // Every chain walks to its end or is found corrupt.
    for (int chain = 0; chain < kTfadirChains; ++chain) {
      std::uint32_t visited = 0;
      const IndexResult r = tfadir_walk_chain(fd, h, chain, [&](EntryPlace at, const tfadir_entry& e) {
        require(at.block >= 1 && at.block < h.block_count);
        require(at.index >= 0 && at.index < kTfadirEntriesPerBlock);
        require(e.live());
        char plain[kTfadirNameSize + 1];
        e.name_cstr(plain);
        ++visited;
        return true;
      });
      require(r != IndexResult::kHostError);
      require(visited <= static_cast<std::uint32_t>(h.block_count) * kTfadirEntriesPerBlock);
    }
    EntryPlace at;
    tfadir_entry found;
    const IndexResult r = tfadir_lookup(fd, h, name, at, found);
    require(r != IndexResult::kHostError);
    if (r == IndexResult::kOk) {
      require(tfadir_name_matches(found, name));
      if ((ops & 1) != 0) require(tfadir_release(fd, h, at) != IndexResult::kHostError);
    } else if (r == IndexResult::kNotFound && (ops & 2) != 0) {
      const IndexResult ins = tfadir_insert(fd, h, tfadir_make_entry(name, ops & 0x7F), at);
      if (ins == IndexResult::kOk) {
        require(at.block >= 1 && at.block < h.block_count);
        require(h.block_count <= before.block_count + 1);
      }
    }
    // What was written stays inside the blocks the header counts.
    const off_t end = ::lseek(fd, 0, SEEK_END);
    require(end <= static_cast<off_t>(std::max<std::size_t>(image, std::size_t{h.block_count} * kTfadirBlockSize)));
  }
  ::close(fd);
  return 0;
}
