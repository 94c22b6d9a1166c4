// SRM functions, the terminal query and the gateway call of the system
// routines.
#include "interp/statements/srm.h"

#include <termios.h>

#include <cstdio>

#include "interp/core/machine.h"
#include "interp/core/operand.h"
#include "interp/core/services.h"
#include "interp/core/sys_io.h"
#include "interp/core/syserr.h"
#include "interp/data/devmap.h"
#include "interp/gateway/callvurn.h"
#include "interp/statements/parts_port.h"
#include "interp/statements/systask.h"
#include "interp/term/ports.h"
#include "interp/term/term_state.h"

namespace interp::statements {

using namespace core;

namespace {

constexpr int kSrmDate = 4;
constexpr int kSrmDeviceMap = 14;
constexpr int kSrmPrinterInfo = 23;
constexpr std::uint8_t kDateLead = 0x83;

constexpr int kQueryFlowControl = 48;
constexpr int kSetFlowControl = 49;
constexpr int kQueryBlockBytes = 6;  // words 0..2

// The slot number in N0 as a user page byte; error 21 for anything else.
int slot_of_n0() {
  // Both -1 and 256 become 255, so the cast cannot wrap a bad number onto another slot.
  const std::int64_t n0 = nreg_get(0);
  return n0 < 0 || n0 > 255 ? 255 : static_cast<int>(n0);
}

void check_inside(const std::uint8_t* at, int bytes) {
  if (!addr_in_machine(at, static_cast<std::size_t>(bytes))) il_error(err::kBufferOverflow);
}

// k counts words, not bytes, and the low byte comes first: word 2 is bytes 4 and 5, and 0x30 0x00
// reads as 48.
std::uint16_t word_at(const std::uint8_t* block, int k) {
  return static_cast<std::uint16_t>(block[2 * k] | block[2 * k + 1] << 8);
}
void set_word(std::uint8_t* block, int k, std::uint16_t value) {
  block[2 * k] = static_cast<std::uint8_t>(value);
  block[2 * k + 1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

// The time follows the date directly, so its offset depends on the year form: 2024 gives 1 + 10 +
// 8 = 19 bytes, 1999 with its two-digit year 1 + 8 + 8 = 17.
int srm_date_time(const std::tm& tm, std::uint8_t* to) {
  char date[48], time[48];
  if (tm.tm_year < 100)
    std::snprintf(date, sizeof date, "%.2d/%.2d/%.2d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100);
  else
    std::snprintf(date, sizeof date, "%.2d/%.2d/%.4d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
  std::snprintf(time, sizeof time, "%.2d:%.2d:%.2d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  to[0] = kDateLead;
  const int n = 1 + str_to_hibit(date, to + 1, 10);
  return n + str_to_hibit(time, to + n, 8);
}

void sys_srm() {
  const int slot = slot_of_n0();
  ptr_init_dispatch(slot);
  std::uint8_t* p = param_address(slot);
  // STATUS selects the function and is then overwritten with its result.
  switch (page().status) {
    case kSrmDate: {
      check_inside(p, kSrmDateBytes);
      const std::time_t now = std::time(nullptr);
      std::tm tm{};
      localtime_r(&now, &tm);
      srm_date_time(tm, p);
      page().status = 0;
      break;
    }
    case kSrmDeviceMap:
      check_inside(p, 1 + static_cast<int>(kDeviceRecordSize));
      devmap_request(p);
      page().status = 0;
      break;
    case kSrmPrinterInfo:
      check_inside(p, 1 + kPrinterInfoBytes);
      // The number is taken from the field's first two bytes, low byte first, before the call; the
      // description then starts at the second byte and overwrites the high half. Hence the check
      // for one byte more than kPrinterInfoBytes.
      page().status = static_cast<std::uint8_t>(parts_port().printer_info(p[0] | p[1] << 8, p + 1));
      break;
    default:
      il_error(err::kInvalidSrmFunction, page().status);
  }
}

void sys_termquery() {
  const std::int64_t n0 = nreg_get(0);
  // A slot is two bytes wide, so its second byte must also lie in the partition: with a size of
  // 100, N0 = 98 is the last one accepted.
  if (n0 < 0 || n0 + 1 >= static_cast<std::int64_t>(g_machine.part_size))
    il_error(err::kBufferPointerOutOfBounds, static_cast<int>(n0 & 0xFF));
  const std::uint16_t at = slot_get(static_cast<int>(n0));
  std::uint8_t* block = part() + at;
  // Checking all six bytes here lets every function below use words 0 to 2 without a test of its
  // own.
  if (!addr_in_machine(block, kQueryBlockBytes)) il_error(err::kBufferPointerOutOfBounds, at >> 8);
  // Word 0 carries the function in and the result out: 0 when done, 1 for a failed query or an
  // unknown function.
  switch (word_at(block, 0)) {
    case kQueryFlowControl: {
      termios modes{};
      if (tty_ioctl_get(term::port_fd(term::g_term.port), &modes) != 0) {
        set_word(block, 0, 1);
        break;
      }
      // The sense is inverted: 0 means XON/XOFF is on, 32768 that it is off.
      set_word(block, 1, (modes.c_iflag & IXON) != 0 ? 0 : 32768);
      set_word(block, 0, 0);
      break;
    }
    case kSetFlowControl:
      // Word 2 is passed on as it stands; as in the key load, 1 turns XON/XOFF off and 0 ends
      // that.
      term::port_flow_control(word_at(block, 2));
      set_word(block, 0, 0);
      break;
    default:
      set_word(block, 0, 1);
  }
}

void sys_callvurn() { gateway::callvurn(); }

}  // namespace interp::statements
