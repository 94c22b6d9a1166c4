#include "interp/core/sys_io.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/times.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "interp/core/children.h"
#include "interp/core/monitor_hooks.h"
#include "interp/core/runtime.h"
#include "interp/core/services.h"
#include "interp/core/term_port.h"
#include "vurn/host/restart.h"

namespace interp::core {

using vurn::restart_on_eintr;

static int tty_fd(int fd) {
  if (g_settings.emulation && (fd == 0 || fd == 1))
    return g_settings.emulation_fd >= 0 ? g_settings.emulation_fd : 0;
  return fd;
}

int tty_ioctl_get(int fd, termios* modes) {
  return restart_on_eintr([&] { return ::ioctl(tty_fd(fd), TCGETS, modes); });
}

int tty_ioctl_set(int fd, const termios* modes) {
  return restart_on_eintr([&] { return ::ioctl(tty_fd(fd), TCSETSW, modes); });
}

int tty_ioctl_flush_input(int fd) {
  return restart_on_eintr([&] { return ::ioctl(fd, TCFLSH, 0); });
}

namespace {
void empty_handler(int) {}
}  // namespace

void tty_flush_input() {
  const unsigned kept = ::alarm(0);
  struct sigaction quiet {}, old {};
  quiet.sa_handler = empty_handler;
  sigemptyset(&quiet.sa_mask);
  quiet.sa_flags = 0;  // no SA_RESTART: the alarm must break the read
  ::sigaction(SIGALRM, &quiet, &old);
  term_clear_typeahead();
  (void)tty_ioctl_flush_input(0);
  const int fd = term_port_input_fd(0);
  for (;;) {
    ::alarm(1);
    unsigned char c;
    // A plain read: the alarm's EINTR ends the loop.
    if (::read(fd, &c, 1) != 1) break;
  }
  ::alarm(0);
  ::sigaction(SIGALRM, &old, nullptr);
  if (kept != 0) ::alarm(kept);
}

volatile int g_idle_lock_request = 0;

int key_check_monitor(int key) {
  // A document on the line: ^D is one of its bytes.
  if (wp_transfer_mode()) return key;
  if ((!monitor_use_allowed() && !g_idle_lock_request) || key != 4) return key;
  if (g_idle_lock_request) {
    g_idle_lock_request = 0;
    term_idle_lock();
    return 0;
  }
  monitor_stop_at_current_location();
  return 10;
}

void stmt_delay(long long n) {
  if (n <= 0) return;
  // Hundredths rounded to whole seconds, for every n up to the largest (no
  // n + 50 that could overflow).
  const long long seconds = n / 100 + (n % 100 >= 50 ? 1 : 0);
  term_refresh_adapter();
  if (seconds < 1) {
    tms t{};
    const clock_t start = ::times(&t);
    const long ticks_per_s = ::sysconf(_SC_CLK_TCK);
    // n hundredths of a second in clock ticks.
    const long long wait = n * ticks_per_s / 100;
    while (static_cast<long long>(::times(&t) - start) < wait && g_proc.shutdown_pending == 0) {
      if (g_child_ended != 0) reap_children();
    }
    return;
  }
  // Whole seconds, resumed after signals until a shutdown is asked for;
  // children that end meanwhile are reaped.
  timespec left{static_cast<time_t>(seconds), 0};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR && g_proc.shutdown_pending == 0) {
    if (g_child_ended != 0) reap_children();
  }
}

void stmt_nop() {}

struct QueueElement {
  QueueElement* next;
  QueueElement* prev;
  std::size_t length;
  // data follows
  unsigned char* data() { return reinterpret_cast<unsigned char*>(this + 1); }
};

int q_put(Queue* q, const void* data, std::size_t length) {
  auto* e = static_cast<QueueElement*>(std::malloc(sizeof(QueueElement) + length));
  if (e == nullptr) return 0;
  e->length = length;
  if (length != 0) std::memcpy(e->data(), data, length);
  // The ring runs newest -> ... -> oldest by next; newest->prev is the oldest.
  if (q->newest == nullptr) {
    e->next = e->prev = e;
  } else {
    QueueElement* oldest = q->newest->prev;
    e->prev = oldest;
    e->next = q->newest;
    oldest->next = e;
    q->newest->prev = e;
  }
  q->newest = e;
  ++q->count;
  return 1;
}

int q_take(Queue* q) {
  if (q->newest == nullptr) return 0;
  QueueElement* oldest = q->newest->prev;
  if (oldest == q->newest) {
    q->newest = nullptr;
  } else {
    oldest->prev->next = oldest->next;
    oldest->next->prev = oldest->prev;
  }
  std::free(oldest);
  --q->count;
  return 1;
}

const void* q_head_size(const Queue* q) {
  if (q->newest == nullptr) return nullptr;
  return q->newest->prev->data();
}

void q_clear(Queue* q) {
  while (q_take(q) != 0) {
  }
}

}  // namespace interp::core
