/*
 * Writes the old element's contents from the spool into an element of the data tree, through the
 * library's client calls on kWriteChannel. Raw tracks are copied as they are; data files,
 * directories and text areas are walked in their old format and written record by record or
 * document by document. The walkers call back for each piece, and a failed call is kept in a Step
 * that turns the remaining callbacks into no-ops. That failure is returned before any corruption
 * the walk found.
 */
#include "tapeload/conversion/xfer_writers.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "vurn/client/cif_stubs.h"
#include "vurn/l_vurnif.h"

namespace tapeload {
namespace {

constexpr std::size_t kRecordMax = 256;
constexpr int kNoTerminator = 0xFF;  // a text written as it is
constexpr int kWriteFlag = 0;        // wrtrack under protection: write, keep the lock
constexpr int kSetTimestamp = 1;
constexpr int kAreaStamp = 0;
constexpr int kDocumentStamp = 1;
constexpr int kProtectTfa = 1;
constexpr int kOneReference = -1;
constexpr int kCreatedOverExisting = 4;  // creatchan: the document was there

// The record into a buffer the library may write into.
int copy_record(std::span<const std::uint8_t> data, std::array<char, kRecordMax>& buffer) {
  // Anything beyond 256 bytes is cut off; write_document therefore splits its text before it comes
  // here.
  const std::size_t length = std::min(data.size(), buffer.size());
  std::memcpy(buffer.data(), data.data(), length);
  return static_cast<int>(length);
}

void track_progress(Conversion& cv, int done, int tracks) {
  cv.progress(kSpoolRow, "TracksRead", {TextArg::number(cv.spool.tracks_read())});
  cv.progress(kTransferRow, "TracksDone", {TextArg::number(done), TextArg::number(tracks)});
}

// A text file area held and protected while it is written; given up
// however the writing ends.
class HeldArea {
 public:
  // The lock goes before the area it protects. A member of -1 means not held, so an open() that
  // failed halfway gives back just what it got.
  ~HeldArea() {
    if (lockref_ >= 0) (void)cif_unprot(kOneReference, lockref_);
    if (tfa_ >= 0) (void)cif_clostfa(tfa_);
  }
  Step open(int vol, const std::string& name) {
    if (cif_opentfa(vol, name.c_str()) != 1) return Step::failed(LibCall::kOpentfa);
    tfa_ = c_tfa;
    if (cif_protdir(kProtectTfa, tfa_) != 1) return Step::failed(LibCall::kProtdir);
    lockref_ = c_lockref;
    return Step::ok();
  }
  Step close() {
    // Both members are cleared first, so the destructor does not release them a second time. When
    // the unlock fails, the failure is recorded before the area is closed, while the status of
    // cif_unprot is still the latest.
    const int lockref = lockref_;
    const int tfa = tfa_;
    lockref_ = -1;
    tfa_ = -1;
    if (cif_unprot(kOneReference, lockref) != 1) {
      const Step failed = Step::failed(LibCall::kUnprot);
      (void)cif_clostfa(tfa);
      return failed;
    }
    return check(cif_clostfa(tfa), LibCall::kClostfa);
  }
  int tfa() const { return tfa_; }

 private:
  int tfa_ = -1;
  int lockref_ = -1;
};

// A text channel, closed however the writing ends.
class TextChannel {
 public:
  ~TextChannel() {
    if (open_) (void)cif_closchan(kWriteChannel);
  }
  void opened() { open_ = true; }
  Step close() {
    open_ = false;
    return check(cif_closchan(kWriteChannel), LibCall::kClosechan);
  }

 private:
  bool open_ = false;
};

Step write_document(Conversion& cv, int tfa, const OldDocument& doc, int tracks) {
  TextChannel channel;
  const int created = cif_creatchan(kWriteChannel, tfa, doc.type, doc.name.c_str(), 0, 0);
  // Status 4 is accepted although the call did not return 1: the channel is then used on the
  // existing document, whose leftover text is cut off below.
  if (created != 1 && c_status != kCreatedOverExisting) return Step::failed(LibCall::kCreatchan);
  channel.opened();
  const bool existed = created != 1;
  Step step = Step::ok();
  std::array<char, kRecordMax> buffer{};
  const bool sound = walk_document(spooled_tracks(cv), tracks, doc, [&](std::span<const std::uint8_t> text) {
    // Pieces longer than a record are split: 600 bytes go out as 256, 256 and 88. After a failed
    // write the loop no longer runs for later pieces.
    for (std::size_t at = 0; step.is_ok() && at < text.size(); at += kRecordMax) {
      const int length = copy_record(text.subspan(at, std::min(kRecordMax, text.size() - at)), buffer);
      step = check(cif_writchan(kWriteChannel, length, kNoTerminator, buffer.data()), LibCall::kWritchan);
    }
  });
  if (!step.is_ok()) return step;
  if (!sound) return Step::corrupt();
  // A document of the same name written before: cut its old text off.
  if (existed && cif_eofchan(kWriteChannel) != 1) return Step::failed(LibCall::kEofchan);
  const auto stamp = static_cast<int>(doc.timestamp);
  // The stamp is set through the channel, so this has to come before the channel is closed.
  if (cif_timestamp(kSetTimestamp, kDocumentStamp, kWriteChannel, tfa, nullptr, stamp) != 1)
    return Step::failed(LibCall::kTimestamp);
  return channel.close();
}

}  // namespace

ElementTrack spooled_tracks(Conversion& cv) {
  // The function holds cv by reference and must not outlive it. The view points into the spool's
  // own buffer and is good only until another track is read.
  return [&cv](int t) -> BlockView {
    // The element is wholly in the window: the read is never refused.
    (void)cv.spool.spool_read_track(t);
    return cv.spool.block();
  };
}

Step write_tracks(Conversion& cv, int tracks) {
  Block buffer{};
  for (int t = 0; t < tracks; ++t) {
    if (!cv.spool.spool_read_track(t)) return Step::corrupt();
    // The spool's view is read-only and the call wants a writable buffer, so the track is copied
    // out first.
    std::memcpy(buffer.data(), cv.spool.block().data(), buffer.size());
    if (cif_wrtrack(kWriteFlag, kWriteChannel, t, reinterpret_cast<char*>(buffer.data())) != 1)
      return Step::failed(LibCall::kWrtrack);
    track_progress(cv, t + 1, tracks);
  }
  return Step::ok();
}

Step write_data_file(Conversion& cv, const DataFileGeometry& g, int tracks) {
  std::array<char, kRecordMax> buffer{};
  // The number and key of the last record live outside the track loop, so chains and runs of equal
  // keys continue from one track to the next.
  int previous = 0;
  RecordKey previous_key;
  int written = 0;
  for (int t = 0; t < tracks; ++t) {
    if (!cv.spool.spool_read_track(t)) return Step::corrupt();
    Step step = Step::ok();
    const bool sound = walk_data_track(cv.spool.block(), g, [&](const DataRecord& r) {
      if (!step.is_ok()) return;
      const int length = copy_record(r.data, buffer);
      // The record in slot 0 of track 0 is written directly as record 0; the others go in by key
      // and report their number in c_rec.
      if (t == 0 && r.slot == 0) {
        step = check(cif_wrrec(0, kWriteChannel, 0, r.key.c_str(), length, buffer.data()), LibCall::kWrrec);
        previous = 0;
      } else {
        // A chained file passes the previous record's number every time, any other file only while
        // the key repeats. With keys A, A, B unchained, the second A passes 0, the number of the
        // first, and B passes 0 because its key is new.
        const int from = g.chained || r.key == previous_key ? previous : 0;
        step = check(cif_wrkey(0, kWriteChannel, from, r.key.c_str(), length, buffer.data()), LibCall::kWrkey);
        previous = c_rec;
      }
      previous_key = r.key;
      ++written;
    });
    if (!step.is_ok()) return step;
    if (!sound) return Step::corrupt();
    track_progress(cv, t + 1, tracks);
    cv.progress(kItemRow, "RecordsDone", {TextArg::number(written)});
  }
  return Step::ok();
}

Step write_directory(Conversion& cv, const DirectoryGeometry& g, int tracks) {
  std::array<char, kRecordMax> buffer{};
  bool first = true;
  int written = 0;
  for (int t = 0; t < tracks; ++t) {
    if (!cv.spool.spool_read_track(t)) return Step::corrupt();
    Step step = Step::ok();
    walk_directory_track(cv.spool.block(), g, [&](const DirectoryRecord& r) {
      if (!step.is_ok()) return;
      const int length = copy_record(r.data, buffer);
      // The first record found becomes record 0, whichever track it is on, since the flag outlasts
      // the track; the rest are added by key.
      step = first ? check(cif_wrrec(0, kWriteChannel, 0, r.key.c_str(), length, buffer.data()), LibCall::kWrrec)
                   : check(cif_wrkey(0, kWriteChannel, 0, r.key.c_str(), length, buffer.data()), LibCall::kWrkey);
      first = false;
      ++written;
    });
    if (!step.is_ok()) return step;
    track_progress(cv, t + 1, tracks);
    cv.progress(kItemRow, "RecordsDone", {TextArg::number(written)});
  }
  return Step::ok();
}

// A dry run of the walk that write_document makes, with the text thrown away: it finds a broken
// document without writing anything, and stops at the first.
bool text_area_sound(Conversion& cv, const OldTextDirectory& dir, int tracks) {
  for (const OldDocument& doc : dir.documents)
    if (!walk_document(spooled_tracks(cv), tracks, doc, [](std::span<const std::uint8_t>) {})) return false;
  return true;
}

Step write_text_area(Conversion& cv, int vol, const std::string& name, const OldTextDirectory& dir, int tracks) {
  HeldArea area;
  if (Step opened = area.open(vol, name); !opened.is_ok()) return opened;
  int written = 0;
  for (const OldDocument& doc : dir.documents) {
    cv.progress(kStepRow, "DocumentShown", {TextArg::text(doc.name)});
    // An early return leaves the unlocking and closing to HeldArea; documents already written stay
    // in the area.
    if (Step step = write_document(cv, area.tfa(), doc, tracks); !step.is_ok()) return step;
    cv.progress(kItemRow, "DocumentsDone", {TextArg::number(++written)});
  }
  // The area's own stamp is set by volume and name after the last document, while the area is
  // still held.
  if (dir.has_area_stamp &&
      cif_timestamp(kSetTimestamp, kAreaStamp, 0, vol, name.c_str(), static_cast<int>(dir.area_timestamp)) != 1)
    return Step::failed(LibCall::kTimestamp);
  return area.close();
}

}  // namespace tapeload
