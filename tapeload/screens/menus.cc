/*
 * Two menus share one loop, menu_loop, which takes a pair of lambdas: one paints a mask and reads
 * a number, the other acts on that number. Escapes travel as LevelJump exceptions; the loop
 * absorbs ESC and ^X and passes other levels up. Both menus work on the same App, so its tape,
 * archive list and drive carry over from one choice to the next. The header has to be read before
 * the list is expanded, and the list expanded before entries are selected.
 */
#include "tapeload/screens/menus.h"

#include "tapeload/screens/convert.h"
#include "tapeload/screens/error_window.h"
#include "tapeload/screens/fields.h"
#include "tapeload/screens/levels.h"
#include "tapeload/screens/list_screen.h"
#include "tio/tio.h"

namespace tapeload {
namespace {

constexpr const char* kMainMask = "/CNVMAIN";
constexpr const char* kSelectionMask = "/CNVSEL";

// Counting starts at 1 so that a value equals the digit typed; the last name doubles as the upper
// limit given to read_number.
enum MainChoice { kList = 1, kConvertAll, kSelective, kReadHeader, kChooseDrive, kMainChoices = kChooseDrive };
enum MainField { kDriveField, kMainChoiceField, kMainFields };
enum SelectionChoice { kSelectTopLevel = 1, kSelectAll, kConvertSelected, kSelectionChoices = kConvertSelected };
constexpr int kSelectionFields = 1;
enum NothingSelectedChoice { kBackToMenu = 1, kBackToMainMenu, kEndProgram, kNothingSelectedChoices = kEndProgram };
constexpr int kDriveMax = 1;

// A menu's own escape levels and what they do with a jump. `show` shows
// the menu and reads a choice; `run` carries the choice out. Returns when
// the menu is left (ESC in its choice, or `run` returning false).
template <typename Show, typename Run>
void menu_loop(Show show, Run run) {
  for (;;) {
    // Both levels stay armed while run works, so a jump out of a dialogue started there lands in
    // this loop.
    ArmedLevel esc(Level::kEsc);
    ArmedLevel ctrl_x(Level::kCtrlX);
    int choice = 0;
    try {
      choice = show();
    } catch (const LevelJump& jump) {
      if (jump.level == Level::kEsc) return;
      if (jump.level == Level::kCtrlX) continue;
      throw;
    }
    try {
      if (!run(choice)) return;
    } catch (const LevelJump& jump) {
      // A swallowed jump falls through to the next pass, which paints the menu again.
      if (jump.level != Level::kEsc && jump.level != Level::kCtrlX) throw;
    }
  }
}

// The tape is closed and the archive forgotten before the number is asked, so ESC in the field
// keeps the old drive and path but not the header. A number accepted replaces the path even when
// the drive is unchanged, including a path given at program start.
void choose_drive(App& app, FieldPos drive_field) {
  tape_close(app.tape);
  arc_forget(app.archive);
  app.drive = read_number(drive_field, app.drive, 0, kDriveMax, 1, "ArcDrvHlp", true);
  app.tape.path = kDrivePaths[app.drive];
}

}  // namespace

void main_menu(App& app) {
  // Kept outside the first lambda because the second needs the drive field's position.
  std::vector<FieldPos> fields;
  menu_loop(
      [&] {
        show_mask(kMainMask);
        // From here on run_program answers a kTop jump by running this menu again instead of
        // ending with a failure status.
        app.menu_active = true;
        fields = field_starts(kMainFields);
        (void)t_move(fields[kDriveField].row, fields[kDriveField].col);
        (void)t_putnum(app.drive, 1);
        return read_number(fields[kMainChoiceField], 0, 1, kMainChoices, 1, "ConvertOptsHelp", false);
      },
      [&](int choice) {
        switch (choice) {
          case kList:
            if (arc_read_header(app.tape, app.archive)) list_screen(app, ListView::kTopLevel, ListMode::kListOnly);
            break;
          case kConvertAll:
            if (!arc_read_header(app.tape, app.archive)) break;
            cat_expand_list(app.tape, app.archive);
            cat_select_all(app.archive.list, true);
            convert_selected(app, false);
            break;
          case kSelective: selection_menu(app); break;
          case kReadHeader:
            arc_forget(app.archive);
            (void)arc_read_header(app.tape, app.archive);
            break;
          case kChooseDrive: choose_drive(app, fields[kDriveField]); break;
          default: break;
        }
        return true;
      });
}

void selection_menu(App& app) {
  menu_loop(
      [&] {
        show_mask(kSelectionMask);
        const std::vector<FieldPos> fields = field_starts(kSelectionFields);
        return read_number(fields[0], 0, 1, kSelectionChoices, 1, "SelConvertHelp", false);
      },
      [&](int choice) {
        switch (choice) {
          case kSelectTopLevel:
          case kSelectAll:
            if (!arc_read_header(app.tape, app.archive)) break;
            cat_expand_list(app.tape, app.archive);
            list_screen(app, choice == kSelectAll ? ListView::kAll : ListView::kTopLevel, ListMode::kSelect);
            break;
          case kConvertSelected:
            // Entries selected in an earlier pass still count here, because the list lives in the
            // App.
            if (cat_any_selected(app.archive.list)) {
              convert_selected(app, true);
              break;
            }
            switch (t_errwin("NothingSelected", "NothingSelHelp", TextArg(), 0, kNothingSelectedChoices)) {
              // False ends only this loop; the main menu's own run then returns true and that menu
              // is shown again.
              case kBackToMainMenu: return false;
              case kEndProgram: throw LevelJump{Level::kEnd};
              default: break;
            }
            break;
          default: break;
        }
        return true;
      });
}

}  // namespace tapeload
