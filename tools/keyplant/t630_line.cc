#include "tools/keyplant/t630_line.h"

#include <termios.h>

#include <array>

#include "vurn/format/pfk_codec.h"
#include "vurn/format/pfk_frame.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/sys_tty.h"

namespace keyplant {

namespace {

// The terminal's identification: VTIME tenths of a second.
constexpr cc_t kIdentifyTenths = 127;

// The terminal's modes for a dialogue with it, given back when it ends:
// non-canonical without echo and without XON/XOFF (an answer byte is data,
// never flow control), VMIN and VTIME as given.
class Dialogue {
 public:
  Dialogue(int fd, cc_t min, cc_t time) : fd_(fd) {
    if (!vurn::sys_tty_get(fd, saved_)) return;
    termios modes = saved_;
    modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHOK | ECHONL);
    modes.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    modes.c_cc[VMIN] = min;
    modes.c_cc[VTIME] = time;
    active_ = vurn::sys_tty_set(fd, modes);
  }
  ~Dialogue() {
    if (active_) (void)vurn::sys_tty_set(fd_, saved_);  // nothing more can be done when it fails
  }
  Dialogue(const Dialogue&) = delete;
  Dialogue& operator=(const Dialogue&) = delete;
  bool active() const { return active_; }

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

}  // namespace

bool T630Line::write(std::string_view chars) { return vurn::sys_write_all(out_, chars.data(), chars.size()); }

void T630Line::discard_input() {
  (void)vurn::sys_tty_discard_input(in_);  // no terminal: nothing is pending there
}

int T630Line::read_byte() {
  std::uint8_t b = 0;
  return vurn::sys_read_some(in_, &b, 1) == 1 ? b : -1;
}

bool T630Line::identify() {
  const Dialogue dialogue(in_, 0, kIdentifyTenths);
  if (!dialogue.active()) return false;
  discard_input();
  if (!write("\x1b%")) return false;
  const int answer = read_byte();
  return answer >= 0 && (answer & 3) == 2;
}

int T630Line::send_record(std::span<const std::uint8_t> record) {
  const Dialogue dialogue(in_, 1, 0);
  vurn::PfkEntries entries(record);
  vurn::PfkEntry entry;
  std::array<char, vurn::kPfkFrameMax> frame;
  while (entries.next(&entry)) {
    if (!write({frame.data(), vurn::pfk_frame(entries.type(), entry, frame)})) return kNoAnswer;
    const int answer = read_byte();
    if (answer == vurn::kPfkAck) continue;
    if (answer != vurn::kPfkNak) return kNoAnswer;
    const int error = read_byte();
    return error > 0 ? error : kNoAnswer;
  }
  return 0;
}

}  // namespace keyplant
