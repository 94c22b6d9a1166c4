// Utility services shared by the interpreter's subsystems: system calls that
// are repeated when a signal interrupts them (a short write is ENOSPC), the
// terminal ioctl wrapper that honours the emulation descriptor, discarding
// pending terminal input, the ^D check, DELAY, and a queue of copied blocks.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstddef>

namespace interp::core {

// read() repeated while it fails with EINTR.
ssize_t rt_read(int fd, void* buffer, std::size_t length);
// write() of the whole buffer, repeated on EINTR and after partial writes;
// a write that makes no progress fails with ENOSPC.
ssize_t rt_write(int fd, const void* buffer, std::size_t length);
// open() of an existing file or device, repeated on EINTR.
int rt_open(const char* path, int flags);
// open() with a creation mode, repeated on EINTR.
int rt_open_create(const char* path, int flags, mode_t mode);
// lockf() on the whole file from the current offset, repeated on EINTR.
int rt_lockf(int fd, int command);
// waitpid() repeated on EINTR.
pid_t rt_waitpid(pid_t pid, int* status, int options);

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
