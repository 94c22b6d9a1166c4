// The terminal adapter's incremental rendering beside ncurses: the same
// fixed sequence of screen changes, made once as a t630 stream through the
// adapter and once through newterm/doupdate, on the same terminfo entry
// ("xterm"), in the same run. Read bytes_per_update (what reaches the
// terminal) and the time per update (items) side by side.
//
// The screen is a form of field slots: 23 rows of four slots of 20 cells
// and a last row of three (the last cell of the t630 screen is never
// used). A slot is an attribute cell (normal or reverse) and 19 cells of
// text. Each update changes the text of one to six slots and, now and
// then, their attribute. The adapter draws normal text bold, so the ncurses
// side writes it with A_BOLD too.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "interp/core/runtime.h"
#include "interp/term/adapter_hooks.h"
#include "interp/term/omt_render.h"

// Last: curses defines macros (clear, move, ...) that name members above.
#include <curses.h>

namespace {

constexpr int kSlotCells = 20;
constexpr int kSlotsPerRow = 4;
constexpr int kUpdates = 400;

struct SlotChange {
  int slot;
  bool reverse;
  std::string text;  // exactly kSlotCells - 1 characters
};
using Update = std::vector<SlotChange>;

int slot_count() { return 23 * kSlotsPerRow + 3; }

std::string random_text(std::mt19937& rng) {
  std::uniform_int_distribution<int> length(0, kSlotCells - 1);
  std::uniform_int_distribution<int> letter('a', 'z');
  std::string text(static_cast<std::size_t>(length(rng)), ' ');
  for (char& c : text) c = static_cast<char>(letter(rng));
  text.resize(kSlotCells - 1, ' ');
  return text;
}

// The form drawn first (every slot), then the updates; fixed seed.
struct Sequence {
  Update form;
  std::vector<Update> updates;
};

const Sequence& sequence() {
  static const Sequence seq = [] {
    Sequence s;
    std::mt19937 rng(0x4F4D5421u);
    std::uniform_int_distribution<int> slot(0, slot_count() - 1);
    std::uniform_int_distribution<int> changes(1, 6);
    std::uniform_int_distribution<int> percent(0, 99);
    std::vector<bool> reverse(static_cast<std::size_t>(slot_count()));
    for (int i = 0; i < slot_count(); ++i) {
      reverse[static_cast<std::size_t>(i)] = percent(rng) < 25;
      s.form.push_back({i, reverse[static_cast<std::size_t>(i)], random_text(rng)});
    }
    for (int u = 0; u < kUpdates; ++u) {
      Update update;
      for (int n = changes(rng); n > 0; --n) {
        const int which = slot(rng);
        if (percent(rng) < 10) reverse[static_cast<std::size_t>(which)] = !reverse[static_cast<std::size_t>(which)];
        update.push_back({which, reverse[static_cast<std::size_t>(which)], random_text(rng)});
      }
      s.updates.push_back(std::move(update));
    }
    return s;
  }();
  return seq;
}

int slot_row(int slot) { return slot / kSlotsPerRow; }
int slot_col(int slot) { return slot % kSlotsPerRow * kSlotCells; }

// ---- the adapter ----

std::string t630_bytes(const Update& update) {
  std::string w;
  for (const SlotChange& c : update) {
    w += "\x1b@";
    w += static_cast<char>(slot_col(c.slot) + 32);
    w += static_cast<char>(slot_row(c.slot) + 32);
    w += "\x1b!";
    w += static_cast<char>(c.reverse ? 8 : 0);
    w += c.text;
  }
  return w;
}

off_t take_size(int fd) {
  const off_t size = ::lseek(fd, 0, SEEK_END);
  (void)!::ftruncate(fd, 0);
  ::lseek(fd, 0, SEEK_SET);
  return size;
}

void show(const std::string& stream) {
  interp::term::omt_feed(reinterpret_cast<const unsigned char*>(stream.data()), stream.size());
  interp::term::omt_update_screen();
}

int adapter_fd() {
  static const int fd = [] {
    const int out = ::memfd_create("adapter", 0);
    interp::core::g_settings.emulation = true;
    ::setenv("OMT_TERM", "xterm", 1);
    interp::term::omt_set_output_fd(out);
    if (interp::term::omt_init() != 0) std::abort();
    return out;
  }();
  return fd;
}

// ---- both sides ----

struct Curses {
  std::FILE* out = nullptr;
  SCREEN* screen = nullptr;
};
Curses& curses();

// The adapter's output descriptor and the curses screen, made in this
// order whichever benchmark runs first. The adapter reads its terminal
// description with setupterm, and a setupterm made while a curses screen
// is current takes that screen over to the new description (the one the
// screen read becomes unreachable): the screen is made after it.
int terminals() {
  static const int fd = [] {
    const int out = adapter_fd();
    (void)curses();
    return out;
  }();
  return fd;
}

void BM_AdapterUpdates(benchmark::State& state) {
  const Sequence& seq = sequence();
  const int fd = terminals();
  std::vector<std::string> streams;
  for (const Update& u : seq.updates) streams.push_back(t630_bytes(u));
  const std::string form = "\x1bK" + t630_bytes(seq.form);
  double bytes = 0;
  for (auto _ : state) {
    show(form);
    (void)take_size(fd);
    for (const std::string& s : streams) show(s);
    bytes = static_cast<double>(take_size(fd));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kUpdates);
  state.counters["bytes_per_update"] = bytes / kUpdates;
}

// ---- ncurses ----

Curses& curses() {
  static Curses c = [] {
    Curses k;
    k.out = std::tmpfile();
    std::FILE* in = std::fopen("/dev/null", "r");
    k.screen = newterm("xterm", k.out, in);
    if (k.screen == nullptr) std::abort();
    set_term(k.screen);
    noecho();
    leaveok(stdscr, FALSE);
    return k;
  }();
  return c;
}

long curses_size(std::FILE* out) {
  std::fflush(out);
  const long size = std::ftell(out);
  std::rewind(out);
  (void)!::ftruncate(::fileno(out), 0);
  return size;
}

void curses_apply(const Update& update) {
  for (const SlotChange& c : update) {
    attrset(A_BOLD);
    mvaddch(slot_row(c.slot), slot_col(c.slot), ' ');
    attrset(c.reverse ? A_BOLD | A_REVERSE : A_BOLD);
    addstr(c.text.c_str());
  }
  wnoutrefresh(stdscr);
  doupdate();
}

void BM_NcursesUpdates(benchmark::State& state) {
  const Sequence& seq = sequence();
  (void)terminals();
  Curses& c = curses();
  double bytes = 0;
  for (auto _ : state) {
    clear();
    curses_apply(seq.form);
    (void)curses_size(c.out);
    for (const Update& u : seq.updates) curses_apply(u);
    bytes = static_cast<double>(curses_size(c.out));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kUpdates);
  state.counters["bytes_per_update"] = bytes / kUpdates;
}

BENCHMARK(BM_AdapterUpdates);
BENCHMARK(BM_NcursesUpdates);

}  // namespace
