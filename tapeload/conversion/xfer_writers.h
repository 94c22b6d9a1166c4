// Writing the contents of a legacy element, read from the spool, into a new
// element of the data tree through the file access library: tracks as they
// are (resident areas, work files, raw copies), the records of a data file
// or a directory by key, and the documents of a text file area. Each writer
// expects the element created; the FCB writers expect it open and protected
// on kWriteChannel.
#pragma once

#include <string>

#include "tapeload/conversion/conversion.h"
#include "tapeload/legacy/legacy_codec.h"

namespace tapeload {

// Every track of the element unchanged (c_wrtrack).
Step write_tracks(Conversion& cv, int tracks);

// Every record of a data file: the first slot of the file by record number
// (c_wrrec), the others by key (c_wrkey). In a chained file each write
// starts behind the record written before, so the records keep their
// order; otherwise a record starts behind the one before only when both
// have the same key. A record outside its track is a corrupt element.
Step write_data_file(Conversion& cv, const DataFileGeometry& g, int tracks);

// Every record of a directory: the first by record number, the others by
// key; the key moves into the index, the record's data is the rest.
Step write_directory(Conversion& cv, const DirectoryGeometry& g, int tracks);

// Whether every document chain of a text file area stays inside the
// element and ends (so nothing is written for a corrupt area).
bool text_area_sound(Conversion& cv, const OldTextDirectory& dir, int tracks);

// The documents of a text file area into the area `name` of local volume
// `vol`: each with its name, type, text and timestamp, then the area's
// timestamp. The area is held and protected while it is written.
Step write_text_area(Conversion& cv, int vol, const std::string& name, const OldTextDirectory& dir, int tracks);

// The spool's track t, for the readers of legacy_codec.h (the whole
// element is in the spool window).
ElementTrack spooled_tracks(Conversion& cv);

}  // namespace tapeload
