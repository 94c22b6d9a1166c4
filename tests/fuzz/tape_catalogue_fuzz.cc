// Random blocks as an archive tape: the header, its catalogue, and the
// expansion by device and volume tracks must read nothing outside a block
// (every block lies in a heap allocation of exactly its size) and every
// walk must end, whatever the tables say; the list stays ordered by start
// track, and a selection spreads without leaving the list.
//
// Input: the blocks of the tape, track 0 first; track t of the expansion is
// block t modulo the blocks given (a tape that never ends), until the list
// holds kEntriesMax entries.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "tapeload/tape/catalogue.h"
#include "tapeload/tape/tape_codec.h"

namespace {

using namespace tapeload;

constexpr std::size_t kEntriesMax = 20000;

void require(bool promise) {
  if (!promise) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::unique_ptr<Block>> blocks;
  for (std::size_t at = 0; at < size || blocks.empty(); at += kBlockSize) {
    auto block = std::make_unique<Block>();
    block->fill(0);
    if (at < size) std::memcpy(block->data(), data + at, std::min(kBlockSize, size - at));
    blocks.push_back(std::move(block));
  }
  const ArchiveHeader header = decode_header(BlockView(*blocks[0]));
  require(std::strlen(header.name.data()) <= kNameMax);
  CatList list;
  const CatalogueFault fault = cat_build(BlockView(*blocks[0]), list);
  require(fault == CatalogueFault::kNone || list.empty());
  (void)cat_expand(list, [&](int track) -> const std::uint8_t* {
    if (track < 0 || list.size() > kEntriesMax) return nullptr;
    return blocks[static_cast<std::size_t>(track) % blocks.size()]->data();
  });
  require(std::is_sorted(list.begin(), list.end(),
                         [](const cat_entry& a, const cat_entry& b) { return a.start < b.start; }));
  // Toggle entries chosen by the input's first bytes.
  for (std::size_t i = 0; i < 4 && i < size && !list.empty(); ++i) {
    auto entry = std::next(list.begin(), static_cast<long>(data[i] % list.size()));
    cat_set_selected(list, entry, (data[i] & 0x80) == 0);
  }
  return 0;
}
