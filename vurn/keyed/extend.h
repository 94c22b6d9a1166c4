// Automatic extension of data files and directories: a write that finds no
// room behind the last track grows the file by whole tracks, within the
// limits of its control area. The new tracks lengthen the overflow area;
// the key area and the hash modulus never change. The first growth beyond
// the key area is logged and starts the installation's hook.
//
// Protocol
//  1. Extension runs under the exclusive header lock (bytes 0-1), waited
//     for with no index lock held; it takes no index lock itself.
//  2. Each new track comes with two writes: the control area at its new
//     place behind the new track (a write inside one page, which also makes
//     the file longer), then the fresh track over the old control area. A
//     single write of track and area would span three pages, and a kill can
//     cut a write between pages (sys_io.h): the file would end without its
//     control area. Killed between the two writes, a process leaves a last
//     track that is still the old area's copy (element_format.h,
//     UNFINISHED TRACK): readers count the tracks without it, and the next
//     extension writes it first. Readers learn the track count under the
//     shared header lock, so they see only whole, formatted tracks.
//  3. A track whose writing fails is cut off again: the old area's copy is
//     written back over its start (so that it is unfinished once more), then
//     the file is cut behind the last whole track.
#pragma once

#include <cstdint>
#include <string>

#include "vurn/engine/result.h"
#include "vurn/format/element_codec.h"
#include "vurn/l_cmdnum.h"

namespace vurn {

// Called by a write's search when it needs a track behind the end of the
// file it saw (seen_tracks whole tracks). Afterwards the file has more
// tracks (`grown`: this process added them, or another one did
// meanwhile); not grown when it cannot grow: extension not enabled
// (KWE_EXTEND), `cmd` not wrrec or wrkey, not a data file or directory,
// switched off in the file, at its maximum, or no room on the host. A
// failure when the new tracks could not be written (no space: status 3) or
// a host call failed.
[[nodiscard]] Result extend_auto(int chan, Cmd cmd, std::uint32_t seen_tracks, bool& grown);

// Tracks one extension adds to a file of whole_tracks tracks.
std::uint32_t extend_count(const file_control_area& area, std::uint64_t whole_tracks);

// Appends up to `count` fresh tracks to the file of channel `chan`, rewrites
// the control area behind them, and at the first growth of the file beyond
// its key area logs it and starts the hook. `added`: the tracks added; a
// failure only when none could be.
[[nodiscard]] Result extend_file(int chan, file_control_area& area, std::uint32_t count, std::uint32_t& added);

// Adds track `track` (the file's whole-track count) as a fresh empty track of
// geometry g, with `area` behind it (protocol note 2); false with errno,
// the file as before (note 3) when that could be done.
[[nodiscard]] bool extend_add_track(int fd, const KeyedGeometry& g, std::uint32_t track,
                                    const file_control_area& area);
// Writes unfinished track `track` (the last whole one) as a fresh empty track
// of geometry g; false with errno.
[[nodiscard]] bool extend_finish_track(int fd, const KeyedGeometry& g, std::uint32_t track);

// The ctime text of now, without its newline.
std::string extend_timestamp_now();
// Appends "path  \"date\"  \n" to log/kwe_extend under the KWE root; true
// when the line was written.
bool extend_log(const std::string& element_path, const std::string& date);
// Starts the hook named by KWE_EXTEND in the background with the element's
// host path and the date as its two arguments, when it is set and
// executable.
void extend_run_hook(const std::string& element_path, const std::string& date);

}  // namespace vurn
