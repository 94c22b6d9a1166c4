// The server's side of the message queue beyond plain requests: replies that
// wait for room, the handling of a full queue, and purging the messages
// addressed to a process.
//
// Invariants:
//  1. A request (type 1) is never discarded by the queue-full handling.
//  2. A reply (8 bytes) for a process that still exists is discarded only
//     when that process does not read its replies: when it has stayed
//     uncollected (on the queue or in the outbox) longer than the maximum
//     message age, or when more than kRepliesPerPid are owed to that process
//     as the queue-full handling finds them (then all go but its newest).
//     A reply keeps its age when it is taken off the queue and put back.
//     The replies owed to one process keep their order.
//  3. The server never blocks on a send: a reply that finds the queue full
//     waits in the outbox, and the request loop polls while it is not empty.
//  4. The outbox holds at most kOutboxLimit replies.
//  5. The queue never stays full of replies nobody collects: every reply
//     sent is remembered, and once the oldest is older than the maximum
//     age the server takes back, by the addressee's type, what is still
//     there (take_back_stale_replies, run from the request loop when the
//     alarm set for it rings).
#pragma once

#include <cstdint>

namespace tallyd {

// Queues a reply for `pid`, or keeps it in the outbox when the queue is full.
void send_reply(long pid, std::int32_t result, std::int32_t second);

// Sends waiting replies while there is room; true when the outbox is empty.
bool flush_outbox();

// The queue-full handling: removes the oldest message that is not a request
// and, by its age and its destination, the other messages for that
// destination. True when something was discarded.
bool drop_oldest_message();

// Removes the messages queued for `pid`, or every message for pid 0. With a
// pid, a reply for a live process is kept (invariant 2).
void purge_messages_for_pid(long pid);

// Takes back the replies on the queue that were sent longer ago than the
// maximum message age (invariant 5), as of `now`.
void take_back_stale_replies(long now);

// When the next sent reply becomes stale; 0 when none is remembered.
long next_stale_reply_time();

}  // namespace tallyd
