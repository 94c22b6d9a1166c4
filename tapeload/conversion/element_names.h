// Names from the tape on their way to becoming host paths: which may be
// tried at all, and the invalid-name policy (replace the characters, skip,
// or ask) for those the file access library refuses.
#pragma once

#include <string>

#include "tapeload/conversion/conversion.h"

namespace tapeload {

// A name the library may be asked to make: not empty and not beginning
// with '.' (".", ".." and other dot names would land on the data root, a
// library's number link or ".volume.dir"). Any other name the library
// checks itself.
bool name_may_be_tried(const std::string& name);

// Policy 1: every character that is not printable, '%' and '\'' become '_',
// and so does a '.' at the start.
std::string replace_invalid_characters(const std::string& name);

// Applies the invalid-name policy to `name`: true with the name to try
// next, false when the name is skipped (policy 2, the user's choice, or a
// policy-1 name that stays as it was).
bool cnv_fix_name(Conversion& cv, std::string& name);

}  // namespace tapeload
