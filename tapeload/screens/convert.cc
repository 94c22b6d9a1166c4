/*
 * Runs one conversion from the option screen to the final key wait. The catalogue list is saved
 * into archive.saved, and convert_entries works from that copy with a Conversion tying screen,
 * options, report and spool together. An ESC during that step is held back until the report is
 * closed and the catalogue forgotten.
 */
#include "tapeload/screens/convert.h"

#include <string>

#include "tapeload/conversion/convert_entries.h"
#include "tapeload/screens/error_window.h"
#include "tapeload/screens/levels.h"
#include "tapeload/screens/options.h"
#include "tapeload/conversion/report.h"
#include "tapeload/screens/screen_text.h"
#include "tapeload/conversion/spool.h"
#include "tio/tio.h"

namespace tapeload {
namespace {

constexpr int kPrintFailedRow = 22;

}  // namespace

void convert_selected(App& app, bool targets_allowed) {
  const SpoolNeed need = spool_need(app.archive.list);
  Report report;
  run_options(app, targets_allowed, need, report);
  const Options& o = app.options;
  if (o.soft_copy) {
    (void)t_clear_mask();
    show_line(0, message("SoftCopyHeading"));
  }
  report.write(message("HardCopyHeading") + "\n");
  cat_save_list(app.archive.list, app.archive.saved);
  // Seeks before taking the block, since tape_block gets no track number. It captures app by
  // reference, so app must outlive the spool.
  const TapeTrack tape = [&app](int track) -> BlockView {
    tape_seek_track(app.tape, track);
    return tape_block(app.tape);
  };
  bool escaped = false;
  Spool spool(app.ui, tape, o.spool_size);
  Conversion cv{app.ui, o, report, spool};
  try {
    ArmedLevel esc(Level::kEsc);
    convert_entries(cv, app.archive.saved);
  } catch (const LevelJump& jump) {
    // Other levels leave at once and pass over the steps below.
    if (jump.level != Level::kEsc) throw;
    escaped = true;
  }
  const bool errors = cv.errors;
  report.write("\n");
  report.close();
  if (!escaped && report.exists()) {
    std::string line = errors ? message("ErrorsOccurred") + " " : "";
    show_line(kBottomRow, line + message("SeeReport", {TextArg::text(report.path())}));
    tape_wait_key();
    page_report(report.path());
  }
  if (o.hard_copy && report.exists() && !cnv_print_report(report.path())) {
    show_line(kPrintFailedRow, message("PrintFailed"));
    (void)t_beep();
  }
  arc_forget(app.archive);
  // Thrown again only after the cleanup, for the caller's ESC level.
  if (escaped) throw LevelJump{Level::kEsc};
  show_status("Done");
  (void)t_beep();
  tape_wait_key();
}

}  // namespace tapeload
