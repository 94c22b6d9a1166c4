/*
 * A transfer takes one request packet, finds the slot behind its channel number, and leaves its
 * outcome in the packet. The slot's position is the state that successive calls share: regular
 * files are read and written at it, and a record read moves it by the bytes consumed, not by the
 * bytes fetched. Pipes ignore it for the transfer itself and go through the slot's read-ahead when
 * records are read. Helpers put a failure into the packet themselves, so a caller that gets null
 * or false just returns.
 */
#include "vurn/text/txtio.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "vurn/engine/engine_error.h"
#include "vurn/engine/result.h"
#include "vurn/format/hstr.h"
#include "vurn/host/sys_io.h"
#include "vurn/l_vurnif.h"
#include "vurn/text/txtchan.h"
#include "vurn/text/txtchan_slots.h"

namespace vurn {
namespace {

// Also the window that a record read or a step back fetches at once. A longer pk_length is cut
// down to it when reading and refused when writing.
constexpr std::size_t kRecordMax = 256;
constexpr std::int64_t kBlock = 1024;
constexpr std::size_t kPiece = 8192;
// As the low byte of pk_opt it makes a record write add no terminator.
constexpr std::uint8_t kNoTerminator = 0xFF;

// Frozen: the terminators of a read without a list of its own.
constexpr std::array<std::uint8_t, 8> kDefaultTerms = {0x1E, 0x8C, 0x8A, 0x83, 0x84, 0x8B, 0x8D, 0xFF};

// A terminator list: the bytes before its 0xFF (at most 256 examined).
struct Terms {
  std::array<bool, 256> is{};
  bool fixed_length = false;
  bool defaulted = false;
};

// The table makes the terminator test one lookup per byte. With a null list the callers limit the
// record to 255 bytes whatever pk_length says. A list that starts with 0xFF asks for a
// fixed-length read. 0xFF itself cannot be a terminator, because it ends the list.
Terms terms_of(const std::uint8_t* list) {
  Terms t;
  if (list == nullptr) {
    list = kDefaultTerms.data();
    t.defaulted = true;
  }
  if (list[0] == 0xFF) {
    t.fixed_length = true;
    return t;
  }
  for (std::size_t i = 0; i < 256 && list[i] != 0xFF; ++i) t.is[list[i]] = true;
  return t;
}

// A byte as a reader sees it.
std::uint8_t read_form(std::uint8_t b, bool converted) {
  if (!converted) return b;
  // The newline is tested before bit 7 is set; otherwise 0x0A would become 0x8A and the RS would
  // be lost. Other bytes come out with bit 7 set, so a terminator below 0x80 other than RS cannot
  // match on a converted channel.
  return b == '\n' ? kRs : static_cast<std::uint8_t>(b | 0x80);
}

// A byte as a converted document stores it.
std::uint8_t stored_form(std::uint8_t b) {
  const std::uint8_t low = b & 0x7F;
  // 0xC1 is stored as 0x41 and reads back as 0xC1, but an ETX, stored as a newline, comes back as
  // RS.
  return low == kRs || low == kEtx ? '\n' : low;
}

txtchan_slot* slot_for(vurn_packet& pk) {
  const int chan = pk.pk_chan & 0xFF;
  txtchan_slot* slot = nullptr;
  report(pk, txtchan_open_slot(chan, slot));
  return slot;
}

bool need_buffer(vurn_packet& pk) {
  if (pk.pk_buffer != nullptr) return true;
  // A missing buffer is reported as the host error EFAULT, before any byte moves.
  errno = EFAULT;
  err_errno(pk);
  return false;
}

// Decides by errno, so it must run straight after the failed write, with no other host call in
// between.
bool write_failure(vurn_packet& pk) {
  if (errno == EFBIG || errno == ENOSPC)
    set_status(pk, TextStatus::kFileFull);
  else
    err_errno(pk);
  return false;
}

// Reads up to `size` bytes at the channel's position (pipes: from the
// stream); the bytes read or -1 with errno.
std::int64_t read_at(const txtchan_slot& s, void* data, std::size_t size) {
  if (s.pipe()) return sys_read_some(s.fd, data, size);
  return sys_pread_full(s.fd, data, size, s.position);
}

// Like read_at, this leaves the position alone. The caller adds the count after success, so a
// failed write leaves the position where that write began.
bool write_at(const txtchan_slot& s, const void* data, std::size_t size) {
  if (s.pipe()) return sys_write_all(s.fd, data, size);
  return sys_pwrite_all(s.fd, data, size, s.position);
}

// Whether the unread bytes of a pipe's read-ahead already hold a record.
bool holds_record(const PipeReadAhead& ra, const Terms& t, std::size_t max, bool converted) {
  // Saves a read that could wait on the pipe although the record is already in memory. With max 10
  // and 4 bytes held, none of them a terminator, the answer is false and the caller refills.
  const std::size_t n = ra.held();
  if (t.fixed_length) return n >= max;
  for (std::size_t i = 0; i < n && i < max; ++i)
    if (t.is[read_form(ra.data[ra.first + i], converted)]) return true;
  return n >= max;
}

// Refills the read-ahead: unread bytes to the front, one read into the rest.
bool refill(txtchan_slot& s) {
  PipeReadAhead& ra = s.read_ahead;
  std::size_t held = ra.held();
  // Old and new place overlap when more is unread than was consumed, hence memmove.
  if (held > 0 && ra.first > 0) std::memmove(ra.data.data(), ra.data.data() + ra.first, held);
  const std::int64_t got = held < ra.data.size() ? sys_read_some(s.fd, ra.data.data() + held, ra.data.size() - held) : 0;
  if (got < 0) return false;
  held += static_cast<std::size_t>(got);
  ra.first = 0;
  // last is inclusive: 10 bytes held give first 0 and last 9. Nothing held is written as 0xFFFF.
  ra.last = held == 0 ? 0xFFFF : static_cast<std::uint16_t>(held - 1);
  return true;
}

void read_block(vurn_packet& pk, txtchan_slot& s) {
  if (!need_buffer(pk)) return;
  std::int64_t got = 0;
  if (s.pipe()) {
    // A block from a pipe is what one read brings.
    got = sys_read_some(s.fd, pk.pk_buffer, kBlock);
  } else {
    got = sys_pread_full(s.fd, pk.pk_buffer, kBlock, s.position);
  }
  if (got < 0) {
    err_errno(pk);
    return;
  }
  if (got == 0) {
    set_status(pk, TextStatus::kEndOfData);
    pk.pk_code = 0;
    return;
  }
  // A short block counts as a whole one: 300 bytes read still give pk_code 1024 and move the
  // position by 1024, so it keeps its block alignment.
  pk.pk_code = kBlock;
  s.position += kBlock;
}

// Writes `size` bytes of pk_buffer (whole blocks) at the position of a
// block-mode channel and moves it on; a full file system is VURN error
// VE_BLOCK_WRITE, any other failure the host's.
void write_blocks(vurn_packet& pk, txtchan_slot& s, std::size_t size) {
  if (!write_at(s, pk.pk_buffer, size)) {
    if (errno == ENOSPC || errno == EFBIG)
      err_internal(pk, VE_BLOCK_WRITE);
    else
      err_errno(pk);
    return;
  }
  // The block size, not the bytes written: a run of several blocks gives 1024 too.
  pk.pk_code = kBlock;
  s.position += static_cast<std::int64_t>(size);
}

// The slot of a block-mode channel on a document or regular host file,
// open for writing where `write`; null (reported) when there is none.
txtchan_slot* block_slot(vurn_packet& pk, bool write) {
  txtchan_slot* s = nullptr;
  const int chan = pk.pk_chan & 0xFF;
  if (!ok_or_report(pk, write ? writable_slot(chan, s) : txtchan_open_slot(chan, s))) return nullptr;
  if (s->block_mode == 0 || s->pipe()) {
    err_vurn(pk, VE_NOT_PERMITTED);
    return nullptr;
  }
  return s;
}

}  // namespace

void txtio_readchan(vurn_packet& pk) {
  txtchan_slot* sp = slot_for(pk);
  if (sp == nullptr) return;
  txtchan_slot& s = *sp;
  if (s.block_mode != 0) {
    read_block(pk, s);
    return;
  }
  if (!need_buffer(pk)) return;
  const Terms t = terms_of(pk.pk_termslist);
  std::size_t max = std::min<std::size_t>(pk.pk_length, kRecordMax);
  // pk_length is ignored here, so pk_buffer must have room for 255 bytes.
  if (t.defaulted) max = 255;
  const bool converted = s.converted != 0;

  std::array<std::uint8_t, kRecordMax> local{};
  const std::uint8_t* data = nullptr;
  std::size_t n = 0;
  if (s.read_ahead_on) {
    if (!holds_record(s.read_ahead, t, max, converted) && !refill(s)) {
      err_errno(pk);
      return;
    }
    data = s.read_ahead.data.data() + (s.read_ahead.empty() ? 0 : s.read_ahead.first);
    n = s.read_ahead.held();
  } else {
    // Fetches the whole window even when max is smaller; the surplus is read again next time,
    // since the position moves by consumed alone.
    const std::int64_t got = read_at(s, local.data(), local.size());
    if (got < 0) {
      err_errno(pk);
      return;
    }
    data = local.data();
    n = static_cast<std::size_t>(got);
  }

  auto* out = reinterpret_cast<std::uint8_t*>(pk.pk_buffer);
  std::size_t taken = 0;
  std::size_t consumed = 0;
  // Stays -1 unless a terminator ends the record, which tells a complete record from one stopped
  // by max or by the end of the data.
  pk.pk_code2 = -1;
  if (t.fixed_length) {
    taken = std::min(max, n);
    for (std::size_t i = 0; i < taken; ++i) out[i] = read_form(data[i], converted);
    consumed = taken;
    if (taken < max) set_status(pk, TextStatus::kEndOfData);
  } else {
    for (;;) {
      // Tested before the end of the data, so a record that just fills max is not marked
      // kEndOfData. A terminator right behind it stays unread and makes the next record an empty
      // one.
      if (taken == max) break;
      if (taken == n) {
        if (n < kRecordMax) set_status(pk, TextStatus::kEndOfData);
        break;
      }
      const std::uint8_t b = read_form(data[taken], converted);
      if (t.is[b]) {
        pk.pk_code2 = b;
        // The terminator is passed over but neither stored nor counted: from A B RS C D, pk_code
        // is 2, pk_code2 is RS and the position moves by 3. An empty record has taken 0 and
        // consumed 1, so the channel still moves on.
        consumed = taken + 1;
        break;
      }
      out[taken++] = b;
    }
    if (consumed == 0) consumed = taken;
  }
  pk.pk_code = static_cast<std::int16_t>(taken);
  s.position += static_cast<std::int64_t>(consumed);
  if (s.read_ahead_on && !s.read_ahead.empty()) {
    PipeReadAhead& ra = s.read_ahead;
    ra.first = static_cast<std::uint16_t>(ra.first + consumed);
    // first equal to last still leaves one byte; only past it is the read-ahead used up and reset.
    if (ra.first > ra.last) ra = PipeReadAhead{};
  }
}

void txtio_writchan(vurn_packet& pk) {
  txtchan_slot* sp = nullptr;
  if (!ok_or_report(pk, writable_slot(pk.pk_chan & 0xFF, sp))) return;
  txtchan_slot& s = *sp;
  if (!need_buffer(pk)) return;
  if (s.block_mode != 0) {
    write_blocks(pk, s, kBlock);
    return;
  }
  // Must come before the copy: the local record has room for 256 bytes and one terminator.
  if (pk.pk_length > kRecordMax) {
    err_vurn(pk, VE_BAD_RECORD_LEN);
    return;
  }
  const std::uint8_t term = static_cast<std::uint8_t>(pk.pk_opt & 0xFF);
  std::array<std::uint8_t, kRecordMax + 1> record{};
  const auto* in = reinterpret_cast<const std::uint8_t*>(pk.pk_buffer);
  std::size_t n = pk.pk_length;
  for (std::size_t i = 0; i < n; ++i) record[i] = s.converted != 0 ? stored_form(in[i]) : in[i];
  // A converted channel does not keep which terminator was asked for: any but 0xFF becomes a
  // newline.
  if (term != kNoTerminator) record[n++] = s.converted != 0 ? '\n' : term;
  if (!write_at(s, record.data(), n)) {
    (void)write_failure(pk);
    return;
  }
  // Counts the terminator, unlike a read: 5 bytes give 6 with a terminator and 5 without.
  pk.pk_code = static_cast<std::int16_t>(n);
  s.position += static_cast<std::int64_t>(n);
}

void txtio_backchan(vurn_packet& pk) {
  txtchan_slot* sp = slot_for(pk);
  if (sp == nullptr) return;
  txtchan_slot& s = *sp;
  pk.pk_code2 = 0xFF;
  // Answered before pipes are refused, so a pipe still at position 0 gets kEndOfData and one that
  // has moved on gets VE_NOT_PERMITTED.
  if (s.position == 0) {
    set_status(pk, TextStatus::kEndOfData);
    pk.pk_code = 0;
    return;
  }
  if (s.pipe()) {
    err_vurn(pk, VE_NOT_PERMITTED);
    return;
  }
  if (s.block_mode != 0) {
    if (!need_buffer(pk)) return;
    // The position stays at the start of the block that is read, so repeated calls walk backwards:
    // from 3072 the first reads at 2048, the next at 1024.
    s.position = std::max<std::int64_t>(0, s.position - kBlock);
    if (sys_pread_full(s.fd, pk.pk_buffer, kBlock, s.position) < 0) {
      err_errno(pk);
      return;
    }
    (void)::lseek(s.fd, s.position, SEEK_SET);
    pk.pk_code = kBlock;
    return;
  }
  const Terms t = terms_of(pk.pk_termslist);
  // With a list given, a pk_length of 0 means 256 here, while a record read takes it as a limit of
  // 0.
  std::size_t max = pk.pk_length == 0 ? kRecordMax : std::min<std::size_t>(pk.pk_length, kRecordMax);
  if (t.defaulted) max = 255;
  const std::int64_t start = std::max<std::int64_t>(0, s.position - static_cast<std::int64_t>(kRecordMax));
  std::array<std::uint8_t, kRecordMax> data{};
  const std::int64_t got = sys_pread_full(s.fd, data.data(), static_cast<std::size_t>(s.position - start), start);
  if (got < 0) {
    err_errno(pk);
    return;
  }
  // The byte just before the position ends the record before it: it is
  // counted and passed over; the walk goes back to the terminator before.
  const std::int64_t n = got;
  // Take A B RS C D RS with the position at 6: n is 6, count starts at 1 for the last RS and i at
  // 4. D and C raise count to 3, then the RS at index 2 stops the walk. pk_code is 3 and the
  // position becomes 3, the start of C D. A fixed-length list ignores terminators and goes back up
  // to max bytes.
  std::int64_t count = n > 0 ? 1 : 0;
  std::int64_t i = n - 2;
  for (;;) {
    if (count >= static_cast<std::int64_t>(max)) break;
    // Leaving the window means the start of the document only when the window itself began at 0.
    if (i < 0) {
      if (start == 0) set_status(pk, TextStatus::kEndOfData);
      break;
    }
    const std::uint8_t b = read_form(data[static_cast<std::size_t>(i)], s.converted != 0);
    if (!t.fixed_length && t.is[b]) {
      pk.pk_code2 = b;
      break;
    }
    ++count;
    --i;
  }
  pk.pk_code = static_cast<std::int16_t>(count);
  s.position -= count;
  (void)::lseek(s.fd, s.position, SEEK_SET);
}

void txtio_zerofill(vurn_packet& pk) {
  const auto option = static_cast<ZerofillOption>(pk.pk_opt);
  if (option != ZerofillOption::kFromStart && option != ZerofillOption::kFromPosition &&
      option != ZerofillOption::kAtEnd) {
    err_vurn(pk, VE_BAD_OPTION);
    return;
  }
  txtchan_slot* sp = nullptr;
  if (!ok_or_report(pk, writable_slot(pk.pk_chan & 0xFF, sp))) return;
  txtchan_slot& s = *sp;
  struct stat st {};
  if (!sys_fstat(s.fd, st)) {
    err_errno(pk);
    return;
  }
  const std::int64_t end = st.st_size;
  // A running offset of its own: the fill does not move the channel's position.
  std::int64_t at = option == ZerofillOption::kFromStart ? 0 : option == ZerofillOption::kFromPosition ? s.position : end;
  std::int64_t count = std::max<std::int32_t>(pk.pk_recno, 0);
  if (s.block_mode != 0) {
    // The count is cut to whole blocks and one block is added: 0 gives 1024, 1500 gives 2048. With
    // kAtEnd, a file of 1500 bytes and a count of 0, 548 more bytes bring the end to 1500 + 1024 +
    // 548 = 3072, a block boundary.
    count = count - count % kBlock + kBlock;
    if (option == ZerofillOption::kAtEnd ||
        (option == ZerofillOption::kFromPosition && (s.position + count) % kBlock != 0))
      count += (kBlock - end % kBlock) % kBlock;
  }
  static const std::array<char, kPiece> zeros{};
  // If a later piece fails, the pieces already written stay in the file.
  while (count > 0) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::int64_t>(count, kPiece));
    const bool ok = s.pipe() ? sys_write_all(s.fd, zeros.data(), piece) : sys_pwrite_all(s.fd, zeros.data(), piece, at);
    if (!ok) {
      if (errno == ENOSPC)
        set_status(pk, TextStatus::kFileFull);
      else
        err_errno(pk);
      return;
    }
    at += static_cast<std::int64_t>(piece);
    count -= static_cast<std::int64_t>(piece);
  }
}

void txtio_peekblocks(vurn_packet& pk) {
  const txtchan_slot* s = block_slot(pk, false);
  if (s == nullptr || !need_buffer(pk)) return;
  const std::int64_t got = sys_pread_full(s->fd, pk.pk_buffer, pk.pk_length * static_cast<std::size_t>(kBlock), s->position);
  if (got < 0) {
    err_errno(pk);
    return;
  }
  // Rounded down: 2500 bytes read give 2. At the end of the file it is 0 while pk_code is still
  // 1024 and no kEndOfData is set, so callers must look at pk_recno.
  pk.pk_recno = static_cast<std::int32_t>(got / kBlock);
  pk.pk_code = kBlock;
}

void txtio_passblocks(vurn_packet& pk) {
  txtchan_slot* s = block_slot(pk, false);
  if (s == nullptr) return;
  // Not checked against the end of the file, so pass no more blocks than the peek counted.
  s->position += pk.pk_length * kBlock;
  pk.pk_code = kBlock;
}

void txtio_writblocks(vurn_packet& pk) {
  txtchan_slot* s = block_slot(pk, true);
  if (s == nullptr || !need_buffer(pk)) return;
  write_blocks(pk, *s, pk.pk_length * static_cast<std::size_t>(kBlock));
}

// A file is never copied onto itself (same channel or same host file): the
// destination is cut to nothing before the copy, which would lose it.
void txtio_txtflcopy(vurn_packet& pk) {
  const int from = pk.pk_opt;
  const int to = pk.pk_arg;
  if (from < 0 || from > 255 || to < 0 || to > 255) {
    set_status(pk, TextStatus::kChannelRange);
    return;
  }
  // Both must be open; why one is not is the same status 6 either way.
  txtchan_slot* src = nullptr;
  txtchan_slot* dst = nullptr;
  (void)txtchan_open_slot(from, src);
  (void)txtchan_open_slot(to, dst);
  if (src == nullptr || dst == nullptr) {
    set_status(pk, TextStatus::kClosed);
    return;
  }
  if (dst->mode != 1) {
    set_status(pk, TextStatus::kNotForWriting);
    return;
  }
  struct stat a {}, b {};
  if (!sys_fstat(src->fd, a) || !sys_fstat(dst->fd, b)) {
    err_errno(pk);
    return;
  }
  // Device and inode together identify a host file, so two channels that reached it by different
  // paths or links are caught too.
  if (src == dst || (a.st_dev == b.st_dev && a.st_ino == b.st_ino)) {
    err_vurn(pk, VE_SRC_EQ_DST);
    return;
  }
  src->position = 0;
  dst->position = 0;
  if (!dst->pipe() && !sys_ftruncate(dst->fd, 0)) {
    err_errno(pk);
    return;
  }
  std::array<char, kPiece> piece{};
  for (;;) {
    // Bytes go across as stored: neither read_form nor stored_form is applied, even between a
    // converted and a plain channel.
    const std::int64_t got = read_at(*src, piece.data(), piece.size());
    if (got < 0) {
      err_errno(pk);
      return;
    }
    if (got == 0) break;
    if (!write_at(*dst, piece.data(), static_cast<std::size_t>(got))) {
      err_errno(pk);
      return;
    }
    src->position += got;
    dst->position += got;
  }
  for (txtchan_slot* s : {src, dst}) {
    if (s->pipe()) continue;
    const off_t end = ::lseek(s->fd, 0, SEEK_END);
    // Both channels are left at the end of their files, in block mode rounded up to a whole block:
    // 1500 becomes 2048, and 2048 stays. If the seek fails, the position counted by the loop
    // stands.
    if (end >= 0) s->position = s->block_mode != 0 ? (end + kBlock - 1) / kBlock * kBlock : end;
  }
}

}  // namespace vurn
