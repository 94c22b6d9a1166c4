/*
 * Turns a library's directory into an ordered list of moves that closes the holes between
 * programs. Collecting checks the extents and sorts them by start; planning then repeatedly asks
 * the chooser for an extent, assigns it the write position and erases it from the list. The
 * chooser carries its limit from one call to the next, so a plan needs a fresh one.
 */
#include "vurn/lib/lib_compact_plan.h"

#include <algorithm>

namespace vurn {

void ExtentList::erase(std::size_t k) {
  // Shifting the tail down keeps the order by start, so the front stays the lowest extent.
  std::copy(items.begin() + static_cast<std::ptrdiff_t>(k) + 1,
            items.begin() + static_cast<std::ptrdiff_t>(count), items.begin() + static_cast<std::ptrdiff_t>(k));
  --count;
}

ExtentFault collect_extents(const LibraryHeader& header, int set_aside, std::uint32_t capacity,
                            ExtentList& list, LibExtent& aside, bool& has_aside) {
  // All extents, the set-aside one included, for the checks.
  ExtentList all;
  list.count = 0;
  has_aside = false;
  for (int prog = 0; prog < kProgramsPerLibrary; ++prog) {
    const std::uint16_t entry = header.entry(prog);
    if (entry == 0) continue;
    const LibExtent e{prog, lib_entry_first_sector(entry), header.size(prog), lib_entry_state(entry)};
    all.items[all.count++] = e;
    if (prog == set_aside) {
      aside = e;
      has_aside = true;
    } else {
      list.items[list.count++] = e;
    }
  }
  const auto by_start = [](const LibExtent& a, const LibExtent& b) {
    return a.first != b.first ? a.first < b.first : a.prog < b.prog;
  };
  // With starts in order and every earlier pair already passed, comparing direct neighbours below
  // finds any overlap.
  std::sort(all.items.begin(), all.items.begin() + static_cast<std::ptrdiff_t>(all.count), by_start);
  std::sort(list.items.begin(), list.items.begin() + static_cast<std::ptrdiff_t>(list.count), by_start);

  const std::uint32_t limit = std::min(capacity, kLibAddressableSectors);
  for (std::size_t k = 0; k < all.count; ++k) {
    const LibExtent& e = all.items[k];
    if (e.first < header.first_program_sector()) return ExtentFault::kBeforePrograms;
    if (e.end() > limit) return ExtentFault::kPastEnd;
    if (k > 0 && all.items[k - 1].end() > e.first) return ExtentFault::kOverlap;
  }
  return ExtentFault::kOk;
}

std::size_t ExtentChooser::choose(std::span<const LibExtent> list, std::uint32_t write_pos) {
  // Cannot wrap: an extent taken from further back fits in the gap, and taking the first ends the
  // write position at or below its old end.
  const std::uint32_t gap = list.front().first - write_pos;
  std::size_t pick = 0;
  if (gap == 0 || (limited_ && gap < limit_)) {
    pick = 0;
  } else if (limited_ && gap == limit_) {
    pick = static_cast<std::size_t>(
        std::find_if(list.begin(), list.end(), [&](const LibExtent& e) { return e.prog == smallest_; }) -
        list.begin());
  } else {
    bool exact = false;
    std::size_t largest = list.size();
    // With write position 4 and sizes 8, 3, 5 at sectors 10, 18, 21, the gap is 6: size 5 is taken
    // and limit 3 stays. The next gap, 10 - 9 = 1, is below 3, so the first extent moves down.
    for (std::size_t k = list.size(); k-- > 0;) {
      const LibExtent& e = list[k];
      if (e.size == gap) {
        pick = k;
        exact = true;
        break;
      }
      if (!limited_ || e.size < limit_) {
        limited_ = true;
        limit_ = e.size;
        smallest_ = e.prog;
      }
      if (e.size < gap && (largest == list.size() || e.size > list[largest].size)) largest = k;
    }
    if (!exact && largest != list.size()) {
      pick = largest;
      if (list[pick].size == limit_) limited_ = false;
    }
  }
  // Keeps the lookup of the remembered program above from searching for an erased extent.
  if (limited_ && list[pick].prog == smallest_) limited_ = false;
  return pick;
}

CompactionPlan plan_compaction(ExtentList list, std::uint32_t start, const LibExtent* aside) {
  CompactionPlan plan;
  ExtentChooser chooser;
  std::uint32_t write_pos = start;
  while (list.count > 0) {
    const std::size_t k = chooser.choose(list.view(), write_pos);
    plan.moves[plan.count++] = CompactionMove{list.items[k], write_pos};
    write_pos += list.items[k].size;
    list.erase(k);
  }
  plan.next_free = write_pos;
  // The choices above ignore this extent, so earlier moves may target sectors it still occupies.
  if (aside != nullptr) {
    plan.has_aside = true;
    plan.aside = CompactionMove{*aside, write_pos};
    plan.next_free += aside->size;
  }
  return plan;
}

}  // namespace vurn
