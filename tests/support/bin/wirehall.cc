// Stand-in for the communications administrator `wirehall`, which the
// system starts but does not deliver. It does what the interpreter relies
// on and what a test chooses, nothing more:
//
//  - takes the lock on $KWE/comm/DAdminrunning (and writes its pid there);
//    a second one finds it taken and exits 1;
//  - reads 284-byte requests from $KWE/comm/DAdmincommand and appends each
//    to $KWE/log/wirehall.requests;
//  - answers each with 264 bytes on $KWE/comm/DAdminrsp<pid>: the request's
//    pid and command, a result, and the configuration bytes of
//    $KWE/comm/wirehall.config.<line name> or else $KWE/comm/wirehall.config
//    (missing: zeros with line type 2).
//
// $KWE/comm/wirehall.script, read for every request, chooses the answer:
// lines "<command in two hex digits, or *> result <n>" or "... silent"
// (no answer at all); the first line that matches wins; none: result 0.
// The byte layouts are written out here on purpose, apart from the
// interpreter's headers, so that a wrong offset there shows in a test.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr std::size_t kRequestBytes = 284;
constexpr std::size_t kReplyBytes = 264;
constexpr std::size_t kConfigBytes = 256;

std::string g_root;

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

struct Answer {
  bool silent = false;
  int result = 0;
};

Answer answer_for(int command) {
  std::ifstream in(g_root + "/comm/wirehall.script");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string code, what;
    words >> code >> what;
    if (code != "*" && (code.empty() || std::strtol(code.c_str(), nullptr, 16) != command)) continue;
    Answer a;
    if (what == "silent") a.silent = true;
    if (what == "result") words >> a.result;
    return a;
  }
  return {};
}

void load_config(const char* name, unsigned char* config) {
  std::memset(config, 0, kConfigBytes);
  config[1] = 2;
  for (const std::string& path : {g_root + "/comm/wirehall.config." + name, g_root + "/comm/wirehall.config"}) {
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    in.read(reinterpret_cast<char*>(config), kConfigBytes);
    return;
  }
}

}  // namespace

int main() {
  const char* kwe = std::getenv("KWE");
  if (kwe == nullptr) return 2;
  g_root = kwe;
  const std::string lock_path = g_root + "/comm/DAdminrunning";
  const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0660);
  if (lock < 0 || ::lockf(lock, F_TLOCK, 0) != 0) return 1;
  const std::string pid_text = std::to_string(::getpid()) + "\n";
  if (::ftruncate(lock, 0) != 0 || !write_full(lock, reinterpret_cast<const unsigned char*>(pid_text.data()), pid_text.size()))
    return 3;

  const std::string command_path = g_root + "/comm/DAdmincommand";
  if (::mkfifo(command_path.c_str(), 0660) != 0 && errno != EEXIST) return 3;
  // Open for writing too, so that the pipe never reads as ended between
  // two interpreters.
  const int command = ::open(command_path.c_str(), O_RDWR);
  if (command < 0) return 3;
  const int record = ::open((g_root + "/log/wirehall.requests").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (record < 0) return 3;

  unsigned char request[kRequestBytes];
  while (read_full(command, request, sizeof request)) {
    if (!write_full(record, request, sizeof request)) return 3;
    const Answer a = answer_for(request[4]);
    if (a.silent) continue;
    unsigned char reply[kReplyBytes] = {};
    std::memcpy(reply, request, 5);  // pid, command
    reply[5] = static_cast<unsigned char>(a.result);
    char name[21] = {};
    std::memcpy(name, request + 6, 20);
    load_config(name, reply + 6);
    int pid = 0;
    std::memcpy(&pid, request, sizeof pid);
    char reply_path[64];
    std::snprintf(reply_path, sizeof reply_path, "/comm/DAdminrsp%05d", pid);
    const int to = ::open((g_root + reply_path).c_str(), O_WRONLY | O_NONBLOCK);
    if (to < 0) continue;  // nobody waits there any more
    (void)write_full(to, reply, sizeof reply);
    ::close(to);
  }
  return 0;
}
