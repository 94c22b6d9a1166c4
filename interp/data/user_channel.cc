/*
 * Finds, checks and uses one System V message queue per user. Since the key follows from the uid
 * alone, user_channel_own and user_channel_of hand out an existing queue only once belongs_to
 * accepts it. Put and take do not check again, so their callers must pass an id obtained that way.
 */
#include "interp/data/user_channel.h"

#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "vurn/host/sys_ipc.h"
#include "vurn/host/sys_proc.h"

namespace interp::data {

namespace {

constexpr int kChannelMode = 0600;

// The queue qid belongs to user uid alone: made by that user, owned by it,
// and neither group nor others may use it.
bool belongs_to(int qid, uid_t uid) {
  msqid_ds info{};
  if (::msgctl(qid, IPC_STAT, &info) != 0) return false;
  return info.msg_perm.uid == uid && info.msg_perm.cuid == uid && (info.msg_perm.mode & 077) == 0;
}

}  // namespace

key_t user_channel_key(uid_t uid) {
  // Uid 1000 (0x3E8) gives 0x4D0003E8. Uids equal in their low 24 bits share a key.
  return static_cast<key_t>(static_cast<unsigned>(kUserChannelKeyBase) | (uid & 0xFFFFFFu));
}

int user_channel_own() {
  const uid_t uid = ::getuid();
  // IPC_EXCL tells a queue made by this call from an existing one, which fails with EEXIST and
  // must still pass belongs_to.
  int qid = ::msgget(user_channel_key(uid), IPC_CREAT | IPC_EXCL | kChannelMode);
  if (qid >= 0) return qid;
  if (errno != EEXIST) return -1;
  qid = ::msgget(user_channel_key(uid), 0);
  if (qid < 0) return -1;
  if (!belongs_to(qid, uid)) {
    errno = EPERM;
    return -1;
  }
  return qid;
}

int user_channel_of(uid_t uid) {
  const int qid = ::msgget(user_channel_key(uid), 0);
  if (qid < 0) return -1;
  if (!belongs_to(qid, uid)) {
    errno = EPERM;
    return -1;
  }
  return qid;
}

int user_channel_put(int qid, int pid, vurn::process_message& message) {
  message.sender_pid = vurn::sys_self_pid();
  message.send_time = static_cast<std::int32_t>(std::time(nullptr));
  vurn::QueueMessage raw;
  raw.mtype = pid;
  message.encode(raw.payload);
  return vurn::sys_msgsnd(qid, &raw, vurn::kMessageSize, IPC_NOWAIT);
}

int user_channel_take(int qid, int pid, vurn::process_message* out) {
  for (;;) {
    vurn::QueueMessage raw;
    // Without MSG_NOERROR an oversized message would fail with E2BIG and stay queued, in the way
    // of later takes for this pid.
    const ssize_t got = vurn::sys_msgrcv(qid, &raw, sizeof raw.payload, pid, IPC_NOWAIT | MSG_NOERROR);
    if (got < 0) return errno == ENOMSG ? 0 : -1;
    if (got != static_cast<ssize_t>(vurn::kMessageSize)) continue;
    out->decode(raw.payload);
    return 1;
  }
}

long process_real_uid(int pid) {
  if (pid <= 0) return -1;
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  // Outside the data tree: the host's process table.
  std::FILE* f = std::fopen(path.c_str(), "re");
  if (f == nullptr) return -1;
  char line[256];
  long uid = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "Uid:", 4) == 0) {
      // The real uid comes first on the line, before the effective one; strtol skips the tab and
      // stops after it.
      uid = std::strtol(line + 4, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return uid;
}

}  // namespace interp::data
