// Reading and writing one track of a keyed file through the track buffer.
// The buffer holds a track from the start of its index (byte 0 of a data
// file's or directory's track, byte 1024 of a library's): the index sectors
// after datafio_read_idx, the rest of the track too after
// datafio_read_track. It is re-read by every command step and never trusted
// across commands.
//
// Failures: a host error is status -1, a short read or write of index
// sectors or of a track status 4 (the buffer then holds no track), and a
// track head whose free position lies outside the data area VURN error 3.
#pragma once

#include <cstdint>
#include <span>

#include "vurn/engine/result.h"

namespace vurn {

// Takes the index lock of the track (releasing any other one) and reads its
// index sectors into the buffer, which then belongs to (chan, track_no).
// The channel becomes the current channel. Hot path: with the lock not yet
// held this is one lock call and one read.
[[nodiscard]] Result datafio_read_idx(int chan, std::uint16_t track_no, bool nowait);
// The same for the whole track.
[[nodiscard]] Result datafio_read_track(int chan, std::uint16_t track_no, bool nowait);
// Writes the buffer's index sectors, or its whole track, back to the track
// it was read from. The index lock of that track must be held.
[[nodiscard]] Result datafio_write_idx();
[[nodiscard]] Result datafio_write_track();

// Writes the buffer's index sectors and `size` bytes of `data` at track byte
// `offset` (in the data area) as one transfer, the track's bytes between the
// two read first: a change of an entry and of its record's bytes that a
// killed process cannot leave half done. The index lock must be held.
[[nodiscard]] Result datafio_write_idx_and_data(std::uint32_t offset, const void* data, std::uint32_t size);

// The bytes of the buffered track (from the start of its index). Of a file
// held in memory (held_file.h, kBack) they are the image's own: a change
// there is in the image before it is written, and writing them marks their
// track changed.
std::span<std::byte> track_buffer();
// Makes the buffer a copy of the track again where it was the held image's
// bytes: for a step that changes the buffer first and then decides what of
// it to write, and in what order.
void datafio_detach_buffer();

// Run by every record command when it ends: a home entry marked 0x80 while
// its record moved is given its saved byte 0 back (under the home track's
// index lock, waited for), and the index lock is released. The first
// failure of the two is the result; commands report it only when they have
// no error of their own (report_if_clear).
[[nodiscard]] Result datafio_flush_idx();

}  // namespace vurn
