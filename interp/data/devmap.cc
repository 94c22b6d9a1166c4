/*
 * Looks up a device number in a text file of settings and hands the result on in three layers.
 * devmap_find opens and parses the file again on each call, so edits take effect without a
 * restart. devmap_lookup packs the line it found into the fixed byte record, and devmap_request
 * puts a status byte in front for callers that pass one buffer in and out. A file that cannot be
 * opened looks the same to them as a device that is not listed.
 */
#include "interp/data/devmap.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "vurn/names/path_settings.h"


namespace {

constexpr int kLineMax = 512;
// With its NUL the name takes 50 bytes, which fill the record from offset 6 to its end at 56.
constexpr std::size_t kNameMax = 49;
constexpr std::uint8_t kFound = 138;
constexpr std::uint8_t kNotFound = 139;

}  // namespace

int devmap_find(int device, DeviceLine* out) {
  const std::string path = vurn::kwe_root() + "/" + "config/dev_config";
  // Outside the data tree: the installation's settings.
  std::FILE* map = std::fopen(path.c_str(), "re");
  if (map == nullptr) return 0;
  char line[kLineMax + 1];
  int found = 0;
  bool inside_long_line = false;
  while (std::fgets(line, sizeof line, map) != nullptr) {
    // fgets hands over at most 512 characters, so a piece without a newline means that the next
    // piece continues the same line and must not be parsed as an entry.
    const std::size_t length = std::strlen(line);
    const bool whole = length > 0 && line[length - 1] == '\n';
    const bool rest_of_long_line = inside_long_line;
    inside_long_line = !whole;
    if (rest_of_long_line) continue;
    if (line[0] == '#' || line[0] == '\0' || line[0] == '\n') continue;
    int number = 0, a = 0, b = 0, at = 0;
    // %n stores the offset of the name and does not count as a conversion, hence 3: for "7 1 2 /a
    // b" at becomes 6 and the name "/a b".
    if (std::sscanf(line, "%d %d %d %n", &number, &a, &b, &at) != 3 || number != device) continue;
    std::string name(line + at);
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
    if (name.empty()) continue;
    out->device = number;
    out->a = a;
    out->b = static_cast<std::uint32_t>(b);
    out->name = name;
    found = 1;
  }
  std::fclose(map);
  return found;
}

int devmap_lookup(std::uint8_t record[kDeviceRecordSize], int device) {
  DeviceLine found;
  if (devmap_find(device, &found) == 0) return 0;
  // Shifting makes the byte order independent of the host: b = 258 gives 2, 1, 0, 0.
  for (int i = 0; i < 4; ++i) record[i] = static_cast<std::uint8_t>(found.b >> (8 * i));
  record[4] = static_cast<std::uint8_t>(found.device);
  record[5] = static_cast<std::uint8_t>(found.a);
  // Clearing first leaves no old bytes behind a short name and ends a name cut to 49 characters
  // with a NUL.
  std::memset(record + 6, 0, kDeviceRecordSize - 6);
  std::memcpy(record + 6, found.name.data(), std::min(found.name.size(), kNameMax));
  return 1;
}

void devmap_request(std::uint8_t* request) {
  // The device number is read from byte 0 before the status overwrites it; when nothing matches,
  // the bytes after it stay as they were.
  if (devmap_lookup(request + 1, request[0]) == 1)
    request[0] = kFound;
  else
    request[0] = kNotFound;
}
