/*
 * Moves whole nodes between the key file and a small process-wide table of buffers, counting the
 * locks on each. Reading and locking both start in buffer_for, which settles the buffer; its count
 * then decides whether a transfer through g_io is needed. Releasing works from the slot alone, so
 * lock_node must have filled it first. A pointer to a buffer with count 0 is good only until the
 * next read or lock, which may tag that buffer for another node.
 */
#include "interp/saks/saks_buffers.h"

#include <cerrno>
#include <ctime>
#include <memory>
#include <new>

#include "vurn/client/cif_stubs.h"
#include "vurn/host/restart.h"
#include "vurn/l_vurnif.h"

namespace interp::saks {
namespace {

int library_read(int lock, int file, int node, char* into) { return cif_rdtrack(lock, file, node, into); }
int library_write_unlock(int file, int node, char* from) { return cif_wrtrack(1, file, node, from); }
constexpr TrackIo kLibraryIo{&library_read, &library_write_unlock};

constexpr int kReadNoLock = 0;
constexpr int kReadLock = 1;
constexpr int kTrackBusy = 2;  // c_status: another process holds the track
// Between two tries of a busy track: the other process holds it for the
// length of an IL update, so a short pause costs nothing and spares the
// processor.
constexpr timespec kBusyPause{0, 10'000'000};

// Only the pointer is kept, so a table given to set_track_io must live as long as it is in use.
const TrackIo* g_io = &kLibraryIo;

struct Buffers {
  std::unique_ptr<NodeBuffer> buffer[kNodeBuffers];
  NodeBuffer* slot[kSlots] = {};
};
Buffers g_buffers;

NodeBuffer*& slot_ref(Slot s) { return g_buffers.slot[static_cast<int>(s)]; }
char* bytes_of(NodeBuffer* b) { return reinterpret_cast<char*>(b->bytes); }

// The buffer for (file, node): one tagged with it, else one with count 0
// tagged anew, else a new one while fewer than three exist.
int buffer_for(int file, int node, NodeBuffer** out) {
  for (auto& b : g_buffers.buffer) {
    if (b && b->file == file && b->node == node) {
      *out = b.get();
      return kOk;
    }
  }
  NodeBuffer* free_buffer = nullptr;
  for (auto& b : g_buffers.buffer)
    if (b && b->lock_count == 0 && free_buffer == nullptr) free_buffer = b.get();
  if (free_buffer == nullptr) {
    for (auto& b : g_buffers.buffer) {
      if (b) continue;
      b.reset(new (std::nothrow) NodeBuffer);
      if (!b) return kNoBuffer;
      b->lock_count = 0;
      free_buffer = b.get();
      break;
    }
  }
  if (free_buffer == nullptr) return kNoBuffer;
  // The tag changes before the new bytes arrive; both callers read the node next and set the tag
  // to -1 if that fails.
  free_buffer->file = static_cast<std::int16_t>(file);
  free_buffer->node = node;
  *out = free_buffer;
  return kOk;
}

}  // namespace

void set_track_io(const TrackIo* io) { g_io = io != nullptr ? io : &kLibraryIo; }

NodeBuffer* held_buffer(int file, int node) {
  for (auto& b : g_buffers.buffer)
    if (b && b->lock_count > 0 && b->file == file && b->node == node) return b.get();
  return nullptr;
}

int read_node(int file, int node, NodeBuffer** out) {
  NodeBuffer* b = nullptr;
  if (const int r = buffer_for(file, node, &b); r != kOk) return r;
  // A held buffer is handed out without a read, so changes not yet written back are seen.
  if (b->lock_count == 0 && g_io->read(kReadNoLock, file, node, bytes_of(b)) == 0) {
    b->node = -1;
    return kTrackFailed;
  }
  *out = b;
  return kOk;
}

int lock_node(Slot slot, int file, int node, NodeBuffer** out, bool* was_held, void (*before_read)()) {
  NodeBuffer* b = nullptr;
  if (const int r = buffer_for(file, node, &b); r != kOk) return r;
  if (was_held != nullptr) *was_held = b->lock_count > 0;
  if (b->lock_count > 0) {
    // The same slot again adds nothing, another slot adds one: a node locked in A and then in C
    // has count 2, and only the second release writes it.
    if (slot_ref(slot) != b) {
      ++b->lock_count;
      slot_ref(slot) = b;
    }
    *out = b;
    return kOk;
  }
  if (before_read != nullptr) before_read();
  // The library refuses a track another process holds: try again until it
  // is released.
  while (g_io->read(kReadLock, file, node, bytes_of(b)) == 0) {
    if (c_status != kTrackBusy) {
      b->node = -1;
      return kTrackFailed;
    }
    // nanosleep puts the unslept time back in left, so a repeat after a signal sleeps only the
    // rest.
    timespec left = kBusyPause;
    (void)vurn::restart_on_eintr([&] { return ::nanosleep(&left, &left); });
  }
  b->lock_count = 1;
  slot_ref(slot) = b;
  *out = b;
  return kOk;
}

int release_slot(Slot slot) {
  NodeBuffer* b = slot_ref(slot);
  if (b == nullptr) return kNotHeld;
  // Cleared before the write: if that fails, the slot is empty but the count is still 1, so
  // release_all tries the node again.
  slot_ref(slot) = nullptr;
  if (b->lock_count > 1) {
    --b->lock_count;
    return kOk;
  }
  if (g_io->write_unlock(b->file, b->node, bytes_of(b)) == 0) return kTrackFailed;
  b->lock_count = 0;
  return kOk;
}

int release_all() {
  int status = kOk;
  for (auto& b : g_buffers.buffer) {
    if (b && b->lock_count > 0 && g_io->write_unlock(b->file, b->node, bytes_of(b.get())) == 0)
      status = kTrackFailed;
    b.reset();
  }
  // The slots pointed into the buffers just freed.
  for (NodeBuffer*& s : g_buffers.slot) s = nullptr;
  return status;
}

const NodeBuffer* buffer_at(int i) { return g_buffers.buffer[i].get(); }
const NodeBuffer* slot_buffer(Slot slot) { return slot_ref(slot); }

}  // namespace interp::saks
