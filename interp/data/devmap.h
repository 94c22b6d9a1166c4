// The device map: the configured record of a device number, read from
// "<root>/config/dev_config" (lines "device a b name"; '#' lines, empty lines
// skipped; a later line for the same device replaces an earlier one).
#pragma once

#include <cstddef>
#include <cstdint>

// A device record as programs receive it (56 bytes):
//
//   OFFSET SIZE MEANING
//        0    4 b, low byte first
//        4    1 device number
//        5    1 a
//        6   50 name, NUL-terminated (at most 49 characters)
inline constexpr std::size_t kDeviceRecordSize = 56;

// Fills `record` for `device`; 1 when a line of the map matched, else 0
// (record unchanged).
int devmap_lookup(std::uint8_t record[kDeviceRecordSize], int device);

// The request form: byte 0 holds the device number. Found: byte 0 := 138 and
// bytes 1..56 := the record; not found: byte 0 := 139. `request` must hold
// 57 bytes.
void devmap_request(std::uint8_t* request);
