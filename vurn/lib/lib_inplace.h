// Changing a program library in place through its host descriptor: reading
// the header, writing back single header fields, copying program sectors,
// and changing the file's track count. The library's structure on disk stays
// usable after every single call here, so a command built from them can stop
// (an error, a kill) between any two calls without losing a program:
//
//  1. A field is written with one write of its own bytes: a directory entry
//     (2 bytes) changes whole or not at all.
//  2. Sectors are copied before an entry is pointed at them; an entry is
//     pointed away before its old sectors are written over (the caller's
//     order, see lib_compact.cc).
//  3. The track count changes in the order that keeps the control area at
//     the end of the file: growing writes the control area at the new end
//     first (one write that also makes the file longer), then header bytes
//     804-805; shrinking writes bytes 804-805, then the control area at its
//     new place, then cuts the file. Between the two steps the header's track
//     count differs from the file's, which the header check repairs; the
//     programs load throughout.
//
// Errors go into the packet: a short header is VURN error 3, host errors
// status -1 with errno (a write the host has no room for: ENOSPC).
#pragma once

#include <cstddef>
#include <cstdint>

#include "vurn/engine/result.h"
#include "vurn/lib/lib_header.h"

namespace vurn {

// Reads the 1024-byte header at file byte 0.
Result libhdr_read(int fd, LibraryHeader& header);
// Writes header bytes [offset, offset + length) as they are in `header`.
Result libhdr_write_field(int fd, const LibraryHeader& header, std::size_t offset, std::size_t length);
// Writes program `prog`'s directory entry as it is in `header`.
Result libhdr_write_entry(int fd, const LibraryHeader& header, int prog);

// Copies `count` sectors from sector `from` to sector `to` in pieces of at
// most one track. The ranges must not overlap unless `to` lies below `from`.
// A source that ends behind the file is VURN error 3.
Result lib_copy_sectors(int fd, std::uint32_t from, std::uint32_t to, std::uint32_t count);

// Whole tracks of the file on `fd` (at most 65535) into `tracks`.
Result lib_file_tracks(int fd, std::int64_t& tracks);

// Makes the library on `fd` `tracks` tracks long (the file tracks * 8192 +
// 20 bytes), its control area at the new end and header bytes 804-805 (in
// `header` and on disk) the new count, in the order of note 3. Every channel
// of this process on `fd` gets the new count. The caller has made sure no
// program lies behind the new end.
Result lib_set_tracks(int fd, LibraryHeader& header, std::uint16_t tracks);

}  // namespace vurn
