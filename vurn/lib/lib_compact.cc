#include "vurn/lib/lib_compact.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>

#include "vurn/engine/chan_share.h"
#include "vurn/engine/engine_error.h"
#include "vurn/engine/vurn_fcb.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/l_vurnif.h"
#include "vurn/lib/lib_compact_plan.h"
#include "vurn/lib/lib_inplace.h"

namespace vurn {
namespace {

constexpr int kNoProgram = -1;

// The library channel of a command: in use (else `closed`), a library (else
// `not_library`) and protected by this process (else `unprotected`); VURN
// error 20 for a channel number out of range. `out` is null on failure.
template <typename Status>
Result protected_library(int chan, Status closed, Status not_library, Status unprotected, const vurn_fcb*& out) {
  out = nullptr;
  vurn_fcb* ch = nullptr;
  if (const Result r = fcb_of(chan, ch); !r.is_ok()) return r;
  if (!ch->in_use) return Result::status(closed);
  if (ch->type != FcbType::kLibrary) return Result::status(not_library);
  if (!ch->protected_flag) return Result::status(unprotected);
  out = ch;
  return Result::ok();
}

bool overlap(std::uint32_t a, std::uint32_t a_size, std::uint32_t b, std::uint32_t b_size) {
  return a_size > 0 && b_size > 0 && a < b + b_size && b < a + a_size;
}

// Carries a compaction plan out on the file (the order of lib_compact.h). A
// step that returns false has put its failure into failure().
class Mover {
 public:
  Mover(int fd, LibraryHeader& header, std::uint16_t tracks)
      : fd_(fd), header_(header), next_free_(header.next_free()), tracks_(tracks),
        first_tracks_(tracks) {
    for (int prog = 0; prog < kProgramsPerLibrary; ++prog) {
      const std::uint16_t entry = header.entry(prog);
      at_[static_cast<std::size_t>(prog)] = entry == 0 ? kNowhere : lib_entry_first_sector(entry);
    }
  }

  // Program `prog` to `to` with directory state `state`.
  [[nodiscard]] bool place(int prog, std::uint32_t to, std::uint32_t state) {
    const std::uint32_t size = header_.size(prog);
    if (at(prog) != to) {
      for (int other = 0; other < kProgramsPerLibrary; ++other)
        if (other != prog && at(other) != kNowhere &&
            overlap(at(other), header_.size(other), to, size) && !stage(other))
          return false;
      if (overlap(at(prog), size, to, size) && !stage(prog)) return false;
      assert(!pointed_at(to, size));
      if (failed(lib_copy_sectors(fd_, at(prog), to, size))) return false;
      at_[static_cast<std::size_t>(prog)] = to;
    }
    return point(prog, to, state);
  }

  // The header's next free sector becomes `next_free` and the file its
  // first size again.
  [[nodiscard]] bool finish(std::uint32_t next_free) {
    header_.set_next_free(static_cast<std::uint16_t>(next_free));
    if (failed(libhdr_write_field(fd_, header_, LibraryHeader::kNextFreeOffset, 2))) return false;
    return tracks_ == first_tracks_ || !failed(lib_set_tracks(fd_, header_, first_tracks_));
  }

  const Result& failure() const { return failure_; }

 private:
  static constexpr std::uint32_t kNowhere = 0xFFFFFFFF;

  std::uint32_t at(int prog) const { return at_[static_cast<std::size_t>(prog)]; }

  // Whether a directory entry points at any of the sectors [first, first +
  // count): a copy never writes over them (note 2). Asserted.
  [[maybe_unused]] bool pointed_at(std::uint32_t first, std::uint32_t count) const {
    for (int prog = 0; prog < kProgramsPerLibrary; ++prog)
      if (at(prog) != kNowhere && overlap(at(prog), header_.size(prog), first, count)) return true;
    return false;
  }

  // Behind every program and behind the next free sector read at the start.
  std::uint32_t free_end() const {
    std::uint32_t end = next_free_;
    for (int prog = 0; prog < kProgramsPerLibrary; ++prog)
      if (at(prog) != kNowhere) end = std::max(end, at(prog) + header_.size(prog));
    return end;
  }

  // Copies program `prog` to the free end and points its entry there.
  [[nodiscard]] bool stage(int prog) {
    const std::uint32_t size = header_.size(prog);
    const std::uint32_t to = free_end();
    if (to + size > kLibAddressableSectors) {
      errno = ENOSPC;
      return !failed(Result::host_now());
    }
    const std::uint32_t tracks_needed = (to + size + kSectorsPerTrack - 1) / kSectorsPerTrack;
    if (tracks_needed > tracks_) {
      if (failed(lib_set_tracks(fd_, header_, static_cast<std::uint16_t>(tracks_needed)))) return false;
      tracks_ = tracks_needed;
    }
    assert(!pointed_at(to, size));
    if (failed(lib_copy_sectors(fd_, at(prog), to, size))) return false;
    if (to + size > header_.next_free()) {
      header_.set_next_free(static_cast<std::uint16_t>(to + size));
      if (failed(libhdr_write_field(fd_, header_, LibraryHeader::kNextFreeOffset, 2))) return false;
    }
    at_[static_cast<std::size_t>(prog)] = to;
    return point(prog, to, lib_entry_state(header_.entry(prog)));
  }

  [[nodiscard]] bool point(int prog, std::uint32_t to, std::uint32_t state) {
    const std::uint16_t entry = lib_entry(to, state);
    if (header_.entry(prog) == entry) return true;
    header_.set_entry(prog, entry);
    return !failed(libhdr_write_entry(fd_, header_, prog));
  }

  // True when `step` failed; it becomes the failure.
  bool failed(const Result& step) {
    if (step.is_ok()) return false;
    failure_ = step;
    return true;
  }

  Result failure_;
  int fd_;
  LibraryHeader& header_;  // the header as on disk, kept in step with it
  std::uint32_t next_free_;
  std::uint32_t tracks_;
  std::uint32_t first_tracks_;
  std::array<std::uint32_t, kProgramsPerLibrary> at_{};  // first sector now, or kNowhere
};

}  // namespace

Result compact_library(int chan, int set_aside, std::int16_t& gained) {
  gained = 0;
  if (chan >= 0 && chan < kFcbChannels && (set_aside < kNoProgram || set_aside >= kProgramsPerLibrary))
    return Result::vurn(VE_PROG_RANGE);
  const vurn_fcb* ch = nullptr;
  if (const Result r = protected_library(chan, LibcompStatus::kClosed, LibcompStatus::kNotLibrary,
                                         LibcompStatus::kNotProtected, ch);
      !r.is_ok())
    return r;
  const int fd = ch->fd;

  LibraryHeader header;
  if (const Result r = libhdr_read(fd, header); !r.is_ok()) return r;
  std::int64_t tracks = 0;
  if (const Result r = lib_file_tracks(fd, tracks); !r.is_ok()) return r;
  ExtentList list;
  LibExtent aside;
  bool has_aside = false;
  // A program set aside that is not there gets no entry: it would point at
  // whatever is stored next.
  if (collect_extents(header, set_aside, static_cast<std::uint32_t>(tracks) * kSectorsPerTrack, list, aside,
                      has_aside) != ExtentFault::kOk)
    return Result::vurn(VE_FCA_CORRUPT);
  const CompactionPlan plan = plan_compaction(list, header.first_program_sector(), has_aside ? &aside : nullptr);

  const std::uint16_t old_next_free = header.next_free();
  Mover mover(fd, header, static_cast<std::uint16_t>(tracks));
  for (const CompactionMove& m : plan.view())
    if (!mover.place(m.from.prog, m.to, m.from.state)) return mover.failure();
  if (plan.has_aside && !mover.place(plan.aside.from.prog, plan.aside.to, 0)) return mover.failure();
  if (!mover.finish(plan.next_free)) return mover.failure();
  gained = static_cast<std::int16_t>(old_next_free - static_cast<std::int32_t>(plan.next_free));
  return Result::ok();
}

void libmng_libcomp(vurn_packet& pk) {
  std::int16_t gained = 0;
  const Result compacted = compact_library(pk.pk_chan, pk.pk_opt, gained);
  if (compacted.is_ok()) pk.pk_code2 = gained;
  report(pk, compacted);
}

void libmng_libresize(vurn_packet& pk) {
  if (!ok_or_report(pk, channel_number_ok(pk.pk_chan))) return;
  const std::uint16_t tracks = pk.pk_extent;
  if (tracks < 1) {
    err_vurn(pk, VE_BAD_FILE_SIZE);
    return;
  }
  const vurn_fcb* ch = nullptr;
  if (!ok_or_report(pk, protected_library(pk.pk_chan, LibresizeStatus::kNotLibrary, LibresizeStatus::kNotLibrary,
                                          LibresizeStatus::kNotProtected, ch)))
    return;
  const int fd = ch->fd;
  LibraryHeader header;
  if (!ok_or_report(pk, libhdr_read(fd, header))) return;
  // Stored programs must stay inside: behind the next free sector nothing
  // is stored, and no directory entry points behind the new end either.
  std::uint32_t used = header.next_free();
  for (int prog = 0; prog < kProgramsPerLibrary; ++prog)
    if (header.entry(prog) != 0)
      used = std::max(used, lib_entry_first_sector(header.entry(prog)) + header.size(prog));
  if (used > static_cast<std::uint32_t>(tracks) * kSectorsPerTrack) {
    set_status(pk, LibresizeStatus::kProgramsBehindEnd);
    return;
  }
  (void)ok_or_report(pk, lib_set_tracks(fd, header, tracks));  // the command reports any failure
}

}  // namespace vurn
