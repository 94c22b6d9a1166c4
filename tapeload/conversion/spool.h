// The spool file of the conversion: a private host file holding a window of
// consecutive tracks of the element being converted, read from the tape.
// The element's readers take its tracks from here; when a track lies behind
// the window, the window moves on to it.
//
// The file is made new for each element (never a file that was there: a
// name ending in "XXXXXX" is made unique, any other must not exist; mode
// 0600, no link followed) and removed after it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tapeload/tape/tape_format.h"
#include "tapeload/tape/tape_ui.h"

namespace tapeload {

// A block of the tape by its track number (tape_seek_track): a fatal error
// when it cannot be read.
using TapeTrack = std::function<BlockView(int track)>;

// The part of a spool name that asks for a unique name.
inline constexpr const char* kUniqueSuffix = "XXXXXX";

class Spool {
 public:
  // `ui` shows host errors (fatal); `window` is the spool size in tracks.
  // Both references must outlive the spool.
  Spool(TapeUi& ui, const TapeTrack& tape, int window) : ui_(&ui), tape_(&tape), window_(window < 1 ? 1 : window) {}
  ~Spool();  // removes a file still there, quietly
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Makes the file for one element; the host error "open" when it cannot.
  void create(const std::string& name);
  // Closes and removes the file; a failing removal is the host error
  // "unlink".
  void remove();
  const std::string& path() const { return path_; }

  // The element of `length` tracks from tape track `start`: checks that
  // `count` tracks fit the file system (below 95 % of its free space, else
  // the host error "write" with ENOSPC) and spools its first `count` tracks.
  void cnv_spool_element(int start, int count, int length);

  // Reads track t of the element into block(), moving the window to
  // [t, t + window - 1] (within the element) when t lies outside it. A
  // window that would move back is refused (false: the element is read out
  // of order, which only its raw copy may ask for).
  bool spool_read_track(int t);
  BlockView block() const { return BlockView(shown_, kBlockSize); }
  void allow_backwards(bool allowed) { backwards_ = allowed; }

  // Tracks read from the tape for this element so far (progress).
  int tracks_read() const { return tracks_read_; }

 private:
  void fill(int first, int last);

  TapeUi* ui_;
  const TapeTrack* tape_;
  int window_;
  std::string path_;
  int fd_ = -1;
  int start_ = 0;       // the element's first tape track
  int length_ = 0;      // its tracks
  int first_ = 0;       // the window: tracks first_ .. last_ of the element
  int last_ = -1;
  int in_block_ = -1;   // the track block() shows
  bool backwards_ = false;
  int tracks_read_ = 0;
  // The file is written and read in runs of tracks: run_ holds the tracks
  // run_first_ .. run_first_ + run_count_ - 1 of the element as read from
  // the file or last written to it (none while a run is being filled).
  std::vector<std::uint8_t> run_;
  int run_first_ = 0;
  int run_count_ = 0;
  Block empty_ = {};
  const std::uint8_t* shown_ = empty_.data();
};

}  // namespace tapeload
