/*
 * Shows the catalogue as a scrolling list in which entries can be selected. The constructor
 * collects positions of the entries to show, and run then alternates between drawing the list and
 * acting on one key until the user finishes or presses ESC. Selections are made directly in the
 * catalogue, so the caller finds the result there and nothing is returned. The frame is drawn once
 * and is brought back only after something has covered it.
 */
#include "tapeload/screens/list_screen.h"

#include <curses.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tapeload/screens/levels.h"
#include "tapeload/screens/screen_text.h"
#include "tio/tio.h"

namespace tapeload {
namespace {

// Rows of the frame.
constexpr int kHeading1Row = 1;
constexpr int kHeading2Row = 2;
constexpr int kHeading3Row = 4;
constexpr int kRuleRow = 5;
constexpr int kHeadingCol = 1;

// In order of the type number, starting at 1: type 1 is "Res" and type 6 is "Work".
constexpr const char* kTypeNames[] = {"Res", "Dat", "Tfa", "Lib", "Dir", "Work"};

// A name as one cell per character.
std::string cells(const TapeName& name) {
  std::string out;
  // Control characters would move the cursor or break the columns, so each becomes one '~'.
  for (const char* p = name.data(); *p != '\0'; ++p) out += *p < 0x20 || *p == 0x7F ? '~' : *p;
  return out;
}

// Holds positions into app.archive.list and not copies, so entries must not be removed from the
// catalogue while the screen is up.
class ListScreen {
 public:
  ListScreen(App& app, ListView view, ListMode mode) : app_(app), mode_(mode) {
    for (CatPos it = app.archive.list.begin(); it != app.archive.list.end(); ++it)
      if (view == ListView::kAll || it->top_level()) entries_.push_back(it);
  }

  void run() {
    if (!frame_.ok() || !list_.ok()) throw LevelJump{Level::kLost};  // no room for it on this screen
    (void)t_clear_mask();
    // With keypad off, curses does not gather escape sequences into function keys, so ESC arrives
    // as a key of its own.
    keypad(list_.get(), FALSE);
    draw_frame();
    for (;;) {
      draw_list();
      const int key = raw_window_key(list_.get());
      switch (key) {
        case 'j': case 'J': case '2': move_by(1); break;
        case 'k': case 'K': case '8': move_by(-1); break;
        case 'f': case 'F': case kCtrlF: move_by(kListPage); break;
        case 'b': case 'B': case kCtrlB: move_by(-kListPage); break;
        case ' ': toggle(); break;
        case kEnterKey:
        case kReturnKey:
          // A "no" stays in the loop with the selection and position unchanged.
          if (finished()) return;
          break;
        case kEscKey:
          // ESC here is handled by the screen itself: it drops the selection and returns normally,
          // without a LevelJump and whether or not the level is armed. This holds in list-only
          // mode too.
          cat_select_all(app_.archive.list, false);
          return;
        case kCtrlX:
          // Also drops the selection, but stays on the screen and goes back to the first entry.
          cat_select_all(app_.archive.list, false);
          current_ = 0;
          first_ = 0;
          break;
        case '?':
          (void)t_help("ListDisplayHelp");
          redraw();
          break;
        default: beep(); break;
      }
    }
  }

 private:
  int count() const { return static_cast<int>(entries_.size()); }

  void draw_frame() {
    WINDOW* frame = frame_.get();
    werase(frame);
    box(frame, 0, 0);
    const ArchiveHeader& h = app_.tape.header;
    put_frame_line(kHeading1Row, message("Heading1", {TextArg::text(h.name.data()), TextArg::number(h.mark)}));
    put_frame_line(kHeading2Row, message("Heading2", {TextArg::text(h.date.data()), TextArg::text(h.time.data())}));
    put_frame_line(kHeading3Row, message("Heading3"));
    mvwhline(frame, kRuleRow, kHeadingCol, ACS_HLINE, kListFrameCols - 2);
    wnoutrefresh(frame);
  }

  // Fits a heading between the borders: text beyond the inner width is cut, and control characters
  // are replaced so that a newline or tab cannot disturb the frame.
  void put_frame_line(int row, const std::string& text) {
    std::string shown;
    for (const char c : text) shown += static_cast<unsigned char>(c) < 0x20 ? '~' : c;
    mvwaddnstr(frame_.get(), row, kHeadingCol, shown.c_str(), kListFrameCols - 2);
  }

  void draw_list() {
    WINDOW* list = list_.get();
    werase(list);
    // Stops at the window's last row or the last entry, whichever comes first; werase has already
    // blanked the rows left over.
    for (int row = 0; row < kListRows && first_ + row < count(); ++row) {
      const int index = first_ + row;
      if (index == current_) wattron(list, A_REVERSE);
      mvwaddnstr(list, row, 0, list_line(*entries_[static_cast<std::size_t>(index)], app_.tape.header.tpt).c_str(),
                 kListCols);
      if (index == current_) wattroff(list, A_REVERSE);
    }
    // The cursor rests on the current entry, or on row 0 when the list is empty.
    wmove(list, std::max(0, current_ - first_), 0);
    wnoutrefresh(list);
    doupdate();
  }

  // Only marks the list as changed; the draw_list at the start of the next pass sends it. The
  // frame is queued here, before the list, so that the list ends up on top.
  void redraw() {
    touchwin(frame_.get());
    wnoutrefresh(frame_.get());
    touchwin(list_.get());
  }

  // Moves the current entry by `step`; beeps at either end, and scrolls the
  // window when the entry passes it.
  void move_by(int step) {
    // The inner max keeps the upper bound at 0 for an empty list, as clamp needs bounds in order.
    // With 5 entries and current_ at 3, a step of 10 stops at 4, so moved below is 1.
    const int target = std::clamp(current_ + step, 0, std::max(0, count() - 1));
    if (count() == 0 || target == current_) {
      beep();
      return;
    }
    const int moved = target - current_;
    current_ = target;
    // A move by a page scrolls the window by as much.
    if (step > 1 || step < -1) first_ = std::clamp(first_ + moved, 0, std::max(0, count() - kListRows));
    // These two lines keep the current entry visible after any move. If the window had 10 rows,
    // going to entry 12 with first_ at 0 would set first_ to 3, which puts the entry on the last
    // row.
    if (current_ < first_) first_ = current_;
    if (current_ >= first_ + kListRows) first_ = current_ - kListRows + 1;
  }

  void toggle() {
    if (mode_ == ListMode::kListOnly || count() == 0) {
      beep();
      return;
    }
    const CatPos entry = entries_[static_cast<std::size_t>(current_)];
    cat_set_selected(app_.archive.list, entry, !entry->selected());
  }

  // "FinishedMsg" on the bottom row: true for yes.
  bool finished() {
    (void)t_move(kBottomRow, 0);
    (void)t_clreol();
    const int yes = guarded([] { return t_yesno("FinishedMsg", "FinishedMsgHlp "); });
    // A negative answer while the terminal is still there counts as "no", and the list stays up.
    if (yes < 0 && terminal_lost()) throw LevelJump{Level::kLost};
    (void)t_move(kBottomRow, 0);
    (void)t_clreol();
    redraw();
    return yes == 1;
  }

  App& app_;
  ListMode mode_;
  std::vector<CatPos> entries_;
  Overlay frame_{kListFrameRows, kListFrameCols, kListFrameRow, kListFrameCol};
  Overlay list_{kListRows, kListCols, kListRow, kListCol};
  // Both are indexes into entries_, not into the whole catalogue; the two differ when only
  // top-level entries are shown.
  int first_ = 0;    // the entry on the window's first row
  int current_ = 0;  // the entry the cursor is on
};

}  // namespace

// Formats one row with its columns in fixed places. A device has no name, a volume has one and
// other entries have two, so the name columns differ in width to keep the later ones lined up.
std::string list_line(const cat_entry& e, int tpt) {
  char line[160];
  const char* selected = e.selected() ? "Yes" : "No";
  // Below the minimum, tpt is not used for the calculation and the entry is shown on cartridge 1.
  const int cartridge = tpt >= kTracksPerCartridgeMin ? track_cartridge(e.start, tpt) : 1;
  const int device = e.device;
  const int tracks = e.tracks;
  if (e.is_device()) {
    std::snprintf(line, sizeof line, " %-4s%-5s: %-25d %-6d %-4d %-3d", selected, "Dev", device, e.start, tracks,
                  cartridge);
  } else if (e.is_volume()) {
    std::snprintf(line, sizeof line, " %-4s%-5s: %-4d %-20s %-6d %-4d %-3d", selected, "Vol", device,
                  cells(e.name1).c_str(), e.start, tracks, cartridge);
  } else {
    // The range test guards the array index, since the type is stored from 1 and the array starts
    // at 0.
    const char* type = e.type >= 1 && e.type <= kTypeMax ? kTypeNames[e.type - 1] : "?";
    std::snprintf(line, sizeof line, " %-4s%-5s: %-4d %-9s %-10s %-6d %-4d %-3d", selected, type, device,
                  cells(e.name1).c_str(), cells(e.name2).c_str(), e.start, tracks, cartridge);
  }
  return line;
}

void list_screen(App& app, ListView view, ListMode mode) {
  ListScreen screen(app, view, mode);
  screen.run();
}

}  // namespace tapeload
