// One user-number request with one client (FIND USER of our own pid, the
// server's cheapest request) beside a bare message-queue round trip in the
// same run: a request of the same 72 bytes sent to a child process that
// does nothing but answer each with 8 bytes to the sender's pid, the reply
// awaited by a blocking receive. The ratio is what the client and the
// server add to the two messages. bench/usernum.sh starts the server in a
// private IPC namespace and runs this; without a server the request rows
// report an error.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "interp/data/usernum_client.h"
#include "vurn/format/usernum_format.h"

namespace {

using vurn::QueueMessage;

void BM_UserNumberRequest(benchmark::State& state) {
  const int self = ::getpid();
  if (request_find_user(self) == -2) {
    state.SkipWithError("no user-number server (run bench/usernum.sh)");
    return;
  }
  bool ok = true;
  for (auto _ : state) ok = request_find_user(self) != -2 && ok;
  if (!ok) state.SkipWithError("a request failed");
  state.SetItemsProcessed(state.iterations());
}

// The answering child: every request of type 1 answered with 8 bytes to
// the pid in its first word, until the queue goes.
[[noreturn]] void answer_forever(int qid) {
  QueueMessage raw;
  for (;;) {
    const ssize_t got = ::msgrcv(qid, &raw, sizeof raw.payload, 1, MSG_NOERROR);
    if (got == -1) {
      if (errno == EINTR) continue;
      ::_exit(0);
    }
    std::int32_t sender = 0;
    std::memcpy(&sender, raw.payload, sizeof sender);
    raw.mtype = sender;
    std::memset(raw.payload, 0, vurn::kReplySize);
    ::msgsnd(qid, &raw, vurn::kReplySize, 0);
  }
}

void BM_BareQueueRoundTrip(benchmark::State& state) {
  const int qid = ::msgget(IPC_PRIVATE, IPC_CREAT | 0600);
  if (qid == -1) {
    state.SkipWithError("no message queue");
    return;
  }
  const pid_t child = ::fork();
  if (child == 0) answer_forever(qid);
  const std::int32_t self = ::getpid();
  QueueMessage request;
  request.mtype = 1;
  std::memset(request.payload, 0, sizeof request.payload);
  std::memcpy(request.payload, &self, sizeof self);
  QueueMessage reply;
  bool ok = true;
  for (auto _ : state) {
    ok = ::msgsnd(qid, &request, vurn::kRequestSize, 0) == 0 && ok;
    ok = ::msgrcv(qid, &reply, sizeof reply.payload, self, MSG_NOERROR) ==
             static_cast<ssize_t>(vurn::kReplySize) && ok;
  }
  ::msgctl(qid, IPC_RMID, nullptr);
  ::waitpid(child, nullptr, 0);
  if (!ok) state.SkipWithError("a round trip failed");
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_UserNumberRequest)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_BareQueueRoundTrip)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

}  // namespace
