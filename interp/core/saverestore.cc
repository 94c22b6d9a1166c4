/*
 * Copies chosen byte ranges of the user page, and the WHEN vectors, into heap blocks and writes
 * them back on request. sys_saverestore reads a request from the Z buffer, passes it to
 * save_create or restore_areas, and puts the status, and for a save the id, back into the same
 * block. Both walk the area list in the same way and find each area's shape in kLayouts, so
 * capture and restore_copy must agree on the byte order within a copy. A snapshot joins the list
 * in g_saves only when all its areas were captured; save_link and save_unlink keep list, id bitset
 * and count in step.
 */
#include "interp/core/saverestore.h"

#include <bitset>
#include <cstring>
#include <memory>
#include <new>

#include "interp/core/machine.h"
#include "interp/core/operand.h"
#include "interp/core/partition.h"

namespace interp::core {

namespace {

constexpr int kParamBytes = 13;
constexpr int kListBytes = 10;
constexpr int kListOffset = 3;
constexpr int kEndOfList = 255;
// Ids run from 1 to 65534, so they fit the two id bytes; 0 is kept for "newest" on input and
// "failed" on output.
constexpr int kLastId = 65534;
constexpr int kCopies = 10;

enum Result : std::uint8_t { kDone = 0, kRefused = 1, kNoMemory = 3 };

constexpr std::uint8_t kDefaultList[] = {1, 2, 3, 4, 5, 6, 7, 8, kEndOfList};

// One area of the user page that a copy holds.
struct Span {
  std::uint16_t from;
  std::uint16_t bytes;
};

constexpr int kWhenWords = 6;
// Three vectors of six 4-byte words, 72 bytes. capture loops over g_machine.when itself, so the 3
// must match its size or the copy overruns its allocation.
constexpr int kWhenBytes = 3 * kWhenWords * 4;
constexpr int kBufferCopyPointers = 8;  // initial and current pointer as offsets
constexpr int kZSkipped = 16;           // the parameter block's part of Z

// What each copy holds (the buffers' pointers and the WHEN vectors follow
// the spans; see capture and restore).
struct CopyLayout {
  Span spans[3];
  int span_count;
  int buffer;  // -1, or the buffer whose slots and pointers follow
  bool when_vectors;
};

constexpr int page_start_of(Buffer b) { return kBufferInfo[static_cast<int>(b)].page * kPageBytes; }

// Indexed by copy_of's result, not by area code. Entry 0 must stay one span from page offset 0,
// because restore_copy uses page offsets directly as offsets into that copy.
constexpr CopyLayout kLayouts[kCopies] = {
    {{{0, 256}}, 1, -1, true},                                      // 1
    {{{256, 248}}, 1, -1, false},                                   // 2
    {{{784, 240}, {746, 18}, {764, 20}}, 3, -1, false},             // 3
    {{{page_start_of(Buffer::kR), 256}}, 1, 0, false},                    // 4
    {{{page_start_of(Buffer::kZ) + kZSkipped, 256 - kZSkipped}}, 1, 1, false},  // 5
    {{{page_start_of(Buffer::kX), 256}}, 1, 2, false},                    // 6
    {{{page_start_of(Buffer::kY), 256}}, 1, 3, false},                    // 7
    {{{page_start_of(Buffer::kW), 256}}, 1, 4, false},                    // 8
    {{{92, 10}}, 1, -1, false},                                     // 36
    {{{784, 240}, {746, 18}}, 2, -1, false},                        // 37
};

constexpr int copy_bytes(const CopyLayout& l) {
  int n = 0;
  for (int i = 0; i < l.span_count; ++i) n += l.spans[i].bytes;
  if (l.buffer >= 0) n += 4 + kBufferCopyPointers;
  if (l.when_vectors) n += kWhenBytes;
  return n;
}
static_assert(copy_bytes(kLayouts[0]) == 328 && copy_bytes(kLayouts[1]) == 248);
static_assert(copy_bytes(kLayouts[2]) == 278 && copy_bytes(kLayouts[3]) == 268);
static_assert(copy_bytes(kLayouts[4]) == 252 && copy_bytes(kLayouts[8]) == 10);
static_assert(copy_bytes(kLayouts[9]) == 258);

// The copy an area code uses; -1 for codes without one.
int copy_of(int code) {
  if (code >= 1 && code <= 8) return code - 1;
  if (code == 36) return 8;
  if (code == 37) return 9;
  return -1;
}

// System variables that a restore of area 1 puts back.
constexpr Span kSysvarsRestored[] = {{0, 20}, {24, 23}, {48, 7}, {73, 1}, {77, 3}, {83, 19}};

// Owned by the list once linked. A null entry in copies means the area was not saved, and a
// restore that names it is refused.
struct SaveBlock {
  SaveBlock* next = nullptr;  // older
  SaveBlock* prev = nullptr;  // newer
  int id = 0;
  std::unique_ptr<std::uint8_t[]> copies[kCopies];
};

struct Snapshots {
  SaveBlock* head = nullptr;  // newest
  int counter = 0;
  int count = 0;
  std::bitset<kLastId + 1> in_use;
};
Snapshots g_saves;

void save_link(SaveBlock* b) {
  b->next = g_saves.head;
  b->prev = nullptr;
  if (g_saves.head != nullptr) g_saves.head->prev = b;
  g_saves.head = b;
  g_saves.in_use.set(static_cast<std::size_t>(b->id));
  ++g_saves.count;
}

// Frees the block, so the caller's pointer is dead afterwards. Removing the last snapshot resets
// the counter, and the next save gets id 1 again.
void save_unlink(SaveBlock* b) {
  if (b->prev != nullptr) b->prev->next = b->next;
  if (b->next != nullptr) b->next->prev = b->prev;
  if (g_saves.head == b) g_saves.head = b->next;
  g_saves.in_use.reset(static_cast<std::size_t>(b->id));
  --g_saves.count;
  delete b;
  if (g_saves.head == nullptr) g_saves.counter = 0;
}

SaveBlock* save_find(int id) {
  // Null when nothing is saved, which restore_areas turns into a refusal.
  if (id == 0) return g_saves.head;
  for (SaveBlock* b = g_saves.head; b != nullptr; b = b->next)
    if (b->id == id) return b;
  return nullptr;
}

// A list is usable when it ends (255) or turns to the default list (0)
// within its 10 bytes.
bool list_ends(const std::uint8_t* list) {
  for (int i = 0; i < kListBytes; ++i)
    if (list[i] == kEndOfList || list[i] == 0) return true;
  return false;
}

void put_word(std::uint8_t*& to, std::int32_t v) {
  std::memcpy(to, &v, 4);
  to += 4;
}
std::int32_t take_word(const std::uint8_t*& from) {
  std::int32_t v;
  std::memcpy(&v, from, 4);
  from += 4;
  return v;
}

// Fills a fresh allocation and hands it to the block only when complete. An area listed twice is
// simply captured again, the later copy replacing the earlier.
int capture(int copy, SaveBlock* block) {
  const CopyLayout& l = kLayouts[copy];
  std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[copy_bytes(l)]);
  if (!bytes) return kNoMemory;
  std::uint8_t* to = bytes.get();
  for (int i = 0; i < l.span_count; ++i) {
    std::memcpy(to, part() + l.spans[i].from, l.spans[i].bytes);
    to += l.spans[i].bytes;
  }
  if (l.buffer >= 0) {
    const BufferInfo& b = kBufferInfo[l.buffer];
    // Four bytes take in both 2-byte slots, which relies on cur_slot directly following init_slot.
    std::memcpy(to, part() + b.init_slot, 4);
    to += 4;
    put_word(to, slot_get(b.init_slot));
    put_word(to, slot_get(b.cur_slot));
  }
  if (l.when_vectors) {
    for (const WhenVector& v : g_machine.when)
      for (int w : {v.volume, v.library, v.program, v.segment, v.offset, v.level}) put_word(to, w);
  }
  block->copies[copy] = std::move(bytes);
  return kDone;
}

int capture_areas(const std::uint8_t* list, SaveBlock* block) {
  if (!list_ends(list)) return kRefused;
  if (list[0] == kEndOfList) return kRefused;  // an empty list
  for (int i = 0;; ++i) {
    int code = list[i];
    // A 0 after other codes adds the default list to them: 36, 0 saves area 36 and then 1 to 8.
    // The index becomes -1 so that the loop's increment starts at entry 0.
    if (code == 0) {
      list = kDefaultList;
      i = -1;
      continue;
    }
    if (code == kEndOfList) return kDone;
    // The whole register area is saved whatever the code, so a snapshot made with 12 can be
    // restored with 2 or 20.
    if (code >= 10 && code <= 35) code = 2;
    const int copy = copy_of(code);
    if (copy < 0) return kRefused;
    if (const int r = capture(copy, block); r != kDone) return r;
  }
}

// The pointer slots of a buffer after they were put back: each must name a
// place the page rule accepts (error 22 otherwise).
void check_slots(const BufferInfo& b) {
  for (int slot : {b.init_slot, b.cur_slot}) page_address(part()[slot + 1], part()[slot]);
}

void restore_copy(int copy, const std::uint8_t* from) {
  const CopyLayout& l = kLayouts[copy];
  // Area 1 is saved whole but put back in pieces: bytes 20-23, 47, 55-72, 74-76, 80-82 and 102-255
  // keep their present values.
  if (copy == 0) {
    for (const Span& s : kSysvarsRestored) std::memcpy(part() + s.from, from + s.from, s.bytes);
    from += 256;
    for (WhenVector& v : g_machine.when) {
      v.volume = take_word(from);
      v.library = take_word(from);
      v.program = take_word(from);
      v.segment = take_word(from);
      v.offset = take_word(from);
      v.level = take_word(from);
    }
    // Area 1 holds every buffer's slots: check each buffer a copy carries.
    for (const CopyLayout& c : kLayouts)
      if (c.buffer >= 0) check_slots(kBufferInfo[c.buffer]);
    return;
  }
  for (int i = 0; i < l.span_count; ++i) {
    std::memcpy(part() + l.spans[i].from, from, l.spans[i].bytes);
    from += l.spans[i].bytes;
  }
  if (l.buffer >= 0) {
    // The slots only: the pointers follow from them wherever the block is.
    const BufferInfo& b = kBufferInfo[l.buffer];
    std::memcpy(part() + b.init_slot, from, 4);
    check_slots(b);
  }
}

// Areas are put back as the list is walked, so a refusal at a later code leaves the earlier ones
// restored. It also returns before the discard, and the snapshot stays.
int restore_areas(const std::uint8_t* list, int id, bool discard) {
  SaveBlock* block = save_find(id);
  if (block == nullptr || !list_ends(list)) return kRefused;
  for (int i = 0;; ++i) {
    const int code = list[i];
    if (code == 0) {
      list = kDefaultList;
      i = -1;
      continue;
    }
    // Unlike a save, a restore accepts a list that starts with 255: it changes no area, yet still
    // drops the snapshot when discard is set.
    if (code == kEndOfList) break;
    if (code >= 10 && code <= 35) {
      const std::uint8_t* regs = block->copies[1].get();
      if (regs == nullptr) return kRefused;
      // Code 12 gives first = 16 and copies 208 - 16 = 192 bytes, N2 to N25; code 35 copies the
      // last 8 bytes alone.
      const int first = 8 * (code - 10);
      std::memcpy(part() + sv::kN0 + first, regs + first, 8 * 26 - first);
      continue;
    }
    const int copy = copy_of(code);
    if (copy < 0 || !block->copies[copy]) return kRefused;
    restore_copy(copy, block->copies[copy].get());
  }
  if (discard) save_unlink(block);
  return kDone;
}

// A new snapshot: its id, or 0 with *result set.
int save_create(const std::uint8_t* list, int* result) {
  std::unique_ptr<SaveBlock> block(new (std::nothrow) SaveBlock);
  if (!block) {
    *result = kNoMemory;
    return 0;
  }
  // The search goes upward from the last id given and skips those in use. Past 65534 this save is
  // refused and the counter cleared, so the next one searches from 1 and can reuse freed ids.
  int id = g_saves.counter >= kLastId ? kLastId + 1 : g_saves.counter + 1;
  while (id <= kLastId && g_saves.in_use.test(static_cast<std::size_t>(id))) ++id;
  if (id > kLastId) {
    g_saves.counter = 0;
    *result = kRefused;
    return 0;
  }
  block->id = id;
  *result = capture_areas(list, block.get());
  // The unique_ptr frees a partly captured block here; it was never linked, so its id and the
  // counter are untouched.
  if (*result != kDone) return 0;
  g_saves.counter = id;
  save_link(block.release());
  return id;
}

}  // namespace

void sys_saverestore() {
  buf_rewind(Buffer::kZ);
  std::uint8_t* z = part() + page_start_of(Buffer::kZ);
  std::uint8_t params[kParamBytes];
  // Working from a copy keeps the area list fixed while a restore rewrites the page.
  std::memcpy(params, z, kParamBytes);
  const std::uint8_t* list = params + kListOffset;
  const int function = params[0];
  int result = kRefused;
  if (function == 1 || function == 4) {
    const int id = save_create(list, &result);
    // High byte first: id 300 is stored as 1, 44. A failed save stores 0, 0.
    z[1] = static_cast<std::uint8_t>(id >> 8);
    z[2] = static_cast<std::uint8_t>(id);
  } else if (function == 2 || function == 3) {
    result = restore_areas(list, (params[1] << 8) | params[2], function == 2);
  }
  part()[page_start_of(Buffer::kZ)] = static_cast<std::uint8_t>(result);
}

void save_free_all() {
  while (g_saves.head != nullptr) save_unlink(g_saves.head);
  g_saves.counter = 0;
}

int save_count() { return g_saves.count; }

}  // namespace interp::core
