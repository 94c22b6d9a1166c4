// The machine utilities. Every area a sub-function reads or writes is
// checked against the machine's memory first: a count that runs out of it is
// error 6, a pointer that lies outside it error 22.
#include "interp/statements/sys_mach.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "interp/core/machine.h"
#include "interp/core/runtime.h"
#include "interp/core/shutdown.h"
#include "interp/core/syserr.h"
#include "interp/core/term_port.h"
#include "interp/statements/broadcasts.h"
#include "interp/statements/sys_routines.h"
#include "interp/statements/systask.h"
#include "interp/term/output.h"
#include "interp/term/term_state.h"

namespace interp::statements {

using namespace core;

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr int kDumpBytes = 16;
constexpr int kKeyOptions = 0x181;
constexpr int kNoKeyTranslation = 0x100;
constexpr int kStatusLineChars = 80;
constexpr int kPathChars = 256;
constexpr int kParamOffset = 176;  // a, b, c, d, then the carry slot, behind X's initial pointer
// A full block is 132 bytes: 3 of header, these 128 and one checksum byte.
constexpr int kBlockData = 128;
constexpr int kBlockHeader = 3;
constexpr std::uint8_t kBlockStart = 0x01;
// STATUS after sub-function 15: 254 when the block filled up, so the program calls again; 255 when
// the source ran out first.
constexpr std::uint8_t kBlockFull = 254;
constexpr std::uint8_t kBlockLast = 255;

// The low 32 bits of a register; its high word keeps its value.
void set_low(int reg, std::uint32_t value) {
  const auto old = static_cast<std::uint64_t>(nreg_get(reg));
  nreg_set(reg, static_cast<std::int64_t>((old & 0xffffffff00000000ULL) | value));
}

std::uint8_t& flag(int k) { return page().flag[k]; }

// [at, at + count) must lie in the machine: error 22 when at itself does
// not, error 6 when the count runs out of it.
void check_area(const std::uint8_t* at, std::int64_t count) {
  // One byte is tested first so that a bad pointer and a bad length get different errors. The page
  // reported is the offset divided by 256: offset 0x1234 is reported as 18.
  if (!addr_in_machine(at, 1)) {
    const auto offset = at - part();
    il_error(err::kBufferPointerOutOfBounds, static_cast<int>((offset >> 8) & 0xFF));
  }
  // The sign is tested before the cast, which would turn a negative count into a huge size.
  if (count < 0 || !addr_in_machine(at, static_cast<std::size_t>(count))) il_error(err::kBufferOverflow);
}

void put_hex(std::uint8_t byte) {
  term::term_putc(kHexDigits[byte >> 4]);
  term::term_putc(kHexDigits[byte & 0x0F]);
}

// Prints the bytes of a; b shows only in the result, where bit i is set when byte i differs.
// Differences at bytes 0 and 3 give 0x9. Bit numbers start again after 32 bytes.
std::uint32_t hex_dump_compare(const std::uint8_t* a, const std::uint8_t* b, int n) {
  std::uint32_t differ = 0;
  for (int i = 0; i < n; ++i) {
    put_hex(a[i]);
    term::term_putc(' ');
    if (a[i] != b[i]) differ |= 1U << (i % 32);
  }
  return differ;
}

// Bit 7 is dropped before the test, so 0xC1 prints as A, while 0x8A becomes a line feed and prints
// as c.
void print_printable(const std::uint8_t* a, int n, char c) {
  for (int i = 0; i < n; ++i) {
    const int ch = a[i] & 0x7F;
    term::term_putc(ch < 32 || ch == 127 ? c : ch);
  }
}

// A byte whose mask bit is clear takes three blanks, the width of a printed byte, so the columns
// line up with those of hex_dump_compare.
void hex_dump_masked(const std::uint8_t* a, int n, std::uint32_t mask) {
  for (int i = 0; i < n; ++i) {
    if ((mask >> (i % 32) & 1) != 0) {
      put_hex(a[i]);
    } else {
      term::term_putc(' ');
      term::term_putc(' ');
    }
    term::term_putc(' ');
  }
}

void copy_strerror(int n, std::uint8_t* area) { str_to_hibit(std::strerror(n), area, kPageBytes); }

// A NUL-terminated string of at most max characters in the machine.
std::string machine_string(const std::uint8_t* at, int max) {
  std::string s;
  // The address is tested before the byte is read, so a string without a NUL ends at max or at the
  // end of memory.
  for (int i = 0; i < max && addr_in_machine(at + i, 1) && at[i] != 0; ++i) s += static_cast<char>(at[i]);
  return s;
}

// Checks the pointer alone; callers check the length they go on to use.
std::uint8_t* current(Buffer b) {
  std::uint8_t* at = buf_current(b);
  check_area(at, 0);
  return at;
}

// 3: N0 bytes one position down, then a 0 byte behind them.
void move_down() {
  std::uint8_t* at = current(Buffer::kR);
  const std::int64_t count = nreg_get(0);
  // Must come before the area check: a count of -1 would ask for 0 bytes there, and the move would
  // then get a huge size.
  if (count < 0) il_error(err::kBufferOverflow);
  // The area starts one byte early because the move stores there. With N0 = 3 and the pointer at
  // A, XABC becomes ABC and a 0 byte; with N0 = 0 just the byte before the pointer is cleared.
  check_area(at - 1, count + 1);
  std::memmove(at - 1, at, static_cast<std::size_t>(count));
  at[count - 1] = 0;
}

// 4: N1 bytes one position up; the byte at the pointer stays.
void move_up() {
  std::uint8_t* at = current(Buffer::kR);
  const std::int64_t count = nreg_get(1);
  if (count < 0) il_error(err::kBufferOverflow);
  // One byte more than the count, for the last byte moved up: with N1 = 3, ABC and the byte behind
  // it become AABC.
  check_area(at, count + 1);
  std::memmove(at + 1, at, static_cast<std::size_t>(count));
}

// 12: raw read into the address held at user page byte N0.
void raw_read() {
  const std::int64_t n0 = nreg_get(0);
  if (n0 < 0 || n0 + 1 >= kUserPageBytes) il_error(err::kBufferPointerOutOfBounds, static_cast<int>(n0 & 0xFF));
  // The offset counts as signed 16 bits: 0xFFF0 means 16 bytes before the partition, and
  // check_area decides whether that is in the machine.
  const auto offset = static_cast<std::int16_t>(slot_get(static_cast<int>(n0)));
  std::uint8_t* target = part() + offset;
  const int length = page().length;
  // LENGTH 0 stands for 256 bytes, as it does in raw_input, so the check must use the same
  // reading.
  check_area(target, length == 0 ? 256 : length);
  int options = flag(0);
  if (!(term::adapter_active() && length == 1)) options |= kNoKeyTranslation;
  // The division drops the remainder: N1 = 95 gives 9, and anything below 10 gives 0. raw_input
  // ignores the value unless the options ask for a time-out.
  page().status = static_cast<std::uint8_t>(raw_input(target, length, options, static_cast<int>(nreg_get(1) / 10)));
  // raw_input has by now replaced LENGTH with the number of bytes stored, so this and N0 report
  // the count read, not the count asked for.
  page().char_col = page().length;
  nreg_set(0, page().length);
}

// 13: F5 += the LENGTH bytes at the current pointer named by N0.
void checksum() {
  const std::int64_t n0 = nreg_get(0);
  // Any other N0 leaves F5 and STATUS as they were.
  if (n0 != 2 && n0 != 6 && n0 != 10 && n0 != 14 && n0 != 18) return;
  std::uint8_t* at = current(*buffer_of_code(static_cast<int>(n0)));
  check_area(at, page().length);
  // Starts from F5, so a long area can be summed over several calls; the program clears F5 before
  // the first. Sums wrap at 256: 0xF0 + 0x20 gives 0x10.
  std::uint8_t sum = flag(5);
  for (int i = 0; i < page().length; ++i) sum = static_cast<std::uint8_t>(sum + at[i]);
  flag(5) = sum;
  page().status = 0;
}

// The four parameters are copies, but carry points into the machine, because the byte kept there
// must outlast the call.
struct TransferParams {
  std::uint8_t a, b, c, d;
  std::uint8_t* carry;
};

TransferParams transfer_params() {
  std::uint8_t* at = part() + slot_get(kBufferInfo[static_cast<int>(Buffer::kX)].init_slot) + kParamOffset;
  check_area(at, 5);
  return {at[0], at[1], at[2], at[3], at + 4};
}

// Output of the transforms into W, checked byte by byte.
struct Writer {
  std::uint8_t* start;
  int count = 0;
  // The output length depends on the data, so it cannot be checked before the loop starts.
  void put(std::uint8_t byte) {
    check_area(start + count, 1);
    start[count++] = byte;
  }
};

// 14: escape-pair translation of N11 bytes from R to W.
void translate_pairs() {
  // Replaces each pair c d by a b, leaving out an a or b that is 0. With a = 0D, b = 0, c = 0D, d
  // = 0A, the bytes 41 0D 0A 42 become C1 0D C2: plain data gets bit 7 unless F7 is 2, the
  // replacement goes out unchanged.
  const TransferParams p = transfer_params();
  const std::uint8_t m = flag(7) == 2 ? 0x00 : 0x80;
  const std::uint8_t* src = current(Buffer::kR);
  Writer out{current(Buffer::kW)};
  std::int64_t left = nreg_get(11);
  if (left > 0) check_area(src, left);
  int read = 0;
  auto replacement = [&] {
    if (p.a != 0) out.put(p.a);
    if (p.b != 0) out.put(p.b);
  };
  while (left-- > 0) {
    const std::uint8_t x = src[read++];
    flag(0) = x;
    // F6 is 1 while a c has been read but not yet written. It lives in the user page, so a pair
    // split between two calls is still recognised.
    if (flag(6) == 0) {
      if (x != p.c) {
        out.put(x | m);
      } else if (p.d != 0) {
        flag(6) = 1;
      } else {
        replacement();
      }
    } else if (x == p.d) {
      flag(6) = 0;
      replacement();
    } else {
      // The held c was plain data after all. If x is another c, F6 stays 1 because that one may
      // begin a pair: c c d gives c and then the replacement.
      out.put(p.c | m);
      if (x != p.c) {
        flag(6) = 0;
        out.put(x | m);
      }
    }
  }
  nreg_set(11, left);
  buf_advance(Buffer::kR, read);
  buf_advance(Buffer::kW, out.count);
  page().status = 0;
}

// 15: one transfer block from Z (current up to initial) into W. A pending
// output byte is carried to the next call, never dropped at a block end;
// an escape byte with nothing behind it in the source is plain data.
void build_block() {
  const TransferParams p = transfer_params();
  // F7 = 2 keeps all eight bits of plain data; otherwise bit 7 is removed.
  const std::uint8_t m = flag(7) == 2 ? 0xFF : 0x7F;
  // The source runs from Z's current pointer up to its initial one; when the current pointer is
  // not below the initial one, it is empty.
  const int z_from = slot_get(kBufferInfo[static_cast<int>(Buffer::kZ)].cur_slot);
  const int z_to = slot_get(kBufferInfo[static_cast<int>(Buffer::kZ)].init_slot);
  const std::uint8_t* src = part() + z_from;
  const int length = z_to > z_from ? z_to - z_from : 0;
  check_area(src, length);
  buf_rewind_init(Buffer::kW);
  buf_rewind(Buffer::kW);
  Writer out{buf_current(Buffer::kW)};
  // F5 sums the data bytes only, since the header goes through out.put and not through output.
  // With F9 = 5 the header is 01 05 FA; F9 is not advanced here.
  flag(5) = 0;
  out.put(kBlockStart);
  out.put(flag(9));
  out.put(static_cast<std::uint8_t>(~flag(9)));
  // N11 carries the unfinished step between calls: 1 means d is still due, 2 means the byte in the
  // carry slot is. The program must leave both alone until the next call.
  std::int64_t pending = nreg_get(11);
  int read = 0;
  std::uint8_t status = kBlockLast;
  auto output = [&](std::uint8_t byte) {
    out.put(byte);
    flag(5) = static_cast<std::uint8_t>(flag(5) + byte);
    // The count includes the header, so this is true at 131 bytes; the checksum is then byte 132,
    // and the new status ends the loop.
    if (out.count == kBlockHeader + kBlockData) {
      out.put(flag(5));
      status = kBlockFull;
    }
  };
  // A pending byte keeps the loop going even when the source is used up.
  while (status != kBlockFull && (pending != 0 || read < length)) {
    if (pending == 1) {
      pending = 0;
      if (p.d != 0) output(p.d);
    } else if (pending == 2) {
      pending = 0;
      if (*p.carry == p.b) {
        if (p.d != 0) output(p.d);
      } else {
        output(*p.carry & m);
      }
    } else {
      const std::uint8_t x = src[read++];
      if (x != p.a) {
        output(x & m);
      } else if (p.b == 0) {
        pending = 1;
        // Here a alone becomes c d. If c fills the block, N11 stays 1 and d opens the data of the
        // next one.
        output(p.c);
      } else if (read < length) {
        *p.carry = src[read++];
        pending = 2;
        // For the pair a b this sends c, and the next round sends d; for any other follower, a
        // goes out and the follower after it.
        output(*p.carry == p.b ? p.c : p.a & m);
      } else {
        output(x & m);
      }
    }
  }
  // A short last block gets neither padding nor a checksum byte; its sum stays in F5. Exactly 128
  // plain bytes end with 254, and the next call then builds a bare header with 255.
  if (status == kBlockLast) pending = 0;
  nreg_set(11, pending);
  buf_advance(Buffer::kW, out.count);
  buf_advance(Buffer::kZ, read);
  page().status = status;
}

void status_line() {
  if (flag(0) != 0) {
    term_reset();
  } else {
    const std::uint8_t* at = current(Buffer::kZ);
    char text[kStatusLineChars + 1] = {};
    int n = 0;
    // Bit 7 marks that more text follows, so the first byte without it is the last one shown: C1
    // C2 43 displays ABC.
    while (n < kStatusLineChars && addr_in_machine(at + n, 1)) {
      text[n] = static_cast<char>(at[n] & 0x7F);
      if ((at[n++] & 0x80) == 0) break;
    }
    text[n] = 0;
    ev_show_status_line(text, 0);
  }
  page().status = 0;
}

void unlink_file() {
  const std::string name = machine_string(current(Buffer::kZ), kPathChars - 1);
  const int r = unlink_regular_file(name.c_str());
  if (r >= 0) {
    page().status = static_cast<std::uint8_t>(r);
    return;
  }
  // Taken at once, before a later call can change errno.
  const int failure = errno;
  page().status = 255;
  nreg_set(0, failure);
  // The message goes to the start of Z's page, whatever Z's current pointer is.
  copy_strerror(failure, part() + kBufferInfo[static_cast<int>(Buffer::kZ)].page * kPageBytes);
}

// Runs op with the real user and group as the effective ones.
template <typename Op>
int as_real_user(Op op) {
  const uid_t euid = ::geteuid();
  const gid_t egid = ::getegid();
  const bool switch_ids = euid != ::getuid() || egid != ::getgid();
  // The group changes first here and last on the way back, so both group calls run under the
  // original effective user. An id of -1 leaves the real and saved ids as they are.
  if (switch_ids && (::setresgid(static_cast<gid_t>(-1), ::getgid(), static_cast<gid_t>(-1)) != 0 ||
                     ::setresuid(static_cast<uid_t>(-1), ::getuid(), static_cast<uid_t>(-1)) != 0))
    return -1;
  const int r = op();
  if (switch_ids) {
    // Callers read errno after a failed op, so the calls that restore the ids must not disturb it.
    const int failure = errno;
    if (::setresuid(static_cast<uid_t>(-1), euid, static_cast<uid_t>(-1)) != 0 ||
        ::setresgid(static_cast<gid_t>(-1), egid, static_cast<gid_t>(-1)) != 0) {
      // The saved ids hold the old ones: this cannot fail; keep the real
      // user's rights if it does.
    }
    errno = failure;
  }
  return r;
}

}  // namespace

int unlink_regular_file(const char* name) {
  // The test and the removal share one op, so both run with the same rights. A failed switch of
  // ids also returns -1, without touching the file.
  return as_real_user([name] {
    struct stat st {};
    if (::lstat(name, &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) return 1;
    return ::unlinkat(AT_FDCWD, name, 0) == 0 ? 0 : -1;
  });
}

// STATUS selects the sub-function and also takes the result. Sub-functions 9, 10 and 22, and
// numbers without a case, leave it as it was.
void sys_mach() {
  switch (page().status) {
    case 1: {
      std::uint8_t* at = current(Buffer::kZ);
      (void)raw_input(at, 1, kKeyOptions, 0);  // no time-out: always 0
      page().status = 0;
      break;
    }
    case 2:
      set_low(25, kWorkStringToken);
      page().status = 0;
      break;
    case 3:
      move_down();
      page().status = 0;
      break;
    case 4:
      move_up();
      page().status = 0;
      break;
    case 5: {
      const std::uint8_t* x = current(Buffer::kX);
      const std::uint8_t* y = current(Buffer::kY);
      // Both areas are checked before anything is printed, so an error leaves no half-written
      // line.
      check_area(x, kDumpBytes);
      check_area(y, kDumpBytes);
      // Sub-function 7 takes its mask from N24, so a program can follow this with a line showing
      // just the differing bytes.
      nreg_set(24, hex_dump_compare(x, y, kDumpBytes));
      out_flush();
      page().status = 0;
      break;
    }
    case 6: {
      const std::uint8_t* z = current(Buffer::kZ);
      check_area(z, kDumpBytes);
      print_printable(z, kDumpBytes, '.');
      out_flush();
      page().status = 0;
      break;
    }
    case 7: {
      const std::uint8_t* z = current(Buffer::kZ);
      check_area(z, kDumpBytes);
      hex_dump_masked(z, kDumpBytes, static_cast<std::uint32_t>(nreg_get(24)));
      out_flush();
      page().status = 0;
      break;
    }
    case 8: {
      std::string path;
      // Bit 7 is removed before the test for the end, so 0x80 ends the path as 0 does.
      for (int i = 0; i < kPathChars && page().key + i < part() + g_machine.part_size; ++i) {
        const char c = static_cast<char>(page().key[i] & 0x7F);
        if (c == 0) break;
        path += c;
      }
      // An empty path still puts the alternate ports back on the user terminal, and gives STATUS
      // 1.
      page().status = static_cast<std::uint8_t>(assign_device_fds(path.c_str()));
      break;
    }
    case 9:
      nreg_set(0, g_settings.monitor_enable ? 1 : 0);
      break;
    case 10:
      g_settings.monitor_enable = nreg_get(0) != 0;
      break;
    case 11:
      // Written and flushed first, as nothing after shutdown_exit is meant to run; the case has no
      // break for the same reason.
      term_write_string("\n");
      out_flush();
      shutdown_exit();
    case 12:
      raw_read();
      break;
    case 13:
      checksum();
      break;
    case 14:
      translate_pairs();
      break;
    case 15:
      build_block();
      break;
    case 16:
      status_line();
      break;
    case 17:
      nreg_set(0, g_proc.broadcast_delay);
      page().status = 0;
      break;
    case 18:
      g_proc.broadcast_delay = static_cast<int>(nreg_get(0));
      page().status = 0;
      break;
    case 21:
      unlink_file();
      break;
    case 22:
      // Takes an errno value such as the one sub-function 21 leaves in N0.
      copy_strerror(static_cast<int>(nreg_get(0)), part() + kBufferInfo[static_cast<int>(Buffer::kZ)].page * kPageBytes);
      break;
    default:
      break;
  }
}

}  // namespace interp::statements
