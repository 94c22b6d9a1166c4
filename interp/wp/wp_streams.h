// The stream primitives of the word-processing machine: every editing
// function moves text with these four over the pointers of the control
// block, and a pointer reaching the end (or start) of its 1024-byte block is
// what moves a block to or from a text channel in block mode.
//
// Pointer conventions (what the IL program sets up and the machine keeps):
//   - a reading pointer stands on the byte last taken: the next read first
//     advances it, so a pointer on its block's last byte means "block used
//     up" and the next read refills the block;
//   - the output pointer stands on the next free byte: a byte is stored,
//     then it advances, and the block is written when it fills;
//   - the push-back block fills downwards from its last byte (its home, the
//     value of the push-back pointer); while pushed bytes are read (input
//     channel 3) the input pointer lives in that block.
// Pointers never leave their block: each wraps to its block's start or end.
// A block may overlap the control block, though, so a byte stored or a block
// read can change any pointer: each is checked again where it is used.
//
// Channel results go to STATUS as the low byte of c_status. Every read of a
// block starts from a block of end codes, so a short last block of a
// document ends in 131 rather than in stale bytes.
#pragma once

#include <cstdint>

#include "interp/wp/wp_block.h"
#include "interp/wp/wp_control.h"

namespace interp::wp {

inline constexpr int kChanDocument = 1;
inline constexpr int kChanNewDocument = 2;
inline constexpr int kChanSpill = 3;
inline constexpr int kChanClipboard = 4;

class Streams {
 public:
  explicit Streams(Block& block) : b_(block) {}

  // wp_next_char: the next byte through the reading pointer `ptr` (the input
  // pointer, or the clipboard pointer with the input channel switched to
  // the channel it reads), refilling its block from the input channel.
  // Soft line ends and fillers are skipped unless the single-step flag is
  // set; reading 131 sets the input channel to 0 and records the position.
  // At the end of the document it returns 131 again and again.
  int next(Field ptr) { return next(ptr, false); }
  // The next pushed-back byte while the input reads the push-back (channel
  // 3), the spilled blocks included; kPushBackEmpty once every pushed byte
  // is read: the input is then back on the document at its saved position,
  // and nothing of the document has been read.
  int next_pushed() { return next(wpc::kInputPtr, true); }
  static constexpr int kPushBackEmpty = -1;
  // wp_prev_char: the byte before the output pointer, reading back the
  // previous block of channel 2 at its block start; false (STATUS set) when
  // there is none, at the start of the document.
  bool prev(int* c);
  // wp_put_char_at: c appended at pointer ptr; a full block goes to
  // channel. False when that write failed (STATUS := c_status; else 0).
  bool put(Field ptr, int channel, int c);
  // wp_push_back: c in front of the input; a full push-back block spills
  // to channel 3. False when the spill failed (STATUS set).
  bool push(int c);
  // wp_push_twice: a ruler-select code twice, any other byte once.
  bool push_twice(int c);
  // Moves input bytes to the output for as long as next and put would move
  // them without a block change, a single step or the end code, exactly as
  // they would (pointers, sector counter, STATUS); the caller goes on byte
  // by byte at whatever stopped it.
  void copy_within_blocks();
  // While the input block is used up and the document's blocks ahead hold
  // no end code: moves those blocks to the output channel many at a time,
  // leaving what next and put would leave taking their bytes one by one
  // (both blocks, the pointers, the sector and block counters, STATUS, the
  // bytes and block layout written). False when it moved nothing (a pipe,
  // blocks that overlap, the end ahead, a failed write): the caller goes
  // on byte by byte, which meets any failure where it would have anyway.
  bool move_whole_blocks(int output_channel);

  // The next block of chan into block (1024 bytes); false and the block
  // unchanged when it could not be read. STATUS := the low byte of c_status.
  static bool read_block(int chan, std::uint8_t* block);

 private:
  int next(Field ptr, bool stop_after_push_back);
  // The value of pointer field f; error 6 unless its block lies inside the
  // partition.
  std::uint16_t pointer(Field f) const;

  Block& b_;
  bool whole_blocks_refused_ = false;  // the channels cannot move runs of blocks
};

// STATUS := the low byte of c_status.
void status_from_library();

// The streams a function uses; each is checked before anything changes.
enum Uses : unsigned {
  kIn = 1,    // reads the input (and the spill, and the saved position after it)
  kPush = 2,  // pushes in front of the input
  kOut = 4,   // writes or reads back the output
  kClip = 8,  // the clipboard pointer (also the merge data)
};
// Error 6 unless every pointer of the streams in uses names a byte of a
// 1024-byte block inside the partition.
void check_streams(const Block& b, unsigned uses);

}  // namespace interp::wp
