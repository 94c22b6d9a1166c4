// Stand-in for a hook server: the interpreter runs "$KWE/servers/<name>"
// with the arguments <name> -r3 -w4; tests link this program there under
// the names they use. It speaks the frame protocol from a script the test
// writes and records what it saw, one line each, in $KWE/log/<name>.log:
//
//   start <argv joined by ' '> fds <open descriptors, ascending>
//   call                           the interpreter's op 4
//   num I = V | sys I = V          a value reply (op 6, 14)
//   buf I = HEX | alpha I = HEX | ptr I = HEX   data that came back
//   ack | bad-ack HEX              the answer frame of a write
//   close | shutdown | op N | eof  what else came from the interpreter
//
// $KWE/servers/<name>.script, read at the start and at every call:
//   start <op> <byte 1>            the first frame (default: 0 0, started);
//   start none                     no first frame, exit 3 at once
// and the steps of each call, in order:
//   read-num I | write-num I V | read-sys I | write-sys I V
//   read-buf I | write-buf I HEX (zero-padded to 256)
//   read-alpha I [LEN] | write-alpha I HEX [LEN]   (LEN: the frame's length,
//                                  and the bytes moved for an index above 16)
//   read-ptr I LEN | write-ptr I LEN HEX (zero-padded to LEN)
//   raw HEX                        bytes as they are
//   exit C                         ends the process with status C
//   end                            op 5 (the call ends)
// A call whose script has no "end" ends with op 5 after its last step.
// The byte layouts are written out here on purpose, apart from the
// interpreter's headers, so that a wrong offset there shows in a test.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kIn = 3;
constexpr int kOut = 4;
constexpr std::size_t kFrame = 16;
// The alpha registers' transfer lengths by index.
constexpr int kAlphaLength[17] = {20, 20, 80, 40, 20, 80, 40, 20, 80, 40, 20, 80, 40, 20, 80, 40, 20};

std::string g_kwe;
std::string g_name;

using Bytes = std::vector<unsigned char>;

void log_line(const std::string& text) {
  const std::string path = g_kwe + "/log/" + g_name + ".log";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return;
  const std::string line = text + "\n";
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

bool read_full(int fd, unsigned char* to, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, to + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

bool write_full(int fd, const unsigned char* from, std::size_t n) {
  std::size_t put = 0;
  while (put < n) {
    const ssize_t w = ::write(fd, from + put, n - put);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    put += static_cast<std::size_t>(w);
  }
  return true;
}

std::string hex(const Bytes& b) {
  std::string h;
  char t[4];
  for (unsigned char c : b) {
    std::snprintf(t, sizeof t, "%02x", c);
    h += t;
  }
  return h;
}

Bytes unhex(const std::string& h, std::size_t size = 0) {
  Bytes b;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  if (size > 0) b.resize(size, 0);
  return b;
}

Bytes frame(int op, int index, int length = 0) {
  Bytes f(kFrame, 0);
  f[0] = static_cast<unsigned char>(op);
  f[1] = static_cast<unsigned char>(index);
  f[2] = static_cast<unsigned char>(length >> 8);
  f[3] = static_cast<unsigned char>(length & 0xFF);
  return f;
}

void send(const Bytes& b) {
  if (!write_full(kOut, b.data(), b.size())) {
    log_line("write failed");
    std::exit(4);
  }
}

Bytes receive(std::size_t n) {
  Bytes b(n);
  if (!read_full(kIn, b.data(), n)) {
    log_line("eof");
    std::exit(0);
  }
  return b;
}

void ack() {
  const Bytes f = receive(kFrame);
  log_line(f == Bytes(kFrame, 0) ? "ack" : "bad-ack " + hex(f));
}

long long value_reply(const Bytes& reply) {
  long long v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | reply[kFrame + static_cast<std::size_t>(i)];
  return v;
}

Bytes value_bytes(long long v) {
  Bytes b(8);
  for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(i)] = static_cast<unsigned char>(static_cast<unsigned long long>(v) >> (8 * i));
  return b;
}

std::vector<std::string> script() {
  std::ifstream in(g_kwe + "/servers/" + g_name + ".script");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// One step of a call; false after "end".
bool step(const std::string& line) {
  std::istringstream w(line);
  std::string what;
  int index = 0;
  w >> what;
  if (what == "end") return false;
  if (what == "exit") {
    int code = 0;
    w >> code;
    std::exit(code);
  }
  if (what == "raw") {
    std::string h;
    w >> h;
    send(unhex(h));
    return true;
  }
  w >> index;
  const std::string i = std::to_string(index);
  if (what == "read-num" || what == "read-sys") {
    send(frame(what == "read-num" ? 6 : 14, index));
    log_line((what == "read-num" ? "num " : "sys ") + i + " = " + std::to_string(value_reply(receive(kFrame + 8))));
  } else if (what == "write-num" || what == "write-sys") {
    long long v = 0;
    w >> v;
    Bytes b = frame(what == "write-num" ? 7 : 15, index);
    const Bytes value = value_bytes(v);
    b.insert(b.end(), value.begin(), value.end());
    send(b);
    ack();
  } else if (what == "read-buf") {
    send(frame(8, index));
    ack();
    log_line("buf " + i + " = " + hex(receive(256)));
  } else if (what == "write-buf") {
    std::string h;
    w >> h;
    Bytes b = frame(9, index);
    const Bytes data = unhex(h, 256);
    b.insert(b.end(), data.begin(), data.end());
    send(b);
    ack();
  } else if (what == "read-alpha") {
    int length = 0;
    w >> length;
    send(frame(10, index, length));
    ack();
    log_line("alpha " + i + " = " + hex(receive(static_cast<std::size_t>(index <= 16 ? kAlphaLength[index] : length))));
  } else if (what == "write-alpha") {
    std::string h;
    int length = 0;
    w >> h >> length;
    const int size = index <= 16 ? kAlphaLength[index] : length;
    Bytes b = frame(11, index, length);
    const Bytes data = unhex(h, static_cast<std::size_t>(size));
    b.insert(b.end(), data.begin(), data.begin() + size);
    send(b);
    ack();
  } else if (what == "read-ptr") {
    int length = 0;
    w >> length;
    send(frame(12, index, length));
    ack();
    log_line("ptr " + i + " = " + hex(receive(static_cast<std::size_t>(length))));
  } else if (what == "write-ptr") {
    int length = 0;
    std::string h;
    w >> length >> h;
    Bytes b = frame(13, index, length);
    const Bytes data = unhex(h, static_cast<std::size_t>(length));
    b.insert(b.end(), data.begin(), data.end());
    send(b);
    ack();
  }
  return true;
}

std::string open_descriptors() {
  std::vector<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return "?";
  const int own = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd != own) fds.push_back(fd);
  }
  ::closedir(dir);
  std::sort(fds.begin(), fds.end());
  std::string text;
  for (int fd : fds) text += (text.empty() ? "" : ",") + std::to_string(fd);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const char* kwe = std::getenv("KWE");
  if (kwe == nullptr || argc < 1) return 2;
  g_kwe = kwe;
  g_name = argv[0];
  std::string args;
  for (int i = 0; i < argc; ++i) args += (i == 0 ? "" : " ") + std::string(argv[i]);
  log_line("start " + args + " fds " + open_descriptors());

  int first_op = 0, first_byte = 0;
  for (const std::string& line : script()) {
    std::istringstream w(line);
    std::string what, op;
    w >> what >> op;
    if (what != "start") continue;
    if (op == "none") return 3;
    first_op = std::atoi(op.c_str());
    w >> first_byte;
  }
  send(frame(first_op, first_byte));
  if (first_op != 0) return 3;

  for (;;) {
    const Bytes f = receive(kFrame);
    switch (f[0]) {
      case 4: {
        log_line("call");
        for (const std::string& line : script())
          if (line.rfind("start", 0) != 0 && !step(line)) break;
        send(frame(5, 0));
        break;
      }
      case 3:
        log_line("close");
        return 0;
      case 2:
        log_line("shutdown");
        return 0;
      default:
        log_line("op " + std::to_string(f[0]));
        break;
    }
  }
}
