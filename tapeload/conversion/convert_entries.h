// The conversion of the selected catalogue entries, in list order: devices
// are made (one that exists is skipped with its members), volumes made or
// reused under the duplicate policy, and elements converted into the
// volume they belong to, or into the target volume or device the options
// name. A replaced volume loses the elements that the tape does not carry
// once all of its members converted without error.
#pragma once

#include "tapeload/tape/catalogue.h"
#include "tapeload/conversion/conversion.h"

namespace tapeload {

// Converts every entry of `selected` (the selected entries, in list order;
// the volume names of its members follow a volume that was renamed).
// Each element's tracks go through the spool, `tape` giving the tape's
// blocks.
void convert_entries(Conversion& cv, CatList& selected);

}  // namespace tapeload
