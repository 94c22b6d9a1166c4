// The requests the server answers (types 1-8) and the user-table changes
// behind them: handing out, freeing and taking over user numbers, device
// numbers, oper numbers, and dropping users whose processes have died.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tallyd {

// Handles one request (72 bytes) and answers it. Type 4 from a permitted
// sender ends the server.
void handle_request(const std::uint8_t* payload);

// Frees user n and removes the messages queued for its process; 0, or -1
// when n is out of range or free.
int delete_user_number(int n);

// Deletes every entry whose process no longer exists.
void ping_users();

// Re-arms the ping alarm while entries are active.
void arm_ping();

}  // namespace tallyd
