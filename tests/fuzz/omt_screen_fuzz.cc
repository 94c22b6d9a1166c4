// Random t630 streams through the adapter's screen model, fed in two
// pieces: the model never faults and stays consistent (end marker in place,
// cursor on the screen, bounded buffers), and the split gives the same
// model as the whole stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "interp/term/omt_screen.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the settings and where the stream is cut.
  const std::uint8_t setup = data[0];
  const std::span<const std::uint8_t> stream(data + 1, size - 1);
  const std::size_t cut = stream.empty() ? 0 : (setup * 7u) % stream.size();
  interp::term::OmtScreen whole;
  interp::term::OmtScreen split;
  for (auto* s : {&whole, &split}) {
    s->active = (setup & 1) != 0;
    s->turbo = (setup >> 1) & 7;
    s->status_allowed = (setup & 16) != 0;
    s->status_below = (setup & 32) != 0;
  }
  whole.feed(stream);
  split.feed(stream.first(cut));
  split.feed(stream.subspan(cut));
  if (!whole.consistent() || !split.consistent() || !whole.same_model(split)) std::abort();
  return 0;
}
