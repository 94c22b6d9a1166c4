#include "interp/wp/wp_streams.h"

#include <array>
#include <cstring>

#include "interp/core/machine.h"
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

void Streams::copy_within_blocks() {
  if (b_.u8(wpc::kSingleStep) != 0) return;
  std::uint16_t in = pointer(wpc::kInputPtr);
  std::uint16_t out = pointer(wpc::kOutputPtr);
  std::uint16_t sectors = b_.u16(wpc::kSectors);
  std::uint8_t* base = b_.at(0);
  bool moved = false;
  // The input's next byte lies in its block, and a byte stored at the
  // output leaves room before its block's end.
  while ((in & kInBlock) != kInBlock && ((out + 1) & kInBlock) != 0) {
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
