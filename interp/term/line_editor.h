// The line editor that reads ENTER and EDIT fields when KWE_EDIT names a key
// set: cursor movement, insert or overwrite mode and a ring of recent lines,
// all shown by echoing characters and BS so that the terminal's cursor and
// the editor's stay in step. Its keys come from "config/kwekeys" under the
// KWE root.
//
// A "config/kwekeys" line (comment lines begin with '#'):
//
//   name:k0,k1,...,k15:insert:history
//
// k0-k15 are the key codes of EditKey in order (decimal, 0x hex or 0 octal;
// an empty field keeps that key's default); insert non-zero makes insert
// mode the default; a history count n of 1-20 gives the ring n + 2 slots.
#pragma once

#include <array>
#include <cstdint>

namespace interp::term {

// Positions in the key set, with their default codes in kDefaultKeys.
enum class EditKey : int {
  kDeleteHere = 0,    // delete the character at the cursor
  kDeleteLeft,        // delete the character left of the cursor
  kInsertToggle,      // insert / overwrite
  kLeft,
  kRight,
  kStart,             // start of line
  kEnd,               // end of line
  kHistoryBack,
  kHistoryForward,
  kClearLine,
  kBank1,             // 10-13: function-key bank lead-ins (key reading)
  kBank2,
  kBank3,
  kBank4,
  kRepaint,           // 14-15: used by key reading
  kEscape,
};
inline constexpr int kEditKeyCount = 16;
inline constexpr std::array<int, kEditKeyCount> kDefaultKeys = {127, 8, 25, 26, 31, 29, 28, 16,
                                                                14,  23, 6, 7,  3,  15, 18, 5};

inline constexpr int kHistoryLineBytes = 100;       // one NUL-terminated line per slot
inline constexpr int kEditLineMax = kHistoryLineBytes - 1;
inline constexpr int kDefaultHistorySlots = 7;

struct EditKeySet {
  std::array<int, kEditKeyCount> codes = kDefaultKeys;
  bool insert_default = false;
  int history_slots = kDefaultHistorySlots;
  int key(EditKey k) const { return codes[static_cast<int>(k)]; }
};
extern EditKeySet edit_keyset;

// Loads the key set `name` (empty: the defaults) and allocates the history
// ring; sets the editor-loaded flag. 0 only when the ring cannot be had.
int ed_load_keys(const char* name);
// Frees the ring and forgets the key set (tests; a process keeps it).
void ed_unload();

// Edits the NUL-terminated line in buf, which already holds start
// characters, until CR; at most min(max, 99) characters. buf holds at least
// 100 bytes.
void ed_read_line(char* buf, int max, int start);

// After a SOH from a t630 keyboard: reads the rest of the key's sequence and
// returns the editor key it stands for; key itself when no sequence
// follows, the second byte read when it is no editor key's sequence.
int ed_map_function_key(int key);

// Flips the cursor-shape flag and, on models with the cursor-shape bit,
// shows it (insert shape while the flag is set).
void ed_cursor_shape();

// Start-up: the edit keys of the named key set; false when there is no
// memory for them.
bool start_load_edit_keys(const char* name);

}  // namespace interp::term
