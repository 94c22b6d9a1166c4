// Random bytes as IL segments for the lister: whatever the code holds, the
// lister never reads outside its 256 bytes, never crashes, and ends.
//
// Input: byte 0 the start offset, byte 1 bit 0 single mode, then up to
// three segments of 256 bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "interp/monitor/lister.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using interp::monitor::Lister;
  using interp::monitor::SegmentCode;
  if (size < 2) return 0;
  const int start = data[0];
  const bool single = (data[1] & 1) != 0;
  data += 2;
  size -= 2;
  auto segment = [&](int s, SegmentCode& code) {
    const std::size_t from = static_cast<std::size_t>(s) * code.size();
    if (from >= size) return false;
    code.fill(0);
    for (std::size_t i = 0; i < code.size() && from + i < size; ++i) code[i] = data[from + i];
    return true;
  };
  Lister l;
  if (!segment(0, l.code)) return 0;
  l.pos = start;
  l.single = single;
  l.segments_left = 3;
  l.load = segment;
  std::size_t printed = 0;
  l.print = [&](std::string_view t) { printed += t.size(); };
  interp::monitor::dec_list(l);
  return 0;
}
