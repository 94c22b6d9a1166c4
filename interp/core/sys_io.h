// Utility services shared by the interpreter's subsystems: the terminal
// ioctl wrapper that honours the emulation descriptor, discarding pending
// terminal input, the ^D check, DELAY, and a queue of copied blocks. The
// host calls themselves are the wrappers of vurn/host (sys_*.h).
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstddef>

namespace interp::core {

// Terminal modes of fd, or of the emulation terminal for descriptors 0 and 1
// while the emulation flag is on. 0 on success.
int tty_ioctl_get(int fd, termios* modes);
int tty_ioctl_set(int fd, const termios* modes);  // after output drains
int tty_ioctl_flush_input(int fd);
// Discards all pending terminal input: returns once a second passes without
// a byte arriving.
void tty_flush_input();

// The ^D check of the keyboard reader: the key, 0, or 10 (see sys_io.cc).
int key_check_monitor(int key);
// Set by the keyboard idle time-out; the next ^D locks the keyboard.
extern volatile int g_idle_lock_request;

// DELAY n hundredths of a second.
void stmt_delay(long long n);
void stmt_nop();

// A queue of copied byte blocks, oldest first out.
struct QueueElement;
struct Queue {
  QueueElement* newest = nullptr;
  int count = 0;
};
[[nodiscard]] int q_put(Queue* q, const void* data, std::size_t length);
int q_take(Queue* q);
const void* q_head_size(const Queue* q);
void q_clear(Queue* q);

}  // namespace interp::core
