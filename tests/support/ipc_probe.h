// Reads the System V IPC objects of the test's IPC namespace as the kernel
// lists them in /proc/sysvipc, so tests see keys, sizes and modes the way an
// administrator would.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace testsupport {

struct IpcObject {
  long key = 0;
  int id = -1;
  unsigned mode = 0;        // permission bits
  unsigned long size = 0;   // shm: segment size; msg: bytes queued; sem: semaphores
  unsigned long count = 0;  // msg: messages queued; shm: attachments; sem: 0
};

// The object with `key` in /proc/sysvipc/<kind> ("shm", "msg" or "sem").
inline std::optional<IpcObject> find_ipc(const std::string& kind, key_t key) {
  std::ifstream in("/proc/sysvipc/" + kind);
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    IpcObject obj;
    std::string perms;
    fields >> obj.key >> obj.id >> perms >> obj.size;
    if (!fields || obj.key != static_cast<long>(key)) continue;
    obj.mode = static_cast<unsigned>(std::stoul(perms, nullptr, 8)) & 07777;
    if (kind == "msg") {
      fields >> obj.count;
    } else if (kind == "shm") {
      unsigned long cpid = 0, lpid = 0;
      fields >> cpid >> lpid >> obj.count;
    }
    return obj;
  }
  return std::nullopt;
}

}  // namespace testsupport
