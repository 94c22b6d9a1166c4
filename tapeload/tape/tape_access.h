// Access to the archive tape through the host tape device: open, close,
// rewind, block reads, the change of cartridges with their label check, and
// seeking a track (where tracks lie: tape_format.h). Failures are shown
// through the TapeUi; fatal ones throw LevelJump to the top level.
//
// The position: `cartridge` is the cartridge in the drive and
// `blocks_read` the blocks read from it since it was opened, so
// tape_block() is block blocks_read - 1 of that cartridge.
//
// A tape device returns one block for each read. An image file of a
// cartridge (a regular file) is read kReadAheadBlocks blocks a host call
// instead; the blocks are handed out one by one as the device's would be,
// a short or failing read is reported at the block it reaches, and what was
// read ahead goes when the device is closed (a rewind, a change of
// cartridge).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tapeload/tape/tape_codec.h"
#include "tapeload/tape/tape_format.h"
#include "tapeload/tape/tape_ui.h"

namespace tapeload {

inline constexpr const char* kInitialDevicePath = "/dev/nqic11.9";
// The device of drive 0 and of drive 1.
inline constexpr const char* kDrivePaths[] = {"/dev/nqic11", "/dev/n1qic11"};
// Reads that return 0 bytes (a file mark, the end of the tape) are tried
// again this often before the read fails; a zero-byte read is never a block.
inline constexpr int kZeroReadRetries = 8;
// Blocks an image file gives for one host read.
inline constexpr std::size_t kReadAheadBlocks = 32;

struct Tape {
  explicit Tape(TapeUi& ui_in) : ui(&ui_in) {}
  ~Tape();  // closes the device without asking anything
  Tape(const Tape&) = delete;
  Tape& operator=(const Tape&) = delete;

  TapeUi* ui;                         // not owned; outlives the tape
  std::string path = kInitialDevicePath;
  int fd = -1;                        // -1 while closed
  int cartridge = 0;                  // in the drive; 0 while not known
  int blocks_read = 0;                // from this cartridge since it was opened
  ArchiveHeader header;               // the archive's (name, mark, date, time, tpt)
  // The block read last (tape_block()): in device_block when a device is
  // read, inside `ahead` when an image file is.
  Block device_block = {};
  const std::uint8_t* block = device_block.data();
  // An image file open: the bytes read from it and not yet handed out as
  // blocks are ahead[ahead_at, ahead_end). Sized once, so `block` stays
  // valid.
  bool image_file = false;
  std::vector<std::uint8_t> ahead;
  std::size_t ahead_at = 0;
  std::size_t ahead_end = 0;
};

// The block read last; valid until the next read.
inline BlockView tape_block(const Tape& tape) { return BlockView(tape.block, kBlockSize); }

// Opens the device read-only; when it cannot be opened the window
// "CantOpenAuxDev" offers to try again (1) or to go back to the main menu.
void tape_open(Tape& tape);
// Issues the control request (a rewind on a tape) and closes; nothing when
// closed.
void tape_close(Tape& tape);
// When blocks were read: "Rewinding", close and open again.
void tape_rewind(Tape& tape);
// Reads the next block (tape_block()); a block that cannot be read whole is
// the fatal error "AuxReadFailed".
void tape_read_block(Tape& tape);
// Asks for cartridge n and reads its label until one is accepted.
void tape_change_media(Tape& tape, int n);
// The block read last as the label of cartridge n: true when accepted.
bool tape_check_label(Tape& tape, int n);
// Afterwards tape_block() is track t.
void tape_seek_track(Tape& tape, int t);
// The track of tape_block(); -1 when not known.
int tape_current_track(const Tape& tape);

}  // namespace tapeload
