#include "interp/data/devmap.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "interp/data/host_info.h"

namespace {

constexpr int kLineMax = 512;
constexpr std::size_t kNameMax = 49;
constexpr std::uint8_t kFound = 138;
constexpr std::uint8_t kNotFound = 139;

}  // namespace

int devmap_lookup(std::uint8_t record[kDeviceRecordSize], int device) {
  const std::string path = std::string(kwe_root()) + "/" + "config/dev_config";
  std::FILE* map = std::fopen(path.c_str(), "r");
  if (map == nullptr) return 0;
  char line[kLineMax + 1];
  char name[kLineMax + 1];
  int found = 0;
  while (std::fgets(line, sizeof line, map) != nullptr) {
    if (line[0] == '#' || line[0] == '\0' || line[0] == '\n') continue;
    int number = 0, a = 0, b = 0;
    if (std::sscanf(line, "%d %d %d %512s", &number, &a, &b, name) != 4 || number != device)
      continue;
    const auto word = static_cast<std::uint32_t>(b);
    for (int i = 0; i < 4; ++i) record[i] = static_cast<std::uint8_t>(word >> (8 * i));
    record[4] = static_cast<std::uint8_t>(number);
    record[5] = static_cast<std::uint8_t>(a);
    std::memset(record + 6, 0, kDeviceRecordSize - 6);
    std::memcpy(record + 6, name, std::min(std::strlen(name), kNameMax));
    found = 1;
  }
  std::fclose(map);
  return found;
}

void devmap_request(std::uint8_t* request) {
  if (devmap_lookup(request + 1, request[0]) == 1)
    request[0] = kFound;
  else
    request[0] = kNotFound;
}
