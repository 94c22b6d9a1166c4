// The hook server of the hook-server benchmark, run as "<root>/servers/echo
// -r3 -w4" by the interpreter or beside it by the reference. At each call
// (op 4) it reads numeric register 5 (op 6), writes it back one higher
// (op 7) and ends the call (op 5); a shutdown, a close or the end of its
// input ends it. Its byte layouts are written out here, apart from the
// interpreter's headers.
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr int kIn = 3;
constexpr int kOut = 4;
constexpr std::size_t kFrame = 16;
constexpr std::size_t kValueReply = 24;

bool read_all(void* to, std::size_t size) {
  auto* p = static_cast<unsigned char*>(to);
  for (std::size_t got = 0; got < size;) {
    const ssize_t n = ::read(kIn, p + got, size - got);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

bool write_all(const void* from, std::size_t size) {
  return ::write(kOut, from, size) == static_cast<ssize_t>(size);
}

bool frame(unsigned char op, unsigned char index) {
  unsigned char f[kFrame] = {op, index};
  return write_all(f, sizeof f);
}

}  // namespace

int main() {
  if (!frame(0, 0)) return 1;  // started
  for (;;) {
    unsigned char f[kFrame];
    if (!read_all(f, sizeof f) || f[0] != 4) return 0;
    unsigned char reply[kValueReply];
    if (!frame(6, 5) || !read_all(reply, sizeof reply)) return 1;
    std::int64_t value = 0;
    std::memcpy(&value, reply + kFrame, sizeof value);
    ++value;
    unsigned char write[kFrame + sizeof value] = {7, 5};
    std::memcpy(write + kFrame, &value, sizeof value);
    if (!write_all(write, sizeof write) || !read_all(f, sizeof f) || !frame(5, 0)) return 1;
  }
}
