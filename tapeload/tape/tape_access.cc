#include "tapeload/tape/tape_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tapeload/screens/levels.h"
#include "tapeload/tape/sys_tape.h"
#include "vurn/host/sys_io.h"

namespace tapeload {
namespace {

constexpr int kCantOpenChoices = 2;   // 1 try again, 2 main menu
constexpr int kBadLabelChoices = 3;   // 1 another cartridge, 2 main menu, 3 take it
constexpr int kTryAgain = 1;
constexpr int kMainMenu = 2;

[[noreturn]] void to_top_level() { throw LevelJump{Level::kTop}; }

// The descriptor is closed (or about to be): nothing is read from it any
// more, nothing read ahead is kept.
void forget_position(Tape& tape) {
  tape.blocks_read = 0;
  tape.image_file = false;
  tape.ahead_at = 0;
  tape.ahead_end = 0;
}

// One read of the device as a block is read: repeated while it returns 0
// bytes (a file mark, the end of the tape), kZeroReadRetries times at most.
std::int64_t read_device(int fd, std::uint8_t* into, std::size_t size) {
  std::int64_t got = vurn::sys_read_some(fd, into, size);
  for (int retry = 0; got == 0 && retry < kZeroReadRetries; ++retry) got = vurn::sys_read_some(fd, into, size);
  return got;
}

// The next block: its bytes (kBlockSize when whole, and then it is the
// block read last; fewer when the image ends inside it), 0 at the end, or
// -1 with errno. A device is read one block a call; an image file is read
// ahead, and a read that ends or fails is made when the block it reaches
// is asked for, so it is reported there as the device's read would be.
std::int64_t next_block(Tape& tape) {
  if (!tape.image_file) {
    tape.block = tape.device_block.data();
    return read_device(tape.fd, tape.device_block.data(), tape.device_block.size());
  }
  if (tape.ahead_at == tape.ahead_end) {
    const std::int64_t got = read_device(tape.fd, tape.ahead.data(), tape.ahead.size());
    if (got <= 0) return got;
    tape.ahead_at = 0;
    tape.ahead_end = static_cast<std::size_t>(got);
  }
  const std::size_t size = std::min(kBlockSize, tape.ahead_end - tape.ahead_at);
  if (size == kBlockSize) tape.block = tape.ahead.data() + tape.ahead_at;
  tape.ahead_at += size;
  return static_cast<std::int64_t>(size);
}

// The control request on an open descriptor; a failure closes the device
// and is the fatal host error "TAPE_IOCTL".
void control(Tape& tape) {
  if (sys_tape_control(tape.fd) != TapeControl::kFailed) return;
  const int error = errno;
  (void)vurn::sys_close_checked(tape.fd);  // the failure reported is the request's
  tape.fd = -1;
  forget_position(tape);
  errno = error;
  tape.ui->host_error("TAPE_IOCTL", tape.path.c_str());
}

}  // namespace

Tape::~Tape() {
  if (fd >= 0) vurn::sys_close(fd);
}

void tape_open(Tape& tape) {
  if (tape.fd >= 0) tape_close(tape);
  for (;;) {
    // Outside the data tree: the tape device.
    tape.fd = vurn::sys_open(tape.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (tape.fd >= 0) {
      forget_position(tape);
      // Anything but a regular file (a tape, a pipe), or a descriptor that
      // cannot be asked, is read a block a call.
      struct stat st {};
      tape.image_file = vurn::sys_fstat(tape.fd, st) && S_ISREG(st.st_mode);
      if (tape.image_file && tape.ahead.empty()) tape.ahead.resize(kReadAheadBlocks * kBlockSize);
      return;
    }
    const int choice =
        tape.ui->error("CantOpenAuxDev", "CantOpenAuxDevHlp", TextArg::text(tape.path), errno, kCantOpenChoices);
    if (choice != kTryAgain) to_top_level();
  }
}

void tape_close(Tape& tape) {
  if (tape.fd < 0) return;
  control(tape);
  const int fd = tape.fd;
  tape.fd = -1;
  forget_position(tape);
  if (vurn::sys_close_checked(fd) != 0 && errno != EINTR && errno != EMLINK)
    tape.ui->host_error("close", tape.path.c_str());
}

void tape_rewind(Tape& tape) {
  if (tape.fd < 0 || tape.blocks_read == 0) return;
  tape.ui->status("Rewinding");
  tape_close(tape);
  tape_open(tape);
}

void tape_read_block(Tape& tape) {
  const std::int64_t got = next_block(tape);
  if (got != static_cast<std::int64_t>(kBlockSize)) {
    const int error = got < 0 ? errno : 0;
    char text[64];
    std::snprintf(text, sizeof text, "streamer=%d (%d bytes read)", tape.fd, got < 0 ? 0 : static_cast<int>(got));
    (void)tape.ui->error("AuxReadFailed", "AuxReadFailedHlp", TextArg::text(text), error, kFatal);
    to_top_level();
  }
  ++tape.blocks_read;
}

bool tape_check_label(Tape& tape, int n) {
  const ArchiveHeader found = decode_header(tape_block(tape));
  if (!found.has_mark) {
    (void)tape.ui->error("NotArchiveTape", "NotArchiveTapeHelp", TextArg(), 0, kOneKey);
    return false;
  }
  if (std::strcmp(found.name.data(), tape.header.name.data()) == 0 && found.cartridge == n &&
      found.tpt == tape.header.tpt)
    return true;
  char text[96];
  std::snprintf(text, sizeof text, "%-3d%-9s%-12d%-3d%-9s%d", n, tape.header.name.data(), tape.header.tpt,
                found.cartridge, found.name.data(), found.tpt);
  const int choice = tape.ui->error("BadArcLable", "BadArcLableHelp", TextArg::text(text), 0, kBadLabelChoices);
  if (choice == kTryAgain) return false;
  if (choice == kMainMenu) to_top_level();
  return true;
}

void tape_change_media(Tape& tape, int n) {
  for (;;) {
    tape.ui->status("InsertMediaN", {TextArg::number(n)});
    tape.ui->wait_key();
    tape_open(tape);
    control(tape);
    tape.cartridge = n;
    if (n > 1) tape.ui->status("InProgress");
    tape_read_block(tape);
    if (tape_check_label(tape, n)) return;
  }
}

void tape_seek_track(Tape& tape, int t) {
  const int tpt = tape.header.tpt;
  if (t < 0 || tpt < kTracksPerCartridgeMin) {
    (void)tape.ui->error("BadLabel", "FatalErrorHelp", TextArg::number(t), 0, kFatal);
    to_top_level();
  }
  const int cartridge = track_cartridge(t, tpt);
  const int block = track_block(t, tpt);
  if (tape.fd < 0 || tape.cartridge != cartridge) {
    tape_change_media(tape, cartridge);
  } else if (tape.blocks_read - 1 > block) {
    tape_rewind(tape);
  }
  while (tape.blocks_read - 1 < block) tape_read_block(tape);
}

int tape_current_track(const Tape& tape) {
  if (tape.fd < 0 || tape.blocks_read == 0 || tape.cartridge == 0) return -1;
  const int block = tape.blocks_read - 1;
  if (tape.cartridge != 1 && block == 0) return -1;
  return block_track(tape.cartridge, block, tape.header.tpt);
}

}  // namespace tapeload
