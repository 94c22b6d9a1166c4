// The conversion of the selected catalogue entries: the option screen, the
// report's heading, the conversion of the selection (convert_entries.h),
// then the report paged and printed, and the catalogue forgotten.
#pragma once

#include "tapeload/screens/app.h"

namespace tapeload {

// Converts the selected entries of the catalogue; targets may be set when
// `targets_allowed`.
void convert_selected(App& app, bool targets_allowed);

}  // namespace tapeload
