#include "interp/wp/wp_streams.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "interp/core/machine.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace interp::wp {
namespace {

constexpr int kEndOfData = 9;
constexpr std::uint16_t kInBlock = kBlockBytes - 1;

char* chars(std::uint8_t* p) { return reinterpret_cast<char*>(p); }

}  // namespace

void check_streams(const Block& b, unsigned uses) {
  const auto fits = [&](Field f) { return b.block_fits(b.u16(f)); };
  if ((uses & (kIn | kPush)) != 0) {
    require(fits(wpc::kInputPtr));
    if (b.u8(wpc::kInputChannel) == kChanSpill) require(fits(wpc::kSavedInputPtr));
  }
  if ((uses & kPush) != 0) require(fits(wpc::kPushBackPtr));
  if ((uses & kOut) != 0) require(fits(wpc::kOutputPtr));
  if ((uses & kClip) != 0) require(fits(wpc::kClipPtr));
}

std::uint16_t Streams::pointer(Field f) const {
  const std::uint16_t p = b_.u16(f);
  require(b_.block_fits(p));
  return p;
}

void status_from_library() { core::page().status = static_cast<std::uint8_t>(c_status & 0xFF); }

bool Streams::read_block(int chan, std::uint8_t* block) {
  std::array<std::uint8_t, kBlockBytes> buffer;
  buffer.fill(code::kEndOfDocument);
  const int ok = c_readchan(chars(buffer.data()), kBlockBytes, chan);
  status_from_library();
  if (ok == 0) return false;
  std::memcpy(block, buffer.data(), buffer.size());
  return true;
}

int Streams::next(Field ptr, bool stop_after_push_back) {
  for (;;) {
    auto p = static_cast<std::uint16_t>(pointer(ptr) + 1);
    if ((p & kInBlock) == 0) {
      p = static_cast<std::uint16_t>(p - kBlockBytes);
      std::uint8_t* block = b_.at(p);
      const int chan = b_.u8(wpc::kInputChannel);
      if (chan == kChanSpill) {
        if (c_backchan(kChanSpill, kBlockBytes, chars(block)) == 0) {
          // Every pushed byte is read: the document goes on where it was.
          core::page().status = c_status == kEndOfData ? 0 : static_cast<std::uint8_t>(c_status & 0xFF);
          b_.set_u8(wpc::kInputChannel, kChanDocument);
          b_.set_u16(ptr, b_.u16(wpc::kSavedInputPtr));
          if (stop_after_push_back) return kPushBackEmpty;
          continue;
        }
        status_from_library();
      } else if (chan != 0 && read_block(chan, block)) {
        if (chan == kChanDocument) b_.set_u16(wpc::kBlocksRead, b_.u16(wpc::kBlocksRead) + 1);
      } else {
        // The end: a block of end codes, so that every later read gives 131.
        std::memset(block, code::kEndOfDocument, kBlockBytes);
      }
    }
    b_.set_u16(ptr, p);
    if ((p & (kSectorBytes - 1)) == 0) b_.set_u16(wpc::kSectors, b_.u16(wpc::kSectors) + 1);
    const int c = *b_.at(p);
    if (b_.u8(wpc::kSingleStep) == 0 && (c == code::kSoftLineEnd || c == code::kFiller)) continue;
    b_.set_u8(wpc::kSingleStep, 0);
    if (c == code::kEndOfDocument) {
      b_.set_u8(wpc::kInputChannel, 0);
      b_.set_u16(wpc::kEndPosition, p);
    }
    return c;
  }
}

bool Streams::prev(int* c) {
  auto p = pointer(wpc::kOutputPtr);
  if ((p & kInBlock) == 0) {
    const int ok = c_backchan(kChanNewDocument, kBlockBytes, chars(b_.at(p)));
    status_from_library();
    if (ok == 0) return false;
    p = static_cast<std::uint16_t>(p + kBlockBytes);
  }
  --p;
  b_.set_u16(wpc::kOutputPtr, p);
  *c = *b_.at(p);
  return true;
}

bool Streams::put(Field ptr, int channel, int c) {
  auto p = pointer(ptr);
  *b_.at(p) = static_cast<std::uint8_t>(c);
  ++p;
  if ((p & kInBlock) != 0) {
    b_.set_u16(ptr, p);
    core::page().status = 0;
    return true;
  }
  p = static_cast<std::uint16_t>(p - kBlockBytes);
  b_.set_u16(ptr, p);
  const int ok = c_writchan(chars(b_.at(p)), kBlockBytes, channel);
  status_from_library();
  return ok != 0;
}

bool Streams::push(int c) {
  if (b_.u8(wpc::kInputChannel) != kChanSpill) {
    b_.set_u8(wpc::kInputChannel, kChanSpill);
    b_.set_u16(wpc::kSavedInputPtr, b_.u16(wpc::kInputPtr));
    b_.set_u16(wpc::kInputPtr, b_.u16(wpc::kPushBackPtr));
  }
  const auto p = pointer(wpc::kInputPtr);
  *b_.at(p) = static_cast<std::uint8_t>(c);
  if ((p & kInBlock) != 0) {
    b_.set_u16(wpc::kInputPtr, p - 1);
    return true;
  }
  // Stored at the block's first byte: the full block spills, and pushing
  // goes on from its last byte.
  b_.set_u16(wpc::kInputPtr, p + kInBlock);
  const int ok = c_writchan(chars(b_.at(p)), kBlockBytes, kChanSpill);
  status_from_library();
  return ok != 0;
}

namespace {

// The offset in [from, to) of the first byte that a plain copy cannot take
// (the end code, a soft line end, a filler), or `to`: sixteen bytes a step.
std::uint32_t next_code(const std::uint8_t* base, std::uint32_t from, std::uint32_t to) {
  const __m128i end_code = _mm_set1_epi8(static_cast<char>(code::kEndOfDocument));
  const __m128i soft_end = _mm_set1_epi8(static_cast<char>(code::kSoftLineEnd));
  const __m128i filler = _mm_set1_epi8(static_cast<char>(code::kFiller));
  std::uint32_t at = from;
  for (; at + 16 <= to; at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at));
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, end_code), _mm_cmpeq_epi8(bytes, soft_end)),
                                      _mm_cmpeq_epi8(bytes, filler));
    if (const int mask = _mm_movemask_epi8(hits); mask != 0) return at + static_cast<std::uint32_t>(std::countr_zero(static_cast<unsigned>(mask)));
  }
  for (; at < to; ++at) {
    const std::uint8_t c = base[at];
    if (c == code::kEndOfDocument || c == code::kSoftLineEnd || c == code::kFiller) return at;
  }
  return to;
}

// Plain bytes of [from, from + n) appended at out, soft line ends and
// fillers left out (the run holds no end code); the bytes appended.
std::size_t take_plain(const std::uint8_t* from, std::uint32_t n, std::uint8_t* out) {
  std::size_t put = 0;
  for (std::uint32_t at = 0; at < n;) {
    const std::uint32_t stop = next_code(from, at, n);
    std::memcpy(out + put, from + at, stop - at);
    put += stop - at;
    at = stop + 1;
  }
  return put;
}

bool overlap(std::uint32_t a, std::uint32_t a_bytes, std::uint32_t b, std::uint32_t b_bytes) {
  return a < b + b_bytes && b < a + a_bytes;
}

// A run of whole blocks moved at once: 64 KB a host call each way.
constexpr std::uint32_t kRunBlocks = 64;
std::array<std::uint8_t, kRunBlocks * kBlockBytes> g_run_in;
// The output block's bytes before its pointer, then the run's plain bytes.
std::array<std::uint8_t, (kRunBlocks + 1) * kBlockBytes> g_run_out;

}  // namespace

bool Streams::move_whole_blocks(int output_channel) {
  if (whole_blocks_refused_ || output_channel == kChanDocument || b_.u8(wpc::kSingleStep) != 0 ||
      b_.u8(wpc::kInputChannel) != kChanDocument)
    return false;
  const std::uint16_t in = pointer(wpc::kInputPtr);
  const std::uint16_t out = pointer(wpc::kOutputPtr);
  if ((in & kInBlock) != kInBlock) return false;
  // Blocks apart from each other and from the control block: nothing the
  // run stores changes what it reads or a pointer.
  const std::uint32_t in_block = in & ~kInBlock;
  const std::uint32_t out_block = out & ~kInBlock;
  const auto control = static_cast<std::uint32_t>(b_.control() - b_.at(0));
  if (in_block == out_block || overlap(in_block, kBlockBytes, control, kControlBytes) ||
      overlap(out_block, kBlockBytes, control, kControlBytes))
    return false;

  int whole = 0;
  if (cif_peekblocks(kChanDocument, kRunBlocks, chars(g_run_in.data()), &whole) == 0) {
    whole_blocks_refused_ = true;
    return false;
  }
  // The blocks before the first that holds the end code (or is short): that
  // one, and what follows it, go byte by byte.
  std::uint32_t blocks = 0;
  while (blocks < static_cast<std::uint32_t>(whole) &&
         std::memchr(g_run_in.data() + blocks * kBlockBytes, code::kEndOfDocument, kBlockBytes) == nullptr)
    ++blocks;
  if (blocks == 0) return false;

  std::uint8_t* const run = g_run_out.data();
  std::size_t held = out - out_block;
  std::memcpy(run, b_.at(out_block), held);
  for (std::uint32_t i = 0; i < blocks; ++i) held += take_plain(g_run_in.data() + i * kBlockBytes, kBlockBytes, run + held);
  const std::size_t full = held / kBlockBytes;
  // Written before anything here changes: after a failure the bytes go
  // again one by one, the same bytes to the same places.
  if (full > 0 && cif_writblocks(output_channel, static_cast<int>(full), chars(run)) == 0) {
    whole_blocks_refused_ = true;
    return false;
  }
  // The channel the peek just read cannot refuse.
  (void)cif_passblocks(kChanDocument, static_cast<int>(blocks));

  // The input block holds the last block read, its pointer on its last
  // byte as before; the output block the last block written, its start
  // overwritten by the bytes after it.
  std::memcpy(b_.at(in_block), g_run_in.data() + (blocks - 1) * kBlockBytes, kBlockBytes);
  if (full > 0) std::memcpy(b_.at(out_block), run + (full - 1) * kBlockBytes, kBlockBytes);
  const std::size_t rest = held - full * kBlockBytes;
  std::memcpy(b_.at(out_block), run + full * kBlockBytes, rest);
  b_.set_u16(wpc::kOutputPtr, static_cast<int>(out_block + rest));
  b_.set_u16(wpc::kSectors, b_.u16(wpc::kSectors) + static_cast<int>(blocks * (kBlockBytes / kSectorBytes)));
  b_.set_u16(wpc::kBlocksRead, b_.u16(wpc::kBlocksRead) + static_cast<int>(blocks));
  core::page().status = 0;
  return true;
}

void Streams::copy_within_blocks() {
  if (b_.u8(wpc::kSingleStep) != 0) return;
  std::uint16_t in = pointer(wpc::kInputPtr);
  std::uint16_t out = pointer(wpc::kOutputPtr);
  std::uint16_t sectors = b_.u16(wpc::kSectors);
  std::uint8_t* base = b_.at(0);
  bool moved = false;
  // Runs of plain bytes move at once when the input and output blocks are
  // apart (a byte stored never is one read later); the bytes the run stops
  // at, and blocks that are one, go a byte at a time.
  const bool apart = (in & ~kInBlock) != (out & ~kInBlock);
  // The input's next byte lies in its block, and a byte stored at the
  // output leaves room before its block's end.
  while ((in & kInBlock) != kInBlock && ((out + 1) & kInBlock) != 0) {
    if (apart) {
      const std::uint32_t input_end = (in | kInBlock) + 1u;       // behind the input block
      const std::uint32_t room = ((out | kInBlock) - out);         // bytes before the output block's last
      const std::uint32_t limit = std::min<std::uint32_t>(input_end, in + 1u + room);
      const std::uint32_t stop = next_code(base, in + 1u, limit);
      if (const std::uint32_t n = stop - (in + 1u); n > 0) {
        std::memcpy(base + out, base + in + 1, n);
        sectors = static_cast<std::uint16_t>(sectors + ((in + n) / kSectorBytes - in / kSectorBytes));
        in = static_cast<std::uint16_t>(in + n);
        out = static_cast<std::uint16_t>(out + n);
        moved = true;
        continue;
      }
    }
    const std::uint8_t c = base[in + 1];
    if (c == code::kEndOfDocument) break;
    ++in;
    if ((in & (kSectorBytes - 1)) == 0) ++sectors;
    if (c == code::kSoftLineEnd || c == code::kFiller) continue;
    base[out++] = c;
    moved = true;
  }
  b_.set_u16(wpc::kInputPtr, in);
  b_.set_u16(wpc::kOutputPtr, out);
  b_.set_u16(wpc::kSectors, sectors);
  if (moved) core::page().status = 0;
}

bool Streams::push_twice(int c) {
  if (is_ruler_select(c) && !push(c)) return false;
  return push(c);
}

}  // namespace interp::wp
