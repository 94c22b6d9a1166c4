// The catalogue list screen: the archive's headings in a frame and ten
// entries at a time in a list window, moved through with j/k/f/b, entries
// toggled with a blank (selection spreading to members), left with Enter
// (after "FinishedMsg") or ESC (dropping every selection).
#pragma once

#include "tapeload/screens/app.h"

namespace tapeload {

enum class ListView {
  kTopLevel,  // only the entries of the header's catalogue
  kAll,       // every entry of the expanded list
};

enum class ListMode {
  kListOnly,  // looking only: a blank beeps
  kSelect,    // a blank toggles the selection
};

// Layout: a 17 x 58 frame at row 1, column 7 and a 10 x 56 list window at
// row 7, column 8 (inside the frame from its row 6).
inline constexpr int kListFrameRows = 17;
inline constexpr int kListFrameCols = 58;
inline constexpr int kListFrameRow = 1;
inline constexpr int kListFrameCol = 7;
inline constexpr int kListRows = 10;
inline constexpr int kListCols = 56;
inline constexpr int kListRow = 7;
inline constexpr int kListCol = 8;
inline constexpr int kListPage = 10;  // f and b move by this many entries

void list_screen(App& app, ListView view, ListMode mode);

// The line of one entry as the list shows it.
std::string list_line(const cat_entry& entry, int tpt);

}  // namespace tapeload
