// Stand-in for the line programs `synclane` and `driftlane` (one program
// under both names), which the system starts but does not deliver. Started
// as "<name> -c<command queue> -r<reply queue>", it:
//
//  - appends "<name> <pid> <arguments>" to $KWE/log/lanes.args;
//  - receives each message of the command queue and appends it to
//    $KWE/log/<name>.received as: u32 its pid, u32 the text length, i64 the
//    type, the text;
//  - answers from $KWE/comm/<name>.script (read once at the start), whose
//    lines take effect one after the other for the command they name (two
//    hex digits):
//      "<cmd> reply <result> <byte 2> <byte 3> [data in hex]"
//      "<cmd> exit <status>"     ends without an answer
//      "<cmd> silent"            no answer
//    A command without a line left: '5' (close) ends with status 0, any
//    other is answered with result 0 and no data.
//  - ends with status 0 when its queue goes, and by SIGTERM as a program
//    does by default.
// The answer goes to the reply queue with the type of the message taken.
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kTextBytes = 260;

struct Message {
  long type;
  unsigned char text[kTextBytes];
};

struct Rule {
  std::string action;  // reply, exit, silent
  int result = 0, length = 0, count = 0;
  std::string data;
};

std::string bytes_of_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16)));
  return out;
}

std::map<int, std::deque<Rule>> load_rules(const std::string& path) {
  std::map<int, std::deque<Rule>> rules;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string code;
    Rule r;
    words >> code >> r.action;
    if (code.empty()) continue;
    if (r.action == "reply") {
      std::string hex;
      words >> r.result >> r.length >> r.count >> hex;
      r.data = bytes_of_hex(hex);
    } else if (r.action == "exit") {
      words >> r.result;
    }
    rules[static_cast<int>(std::strtol(code.c_str(), nullptr, 16))].push_back(r);
  }
  return rules;
}

void append(const std::string& path, const void* bytes, std::size_t n) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(n));
}

}  // namespace

int main(int argc, char** argv) {
  const char* kwe = std::getenv("KWE");
  if (kwe == nullptr) return 2;
  const std::string root = kwe;
  std::string name = argv[0];
  if (const std::size_t slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
  int command_queue = -1, reply_queue = -1;
  std::string args = name + " " + std::to_string(::getpid());
  for (int i = 1; i < argc; ++i) {
    args += std::string(" ") + argv[i];
    if (std::strncmp(argv[i], "-c", 2) == 0) command_queue = std::atoi(argv[i] + 2);
    if (std::strncmp(argv[i], "-r", 2) == 0) reply_queue = std::atoi(argv[i] + 2);
  }
  args += "\n";
  append(root + "/log/lanes.args", args.data(), args.size());
  auto rules = load_rules(root + "/comm/" + name + ".script");
  const std::string record = root + "/log/" + name + ".received";

  for (;;) {
    Message in{};
    ssize_t got;
    do {
      got = ::msgrcv(command_queue, &in, kTextBytes, 0, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return 0;  // the queue went
    std::string entry(16, '\0');
    const std::uint32_t pid = static_cast<std::uint32_t>(::getpid()), length = static_cast<std::uint32_t>(got);
    std::memcpy(entry.data(), &pid, 4);
    std::memcpy(entry.data() + 4, &length, 4);
    std::memcpy(entry.data() + 8, &in.type, 8);
    entry.append(reinterpret_cast<const char*>(in.text), static_cast<std::size_t>(got));
    append(record, entry.data(), entry.size());

    const int command = got > 0 ? in.text[0] : -1;
    Rule r;
    auto& queue = rules[command];
    if (!queue.empty()) {
      r = queue.front();
      queue.pop_front();
    } else {
      r.action = command == '5' ? "exit" : "reply";
    }
    if (r.action == "exit") return r.result;
    if (r.action == "silent") continue;
    Message out{};
    out.type = in.type;
    out.text[0] = static_cast<unsigned char>(command);
    out.text[1] = static_cast<unsigned char>(r.result);
    out.text[2] = static_cast<unsigned char>(r.length);
    out.text[3] = static_cast<unsigned char>(r.count);
    const std::size_t n = std::min(r.data.size(), kTextBytes - 4);
    std::memcpy(out.text + 4, r.data.data(), n);
    while (::msgsnd(reply_queue, &out, 4 + n, 0) != 0) {
      if (errno != EINTR) return 0;
    }
  }
}
