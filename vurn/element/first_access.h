// What a keyed channel knows of its file's geometry, how it gets it at open,
// and the check every record command runs before it touches the file.
//
// Channel states (vurn_fcb::validate, ::flags):
//   opened            validate 1; kFcbBadGeometry when the control area gave
//                     an unusable geometry (set at open by
//                     datafio_check_geometry); kFcbBadFile for work files and
//                     resident areas, which serve no record command
//   validated         validate 0 (datafio_validate_file): the head of track 0
//                     was compared with the channel; a mismatch set
//                     kFcbBadFile
//   refused           kFcbBadGeometry: VURN error 3 on every record command;
//                     kFcbBadFile: VURN error 7 on every record command, until
//                     the channel is opened again
#pragma once

#include <cstdint>

#include "vurn/engine/result.h"
#include "vurn/engine/vurn_fcb.h"
#include "vurn/format/element_codec.h"

namespace vurn {

// Fills the geometry fields of a data file (type 2) or directory (type 5)
// channel from its control area as the open command reports them, and runs
// the geometry check. file_size: the file's size at open.
void fcb_set_keyed_geometry(vurn_fcb& ch, const file_control_area& area, std::uint64_t file_size);
// Sets kFcbBadGeometry unless the control area and file size give a geometry
// the engine can work with: 1 to 32 index sectors (never 0: record numbers
// are divided by the entries per track), key length up to 20, E = key length
// + 3, at least one entry per track, a key area of at least one track inside
// a file of whole tracks plus its control area.
void datafio_check_geometry(vurn_fcb& ch, const file_control_area& area, std::uint64_t file_size);

// The geometry the engine works with on a channel that passed validation.
KeyedGeometry fcb_geometry(const vurn_fcb& ch);

// First-access validation of channel `chan` (0-31, in use), run by every
// record command before it locates anything; the channel becomes the current
// channel. True when the file may be used; otherwise VURN error 3 (bad
// geometry, or the head of track 0 cannot be read whole), VURN error 7 (bad
// file) or status -1.
[[nodiscard]] Result datafio_validate_file(int chan);

// The library header check that validates a library channel, supplied by the
// library code: `matches` false makes the channel a bad file; a failure is
// what the record command reports. Without one a library channel counts as a
// bad file. Returns the previous check.
using LibraryHeaderCheck = Result (*)(int chan, bool& matches);
LibraryHeaderCheck set_library_header_check(LibraryHeaderCheck check);

}  // namespace vurn
