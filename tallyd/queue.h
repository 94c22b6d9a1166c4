// The server's side of the message queue beyond plain requests: replies that
// wait for room, the handling of a full queue, and purging the messages
// addressed to a process.
//
// Invariants:
//  1. A request (type 1) is never discarded by the queue-full handling.
//  2. A reply (8 bytes) for a process that still exists is discarded only
//     when that process does not read its replies: when one is taken off the
//     queue to make room it goes to the outbox and is sent again, unless more
//     than kRepliesPerPid are owed to that process (then everything queued
//     for it goes, but for its newest replies) or it has waited in the outbox
//     longer than the maximum message age. The replies owed to one process
//     keep their order.
//  3. The server never blocks on a send: a reply that finds the queue full
//     waits in the outbox, and the request loop polls while it is not empty.
//  4. The outbox holds at most kOutboxLimit replies.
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

}  // namespace tallyd
