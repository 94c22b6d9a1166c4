// The option screen "/CNVOPT": the report file, target volume and device,
// the policies for duplicates, invalid names and corrupt files, resize,
// hard and soft copy, and the spool file with its size.
#pragma once

#include "tapeload/screens/app.h"
#include "tapeload/conversion/report.h"

namespace tapeload {

// What the selection asks of the spool: its default size (the largest
// element selected) and its least size (the largest resident area, text
// file area, library or directory selected).
struct SpoolNeed {
  int largest = 0;
  int least = 0;
};
SpoolNeed spool_need(const CatList& list);

// Runs the option screen into app.options. The report is made first; when
// it cannot be, "BadReportFileName" offers to go on without report and
// hard copy (1) or to end the program (2). Targets are asked only when
// `targets_allowed` (after a list or a selection).
void run_options(App& app, bool targets_allowed, const SpoolNeed& need, Report& report);

}  // namespace tapeload
