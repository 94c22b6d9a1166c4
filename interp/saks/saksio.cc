#include "interp/saks/saksio.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "interp/core/file_table.h"
#include "interp/core/machine.h"
#include "interp/core/mem_segments.h"
#include "interp/core/partition.h"
#include "interp/core/runtime.h"
#include "interp/core/services.h"
#include "interp/core/syserr.h"
#include "interp/core/transfer.h"
#include "interp/saks/saks_buffers.h"
#include "interp/saks/saks_node.h"
#include "interp/statements/messages.h"

namespace interp::saks {
namespace {

using core::page;

// User page bytes 510-511 hold the work area's start while SAKS runs; the
// segment's pointer is four bytes, so it is made at 508 and 508-509 kept.
constexpr std::size_t kSegmentPointerArea = 508;
constexpr std::size_t kWorkAreaAt = 510;
constexpr int kTraceKeyChars = 64;

// Where the call's file and node come from and where results go.
constexpr int kFileN = 0, kNodeN = 1, kEntryN = 2, kRecordN = 3, kChildN = 4;
constexpr int kTargetNodeN = 5, kTargetEntryN = 6, kCountN = 7;
constexpr int kCompareKeyN = 18, kSearchN = 20;

struct SaksState {
  int segment = -1;  // the work area's memory segment; -1: not started
  bool hooked = false;
  // The last call, for run-time error 19.
  int status = 0;
  int function = 0;
  int file = 0;
  int node = 0;
};
SaksState g_saks;

// One call's file and node, checked.
struct Call {
  int file = 0;
  int node = 0;
  int nodes = 0;  // the file's node count
};

std::int64_t n(int k) { return page().n[k]; }
void set_n(int k, std::int64_t v) { page().n[k] = v; }
std::uint8_t* x_key() { return page().buf_x; }

bool tracing() { return (statements::g_trace_flags & statements::kTraceSaks) != 0; }

// A key as the trace shows it: its characters without bit 7, at most up
// to the key length or a 0 byte.
struct TraceKey {
  char text[kTraceKeyChars + 1] = {};
};
TraceKey trace_key(const std::uint8_t* key, std::int64_t length) {
  TraceKey t;
  for (std::int64_t i = 0; i < length && i < kTraceKeyChars && (key[i] & 0x7F) != 0; ++i)
    t.text[i] = static_cast<char>(key[i] & 0x7F);
  return t;
}

// The file's node count: the track count of its open-file entry.
int node_count(int file) {
  const core::OpenFileEntry entry = core::open_file_entry(file);
  return entry.is_free() ? 0 : entry.tracks();
}

// A node number from a register: within the file, else -1.
int node_in_file(const Call& c, std::int64_t node) { return node >= 0 && node < c.nodes ? static_cast<int>(node) : -1; }

// Write Entry is meant for a node the program locked first; one it has to
// read is shown, and where a user can answer, waited for.
void announce_entry_read() {
  std::fputs("SAKS: track read during WRITE_ENTRY\n", stderr);
  std::fflush(stderr);
  if (!core::g_settings.server_mode && !core::is_detached_child()) core::wait_return_key();
}

void rewind_r() { core::buf_rewind(core::Buffer::kR); }

void finish_at_reset() { (void)saks_finish(); }

// Program reset finishes SAKS before it gives the memory segments back,
// the work area's among them.
void hook_reset() {
  if (g_saks.hooked) return;
  const bool segments = core::program_reset_unhook(core::ResetStep::kAreas, &core::mem_segments_release);
  g_saks.hooked = core::program_reset_hook(core::ResetStep::kAreas, &finish_at_reset);
  if (segments) (void)core::program_reset_hook(core::ResetStep::kAreas, &core::mem_segments_release);
}

// ---- the functions ----

int start(Call&) {
  if (g_saks.segment >= 0) return kOk;
  std::uint8_t kept[4];
  std::memcpy(kept, core::part() + kSegmentPointerArea, sizeof kept);
  const int k = core::mem_segment_alloc(kSegmentPointerArea);
  // The partition may have moved: its bytes are taken afresh.
  std::uint8_t* area = core::part() + kSegmentPointerArea;
  if (k < 0) {
    std::memcpy(area, kept, sizeof kept);
    return kNoBuffer;
  }
  std::memcpy(area, kept, kWorkAreaAt - kSegmentPointerArea);
  g_saks.segment = k;
  hook_reset();
  return kOk;
}

int copy_entries_fn(Call& c) {
  const int target_node = node_in_file(c, n(kTargetNodeN));
  if (target_node < 0) return kOutOfRange;
  if (target_node == c.node) return kSameNode;
  NodeBuffer* target = held_buffer(c.file, target_node);
  if (target == nullptr) return kNotHeld;
  NodeBuffer* source = nullptr;
  if (const int r = read_node(c.file, c.node, &source); r != kOk) return r;
  return copy_entries(ConstNode(source->bytes), n(kEntryN), Node(target->bytes), n(kTargetEntryN), n(kCountN));
}

// New Node: the head of node 0's list comes off it. Node 0 is written back
// last, after the node taken, so a crash leaves the node either on the list
// or taken, never both.
int new_node(Call& c) {
  set_n(kNodeN, 0);
  NodeBuffer* zero = nullptr;
  if (const int r = lock_node(Slot::kA, c.file, 0, &zero); r != kOk) return r;
  if (free_link_empty(ConstNode(zero->bytes))) {
    page().status = 1;
    return release_slot(Slot::kA);
  }
  // A head that names node 0 or a node beyond the file is no free node.
  const int taken = node_in_file(c, free_link_node(ConstNode(zero->bytes)));
  if (taken <= 0) {
    (void)release_slot(Slot::kA);
    return kOutOfRange;
  }
  NodeBuffer* node = nullptr;
  if (const int r = lock_node(Slot::kB, c.file, taken, &node); r != kOk) return r;
  std::memcpy(zero->bytes + kFreeLinkAt, node->bytes + kFreeLinkAt, kFreeLinkBytes);
  if (const int r = release_slot(Slot::kB); r != kOk) return r;
  set_n(kNodeN, taken);
  return release_slot(Slot::kA);
}

// Free Node: the freed node's link is written before node 0's head, so a
// crash between leaves the node on no list, never a listed node in use.
int free_node(Call& c) {
  if (c.node == 0) return kOutOfRange;  // node 0 holds the list itself
  NodeBuffer* zero = nullptr;
  NodeBuffer* freed = nullptr;
  if (const int r = lock_node(Slot::kB, c.file, 0, &zero); r != kOk) return r;
  if (const int r = lock_node(Slot::kA, c.file, c.node, &freed); r != kOk) return r;
  std::memcpy(freed->bytes + kFreeLinkAt, zero->bytes + kFreeLinkAt, kFreeLinkBytes);
  if (const int r = release_slot(Slot::kA); r != kOk) return r;
  std::memset(zero->bytes + kFreeLinkAt, 0, kFreeNodeAt - kFreeLinkAt);
  put_be16(zero->bytes + kFreeNodeAt, static_cast<std::uint16_t>(c.node));
  return release_slot(Slot::kB);
}

void trace_found(const NodeBuffer* b, const Search& s, std::int64_t length) {
  if (!tracing() || !s.found) return;
  const NodeLayout l = layout_of(ConstNode(b->bytes));
  const std::int64_t at = entry_place(l, s.entry, 0, length);
  std::fprintf(stderr, "Read saks key = %s, entrynum = %lld\n", trace_key(b->bytes + at, length).text,
               static_cast<long long>(s.entry));
  std::fprintf(stderr, "Offset of key in node = %lld\n", static_cast<long long>(at));
}

int search_result(const Search& s) {
  if (s.status != kOk) return s.status;
  page().status = s.found ? 0 : 1;
  set_n(kEntryN, s.entry);
  return kOk;
}

int find_first_fn(Call& c) {
  NodeBuffer* b = nullptr;
  if (const int r = read_node(c.file, c.node, &b); r != kOk) return r;
  const Search s = find_first(ConstNode(b->bytes), x_key(), n(kSearchN));
  if (s.status == kOk) trace_found(b, s, n(kSearchN));
  return search_result(s);
}

int find_last_fn(Call& c) {
  NodeBuffer* b = nullptr;
  if (const int r = read_node(c.file, c.node, &b); r != kOk) return r;
  if (tracing()) {
    const NodeLayout l = layout_of(ConstNode(b->bytes));
    const std::int64_t at = l.count > 0 ? entry_place(l, l.count, 0, l.key_length) : -1;
    std::fprintf(stderr, "Last key in node = %s, count = %lld\n",
                 at >= 0 ? trace_key(b->bytes + at, l.key_length).text : "", static_cast<long long>(l.count));
  }
  return search_result(find_last(ConstNode(b->bytes), x_key(), n(kSearchN)));
}

int get_child_fn(Call& c) {
  NodeBuffer* b = nullptr;
  if (const int r = read_node(c.file, c.node, &b); r != kOk) return r;
  std::uint16_t child = 0;
  if (const int r = get_child(ConstNode(b->bytes), n(kEntryN), &child); r != kOk) return r;
  set_n(kChildN, child);
  return kOk;
}

int read_config(Call& c) {
  NodeBuffer* b = nullptr;
  if (const int r = read_node(c.file, c.node, &b); r != kOk) return r;
  std::memcpy(page().buf_r, b->bytes + kConfigStart, kConfigBytes);
  rewind_r();
  return kOk;
}

int write_config(Call& c) {
  NodeBuffer* b = held_buffer(c.file, c.node);
  if (b == nullptr) return kNotHeld;
  std::memcpy(b->bytes + kConfigStart, page().buf_w, kConfigBytes);
  return kOk;
}

int read_entry_fn(Call& c) {
  set_n(kRecordN, n(kRecordN) & 0xFFFFFFFF);
  set_n(kChildN, n(kChildN) & 0xFFFFFFFF);
  NodeBuffer* b = nullptr;
  if (const int r = read_node(c.file, c.node, &b); r != kOk) return r;
  const EntryFields f = read_entry(ConstNode(b->bytes), n(kEntryN));
  if (f.status != kOk) return f.status;
  if (f.key_length > 0) std::memcpy(x_key(), b->bytes + f.key_at, static_cast<std::size_t>(f.key_length));
  if (f.has_record) set_n(kRecordN, f.record);
  if (f.has_child) set_n(kChildN, f.child);
  if (tracing() && n(kEntryN) != 0) {
    std::fprintf(stderr, "Read saks key = %s, rec = %lld\n", trace_key(b->bytes + f.key_at, f.key_length).text,
                 static_cast<long long>(f.record));
    if (f.has_record) std::fprintf(stderr, "Offset of key in node = %zu\n", f.key_at);
  }
  return kOk;
}

int write_entry_fn(Call& c) {
  NodeBuffer* b = nullptr;
  if (const int r = lock_node(Slot::kA, c.file, c.node, &b, nullptr, &announce_entry_read); r != kOk) return r;
  return write_entry(Node(b->bytes), n(kEntryN), x_key(), static_cast<std::uint32_t>(n(kRecordN) & 0xFFFFFF),
                     static_cast<std::uint16_t>(n(kChildN)));
}

int read_header(Call& c) {
  NodeBuffer* b = nullptr;
  if (const int r = read_node(c.file, c.node, &b); r != kOk) return r;
  std::memcpy(page().buf_r, b->bytes, kHeaderBytes);
  rewind_r();
  return kOk;
}

int lock_node_fn(Call& c) {
  NodeBuffer* b = nullptr;
  return lock_node(Slot::kA, c.file, c.node, &b);
}

int write_node(Call& c) {
  NodeBuffer* b = held_buffer(c.file, c.node);
  if (b == nullptr) return kNotHeld;
  std::memcpy(b->bytes, page().buf_w, kHeaderBytes);
  return release_slot(Slot::kA);
}

int ripple_left_fn(Call& c) {
  NodeBuffer* b = held_buffer(c.file, c.node);
  if (b == nullptr) return kNotHeld;
  return ripple_left(Node(b->bytes), n(kEntryN), n(kCountN));
}

int ripple_right_fn(Call& c) {
  NodeBuffer* b = held_buffer(c.file, c.node);
  if (b == nullptr) return kNotHeld;
  return ripple_right(Node(b->bytes), n(kEntryN), n(kCountN));
}

int read_lock(Call& c) {
  NodeBuffer* b = nullptr;
  return lock_node(Slot::kC, c.file, c.node, &b);
}

int unlock_node(Call&) { return release_slot(Slot::kC); }

int finish(Call&) { return saks_finish(); }

int check_node_fn(Call& c) {
  NodeBuffer* b = nullptr;
  if (const int r = read_node(c.file, c.node, &b); r != kOk) return r;
  const Search s = check_node(ConstNode(b->bytes), x_key());
  if (s.status != kOk) return s.status;
  page().status = s.found ? 0 : 1;
  return kOk;
}

// Compare Key: X against the key at Z's current pointer over N18 bytes.
int compare_key(Call&) {
  const std::int64_t length = n(kCompareKeyN);
  const std::size_t at = core::slot_get(core::kBufferInfo[static_cast<int>(core::Buffer::kZ)].cur_slot);
  if (length < 0 || length > static_cast<std::int64_t>(kKeyMax) ||
      at + static_cast<std::size_t>(length) > core::g_machine.part_size)
    return kOutOfRange;
  const int c = compare_keys(x_key(), core::part() + at, static_cast<std::size_t>(length));
  page().flag[2] = c < 0 ? 1 : c == 0 ? 2 : 3;
  return kOk;
}

struct SaksFunction {
  const char* name;  // as the trace shows it
  int (*run)(Call&);
};

constexpr SaksFunction kSaksFunctions[] = {
    {"Start", &start},
    {"Copy Entries", &copy_entries_fn},
    {"New Node", &new_node},
    {"Free Node", &free_node},
    {"Find First", &find_first_fn},
    {"Find Last", &find_last_fn},
    {"Get Child", &get_child_fn},
    {"Read Config", &read_config},
    {"Write Config", &write_config},
    {"Read Entry", &read_entry_fn},
    {"Write Entry", &write_entry_fn},
    {"Read Header", &read_header},
    {"Lock Node", &lock_node_fn},
    {"Write Node", &write_node},
    {"Ripple Left", &ripple_left_fn},
    {"Ripple Right", &ripple_right_fn},
    {"Read Lock", &read_lock},
    {"Unlock Node", &unlock_node},
    {"Finish", &finish},
    {"Check Node", &check_node_fn},
    {"Compare Key", &compare_key},
};
constexpr int kStart = 0;
constexpr int kFinish = 18;
static_assert(std::size(kSaksFunctions) == 21);

void trace_call(int function, const Call& c) {
  std::fprintf(stderr, "Saks Function %2d: %20s file %2d, node %5d\n", function, kSaksFunctions[function].name, c.file,
               c.node);
  for (int i = 0; i < kNodeBuffers; ++i)
    if (const NodeBuffer* b = buffer_at(i))
      std::fprintf(stderr, "Buffer %d: lock count %2d, file %2d, node %5d\n", i, b->lock_count, b->file,
                   static_cast<int>(b->node));
}

int run_call(int function) {
  if (function >= static_cast<int>(std::size(kSaksFunctions))) return kOutOfRange;
  Call c;
  if (function != kStart && function != kFinish) {
    if (g_saks.segment < 0) return kNotStarted;
    const std::int64_t file = n(kFileN) + page().flag[0];
    if (file < 0 || file >= core::kOpenFiles) return kOutOfRange;
    c.file = static_cast<int>(file);
    c.nodes = node_count(c.file);
    c.node = node_in_file(c, n(kNodeN));
    if (c.node < 0) return kOutOfRange;
  }
  if (tracing()) trace_call(function, c);
  return kSaksFunctions[function].run(c);
}

}  // namespace

int saks_finish() {
  if (g_saks.segment >= 0) {
    (void)core::mem_segment_free(g_saks.segment);
    g_saks.segment = -1;
    if (core::g_machine.part != nullptr) std::memset(core::part() + kWorkAreaAt, 0, 2);
  }
  return release_all();
}

using namespace core;

int saks_call() {
  page().status = 0;
  saks::g_saks.function = page().flag[1];
  saks::g_saks.file = static_cast<int>(page().n[0] + page().flag[0]);
  saks::g_saks.node = static_cast<int>(page().n[1]);
  saks::g_saks.status = saks::run_call(saks::g_saks.function);
  return saks::g_saks.status;
}

void saks_error() {
  il_error(err::kSaksioError, saks::g_saks.status, saks::g_saks.function, saks::g_saks.file, saks::g_saks.node);
}

void sys_saks_status(int r) {
  if (r == 0) return;
  if (r < 128)
    page().status = static_cast<std::uint8_t>(r);
  else
    saks_error();
  // Not an armed ESCAPE vector: the program starts over.
  page().esc = 0;
  trof_escape();
}

void sys_saks() { sys_saks_status(saks_call()); }

}  // namespace interp::saks
