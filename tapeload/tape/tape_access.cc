#include "tapeload/tape/tape_access.h"

#include <fcntl.h>
#include <unistd.h>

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

// The control request on an open descriptor; a failure closes the device
// and is the fatal host error "TAPE_IOCTL".
void control(Tape& tape) {
  if (sys_tape_control(tape.fd) != TapeControl::kFailed) return;
  const int error = errno;
  (void)vurn::sys_close_checked(tape.fd);  // the failure reported is the request's
  tape.fd = -1;
  tape.blocks_read = 0;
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
      tape.blocks_read = 0;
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
  tape.blocks_read = 0;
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
  std::int64_t got = vurn::sys_read_some(tape.fd, tape.buffer.data(), tape.buffer.size());
  for (int retry = 0; got == 0 && retry < kZeroReadRetries; ++retry)
    got = vurn::sys_read_some(tape.fd, tape.buffer.data(), tape.buffer.size());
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
  const ArchiveHeader found = decode_header(BlockView(tape.buffer));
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
