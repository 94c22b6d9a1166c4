/*
 * Builds object headers and marked sectors in memory and writes them out through one shared
 * routine, which takes an empty head when a file is to hold sectors alone.
 */
#include "tests/support/object_file.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "vurn/format/library_format.h"

namespace testsupport {
namespace {

constexpr std::size_t kHeaderSize = vurn::kObjectHeaderSize;

std::string number_field(int n) { return n < 0 ? std::string() : std::to_string(n); }

bool write_bytes(const std::string& path, const std::vector<std::uint8_t>& head,
                 const std::vector<ObjectSector>& sectors) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  for (const ObjectSector& s : sectors)
    out.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size()));
  // Output is buffered, so the flush must come before the result is judged; an earlier failed open
  // or write also shows here.
  return static_cast<bool>(out.flush());
}

}  // namespace

std::vector<std::uint8_t> object_header(const ObjectSpec& spec) {
  // The default spec gives "+++TEST PROGRAM", four line ends, "1", a line end, "0", a line end and
  // "0+": 25 characters, then 55 zeros.
  const std::string text = std::string(vurn::kObjectHeaderMagic) + spec.title + "\n" + spec.library + "\n" +
                           spec.name + "\n" + number_field(spec.number) + "\n" + number_field(spec.sectors) + "\n" +
                           number_field(spec.errors) + "\n" + number_field(spec.field7) + "+";
  // Exactly 80 characters still fit, with no zero behind them.
  if (text.size() > kHeaderSize) return {};
  std::vector<std::uint8_t> bytes(kHeaderSize, 0);
  std::copy(text.begin(), text.end(), bytes.begin());
  return bytes;
}

std::vector<ObjectSector> object_sectors(char tag, int count) {
  std::vector<ObjectSector> sectors(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) {
    ObjectSector& s = sectors[static_cast<std::size_t>(k)];
    // The fill byte wraps at 256, so sectors 0 and 256 differ only in their label.
    s.fill(static_cast<std::uint8_t>(k));
    char mark[16];
    // Sector 7 with tag 'a' starts "obja007"; the terminating zero is not copied.
    const int len = std::snprintf(mark, sizeof mark, "obj%c%03d", tag, k);
    std::copy(mark, mark + len, s.begin());
  }
  return sectors;
}

bool write_object_file(const std::string& path, const ObjectSpec& spec,
                       const std::vector<ObjectSector>& sectors) {
  const std::vector<std::uint8_t> head = object_header(spec);
  // A header that does not fit leaves an existing file untouched. spec.sectors is not compared
  // with the number of sectors given.
  return !head.empty() && write_bytes(path, head, sectors);
}

bool write_sector_file(const std::string& path, const std::vector<ObjectSector>& sectors) {
  return write_bytes(path, {}, sectors);
}

}  // namespace testsupport
