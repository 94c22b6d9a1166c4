// The device map: the configured record of a device number, read from
// "<root>/config/dev_config" (lines "device a b name"; '#' lines, empty lines
// skipped; a later line for the same device replaces an earlier one). The
// name is the rest of the line, so a host path may hold blanks; a line
// longer than 512 bytes is cut there (its rest is no line of its own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A device record as programs receive it (56 bytes):
//
//   OFFSET SIZE MEANING
//        0    4 b, low byte first
//        4    1 device number
//        5    1 a
//        6   50 name, NUL-terminated (at most 49 characters)
inline constexpr std::size_t kDeviceRecordSize = 56;

// A line of the map as it stands, the name whole.
struct DeviceLine {
  int device = 0;
  int a = 0;
  std::uint32_t b = 0;
  std::string name;
};
// The line for `device`: 1 with *out filled, else 0.
int devmap_find(int device, DeviceLine* out);

// Fills `record` for `device`; 1 when a line of the map matched, else 0
// (record unchanged).
int devmap_lookup(std::uint8_t record[kDeviceRecordSize], int device);

// The request form: byte 0 holds the device number. Found: byte 0 := 138 and
// bytes 1..56 := the record; not found: byte 0 := 139. `request` must hold
// 57 bytes.
void devmap_request(std::uint8_t* request);
