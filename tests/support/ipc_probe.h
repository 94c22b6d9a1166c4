// Reads the System V IPC objects of the test's IPC namespace as the kernel
// lists them in /proc/sysvipc, so tests see keys, sizes and modes the way an
// administrator would; and the bytes of a shared segment.
#pragma once

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/types.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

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

// The bytes of a shared segment, read through an attachment of our own
// (empty when there is no segment with `key` or it cannot be attached).
inline std::vector<std::uint8_t> shm_bytes(key_t key) {
  const int id = ::shmget(key, 0, 0);
  if (id < 0) return {};
  shmid_ds ds{};
  ::shmctl(id, IPC_STAT, &ds);
  void* at = ::shmat(id, nullptr, SHM_RDONLY);
  if (at == reinterpret_cast<void*>(-1)) return {};
  const auto* bytes = static_cast<const std::uint8_t*>(at);
  std::vector<std::uint8_t> copy(bytes, bytes + ds.shm_segsz);
  ::shmdt(at);
  return copy;
}

}  // namespace testsupport
