// Random sorted files read back as FETCH reads them: lines of any length,
// with or without their newline, whatever bytes they hold. Every line the
// reader hands out lies inside its buffer and holds at most 300 bytes; a
// line taken as a tag line has its key inside it, right before its tail,
// and its record field is what it says.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "interp/sort/sort_line.h"
#include "interp/sort/tag_stream.h"

namespace sort = interp::sort;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("sorted", MFD_CLOEXEC);
  if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size) || ::lseek(fd, 0, SEEK_SET) != 0) std::abort();
  sort::TagReader reader;
  reader.attach(fd);
  std::size_t lines = 0;
  for (int pass = 0; pass < 2; ++pass) {
    std::size_t seen = 0;
    std::string_view line;
    for (sort::TagReader::Next next; (next = reader.next(&line)) != sort::TagReader::Next::kEnd;) {
      if (++seen > size + 1) std::abort();  // every call moves on
      if (next == sort::TagReader::Next::kLong) continue;
      if (line.empty() || line.size() > static_cast<std::size_t>(sort::kLineMax)) std::abort();
      sort::TagLine tag;
      if (!sort::parse_tag_line(line, &tag)) continue;
      const char* tail = line.data() + line.size() - sort::kTailBytes;
      if (tag.key.data() + tag.key.size() != tail || tag.key.data() < line.data()) std::abort();
      if (tag.rec < -9999999999999LL || tag.rec > 99999999999999LL) std::abort();
    }
    // Read again from the start, as -60 does: the same lines.
    if (pass == 0) lines = seen;
    if (pass == 1 && seen != lines) std::abort();
    if (!reader.rewind()) std::abort();
  }
  return 0;
}
