#include "interp/wp/wp_edit.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "interp/core/file_statements.h"
#include "interp/core/machine.h"
#include "interp/wp/wp_control.h"
#include "interp/wp/wp_streams.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace interp::wp {
namespace {

using core::page;

constexpr int kBlockMode = 1;
constexpr int kPlain = 0;  // no 7-bit conversion
// Function 0 keeps a ruler change and its tail in one read: a first ruler
// code found after this many characters waits for the next read.
constexpr int kRulerSplitLimit = 246;
constexpr std::uint16_t kInBlock = kBlockBytes - 1;

std::uint8_t n_low(int k) { return static_cast<std::uint8_t>(core::nreg_get(k) & 0xFF); }

// A channel number from N0; anything outside 0..255 reaches the library as
// -1, which it refuses (status 13) rather than as a wrapped number.
int channel_of_n0() {
  const std::int64_t n = core::nreg_get(0);
  return n >= 0 && n <= 255 ? static_cast<int>(n) : -1;
}

// The byte at the Z current pointer, or error 6.
std::uint8_t z_byte(const Block& b) {
  const int z = core::slot_get(core::kBufferInfo[static_cast<int>(core::Buffer::kZ)].cur_slot);
  require(b.fits(z, 1));
  return *b.at(static_cast<std::uint32_t>(z));
}

void set_marker(Block& b, char first, char second, int count) {
  std::uint8_t* marker = b.field(wpc::kWorkMarker);
  marker[0] = static_cast<std::uint8_t>(first);
  marker[1] = static_cast<std::uint8_t>(second);
  b.set_u8(wpc::kWorkCount, count);
}

int work_count(const Block& b) { return std::min<int>(b.u8(wpc::kWorkCount), kWorkChars); }

int output_channel(const Block& b) { return b.u8(wpc::kOutputChannel); }

}  // namespace

void wp_read_ahead(Block& b) {
  // A ruler code near the end may be put back in front of the input.
  check_streams(b, kIn | kPush);
  Streams s(b);
  std::uint8_t* work = b.field(wpc::kWorkArea);
  int count = 0;
  while (count < kWorkChars && b.u8(wpc::kInputChannel) != 0) {
    const int c = s.next(wpc::kInputPtr);
    if (is_ruler_select(c)) {
      const int toggle = b.u8(wpc::kRulerToggle) ^ 1;
      b.set_u8(wpc::kRulerToggle, toggle);
      if (count > kRulerSplitLimit && toggle == 1) {
        // The code is read again next time: the pointer steps back onto the
        // byte before it, or, at its block's first byte (where a step back
        // would leave the block), the code is pushed back.
        const std::uint16_t p = b.u16(wpc::kInputPtr);
        if ((p & kInBlock) != 0)
          b.set_u16(wpc::kInputPtr, p - 1);
        else
          (void)s.push(c);  // a failed spill leaves STATUS set
        b.set_u8(wpc::kRulerToggle, 0);
        std::memset(work + count, code::kFiller, static_cast<std::size_t>(kWorkChars - count));
        count = kWorkChars;
        break;
      }
    }
    work[count++] = static_cast<std::uint8_t>(c);
  }
  set_marker(b, 'W', 'W', count);
}

void wp_read_back(Block& b) {
  check_streams(b, kOut);
  Streams s(b);
  std::array<std::uint8_t, kWorkChars> back{};
  int count = 0;
  for (int c; count < kWorkChars && s.prev(&c);) back[static_cast<std::size_t>(count++)] = static_cast<std::uint8_t>(c);
  std::uint8_t* work = b.field(wpc::kWorkArea);
  for (int i = 0; i < count; ++i) work[i] = back[static_cast<std::size_t>(count - 1 - i)];
  set_marker(b, 'X', 'X', count);
}

void wp_push_work(Block& b) {
  check_streams(b, kPush);
  Streams s(b);
  const int count = work_count(b);
  const std::uint8_t* work = b.field(wpc::kWorkArea);
  for (int i = count - 1; i >= 0; --i)
    if (!s.push(work[i])) break;
  b.set_u16(wpc::kPushCount, count);
}

void wp_put_work(Block& b) {
  check_streams(b, kOut);
  Streams s(b);
  const int count = work_count(b);
  const std::uint8_t* work = b.field(wpc::kWorkArea);
  for (int i = 0; i < count; ++i)
    if (!s.put(wpc::kOutputPtr, output_channel(b), work[i])) break;
  b.set_u16(wpc::kPutCount, count);
}

void wp_is_control(Block& b) {
  page().status = is_control(classify(z_byte(b), b.u8(wpc::kParagraphCode))) ? 1 : 0;
}

void wp_is_line_end(Block& b) {
  page().status = is_line_end(classify(z_byte(b), b.u8(wpc::kParagraphCode))) ? 1 : 0;
}

void wp_create(Block&) {
  const int chan = channel_of_n0();
  core::key_to_library();
  c_tfa = page().tfa;
  c_status = n_low(1);  // the text file type
  (void)c_creatchan(chan, kPlain, kBlockMode);
  status_from_library();
}

void wp_open(Block& b) {
  const int chan = channel_of_n0();
  core::key_to_library();
  c_tfa = page().tfa;
  c_txtlock = core::nreg_get(1) != 0 ? 1 : 0;
  if (chan == kChanDocument) b.set_u16(wpc::kBlocksRead, 0);
  // A host file's path comes from Z, as for the OPEN statement.
  char path[513];
  core::hibit_to_str(page().buf_z, path, sizeof path);
  const int ok = c_openchan(chan, 0, kBlockMode, path);
  status_from_library();
  if (ok != 0) core::nreg_set(1, static_cast<std::int8_t>(c_eltype & 0xFF));
}

void wp_to_end(Block& b) {
  check_streams(b, kIn | kOut);
  Streams s(b);
  for (;;) {
    s.copy_within_blocks();
    if (s.move_whole_blocks(output_channel(b))) continue;
    const int c = s.next(wpc::kInputPtr);
    if (!s.put(wpc::kOutputPtr, output_channel(b), c) || c == code::kEndOfDocument) return;
  }
}

void wp_clip_get(Block& b) {
  check_streams(b, kClip);
  Streams s(b);
  const int input = b.u8(wpc::kInputChannel);
  b.set_u8(wpc::kInputChannel, kChanClipboard);
  const int c = s.next(wpc::kClipPtr);
  b.set_u8(wpc::kInputChannel, input);
  core::nreg_set(1, c);
}

void wp_push_char(Block& b) {
  check_streams(b, kPush);
  Streams s(b);
  (void)s.push(n_low(1));  // a failed spill leaves STATUS set
}

void wp_back_to_marker(Block& b) {
  check_streams(b, kOut | kPush);
  Streams s(b);
  for (int c; s.prev(&c);) {
    if (c == code::kParagraph) {
      (void)s.put(wpc::kOutputPtr, output_channel(b), c);  // a failed write leaves STATUS set
      return;
    }
    if (!s.push(c)) return;
  }
}

void wp_clip_put(Block& b) {
  check_streams(b, kClip);
  Streams s(b);
  (void)s.put(wpc::kClipPtr, kChanClipboard, n_low(1));  // a failed write leaves STATUS set
}

void wp_copy_to_clip(Block& b) {
  check_streams(b, kIn | kPush | kOut | kClip);
  Streams s(b);
  for (;;) {
    b.set_u8(wpc::kSingleStep, 1);
    const int c = s.next(wpc::kInputPtr);
    if (c == code::kParagraph) return;
    // No marker before the end: the copy stops there and the end code stays
    // in front of the input.
    if (c == code::kEndOfDocument) {
      (void)s.push(c);
      return;
    }
    if (!s.put(wpc::kOutputPtr, output_channel(b), c) || !s.put(wpc::kClipPtr, kChanClipboard, c)) return;
  }
}

void wp_clip_put_r(Block& b) {
  check_streams(b, kClip);
  Streams s(b);
  const std::uint8_t* r = page().buf_r;
  const int count = r[2];
  for (int i = 0; i < count; ++i)
    if (!s.put(wpc::kClipPtr, kChanClipboard, r[4 + i])) return;
}

void wp_clip_flush(Block& b) {
  check_streams(b, kClip);
  std::uint16_t p = b.u16(wpc::kClipPtr);
  if ((p & kInBlock) == 0) {
    page().status = 0;
    return;
  }
  p = static_cast<std::uint16_t>(p & ~kInBlock);
  b.set_u16(wpc::kClipPtr, p);
  (void)c_writchan(reinterpret_cast<char*>(b.at(p)), kBlockBytes, kChanClipboard);
  status_from_library();
}

void wp_put_char(Block& b) {
  check_streams(b, kOut);
  Streams s(b);
  (void)s.put(wpc::kOutputPtr, output_channel(b), n_low(1));  // a failed write leaves STATUS set
}

void wp_nothing(Block&) {}

void wp_fill_block(Block& b) {
  check_streams(b, kPush);
  Streams s(b);
  const int c = n_low(1);
  for (int i = 0; i < kBlockBytes; ++i) {
    if (!s.push(c)) return;
    if ((b.u16(wpc::kInputPtr) & kInBlock) == kInBlock) return;
  }
}

void wp_merge_read(Block& b) {
  check_streams(b, kClip);
  // The secondary channel may be the spill, whose end returns to the saved
  // position.
  if (b.u8(wpc::kMergeChannel) == kChanSpill) require(b.block_fits(b.u16(wpc::kSavedInputPtr)));
  Streams s(b);
  const int input = b.u8(wpc::kInputChannel);
  // After the end the state stays 1 for the IL program to see.
  bool at_start = false;
  if (b.u8(wpc::kMergeChannel) != 0) {
    at_start = b.u8(wpc::kMergeProgress) != 2;
    b.set_u8(wpc::kMergeProgress, 2);
  }
  std::uint8_t* work = b.field(wpc::kWorkArea);
  int count = 0;
  while (count < kWorkChars && b.u8(wpc::kMergeChannel) != 0) {
    b.set_u8(wpc::kInputChannel, b.u8(wpc::kMergeChannel));
    int c = s.next(wpc::kClipPtr);
    // Inline definitions of rulers 0..4 at the start are left out, through
    // their 128.
    if (at_start && c <= 4) {
      while (c != code::kRulerLineEnd && c != code::kEndOfDocument) c = s.next(wpc::kClipPtr);
      if (c == code::kRulerLineEnd) continue;
    }
    at_start = false;
    work[count++] = static_cast<std::uint8_t>(c);
    if (c == code::kEndOfDocument) {
      b.set_u8(wpc::kMergeProgress, 1);
      b.set_u8(wpc::kMergeChannel, 0);
    }
  }
  b.set_u8(wpc::kInputChannel, input);
  set_marker(b, 'W', 'V', count);
  if (b.u8(wpc::kMergeKeepsClipStart) == 0) b.set_u16(wpc::kClipStart, b.u16(wpc::kClipPtr));
}

void wp_clip_insert(Block& b) {
  check_streams(b, kPush);
  const int end = b.u16(wpc::kEndPosition);
  const int start = b.u16(wpc::kClipStart);
  require(b.fits(end, 1) && b.fits(start, 1));
  Streams s(b);
  // The clipboard's bytes lie after its start position and before its end
  // code; pushed last first, they are read again in their order.
  for (int at = end - 1; at > start; --at) {
    const std::uint8_t c = *b.at(static_cast<std::uint32_t>(at));
    if (c != code::kFiller && !s.push(c)) return;
  }
}

void wp_next_block(Block& b) {
  check_streams(b, kIn);
  const auto start = static_cast<std::uint16_t>(b.u16(wpc::kInputPtr) & ~kInBlock);
  b.set_u16(wpc::kInputPtr, start);
  if (Streams::read_block(kChanDocument, b.at(start))) b.set_u16(wpc::kBlocksRead, b.u16(wpc::kBlocksRead) + 1);
}

void wp_count_printable(Block& b) {
  const int z = core::slot_get(core::kBufferInfo[static_cast<int>(core::Buffer::kZ)].cur_slot);
  const int n = page().flag[1];
  require(b.fits(z, n));
  const std::uint8_t* bytes = b.at(static_cast<std::uint32_t>(z));
  page().flag[0] = static_cast<std::uint8_t>(std::count_if(bytes, bytes + n, [](std::uint8_t c) {
    return c >= code::kBlank && c < code::kFiller;
  }));
}

}  // namespace interp::wp
