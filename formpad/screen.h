// Screens and gadgets read from screen files, the variable list used to
// substitute ${name} in them, and the screen stack the form runs on.
//
// Every character field is a fixed array; whatever a screen file or a
// variable holds is cut to the field's capacity (copy_field), never written
// past it. A field text holds at most kTextMax characters, a variable value
// kValueMax, a substituted line kValueMax.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace formpad {

inline constexpr int kTextMax = 79;    // gadget text, caption, pattern
inline constexpr int kOpMax = 19;      // gadget name or action
inline constexpr int kValueMax = 1023; // variable value; substituted line

// Gadget flags.
inline constexpr int kFlagFocus = 1;        // initial focus
inline constexpr int kFlagButton = 2;
inline constexpr int kFlagEdit = 4;
inline constexpr int kFlagCheck = 8;
inline constexpr int kFlagExclusive = 16;   // exclusive check box
inline constexpr int kFlagHidden = 32;      // hidden input
inline constexpr int kFlagModified = 64;
inline constexpr int kFlagSwin = 128;       // scrolling window
inline constexpr int kFlagSwinCursor = 256; // selection follows the cursor
inline constexpr int kFlagStatic = 512;     // static text
inline constexpr int kFlagPoplist = 2048;   // pick list
// Flags that say nothing about the kind of gadget.
inline constexpr int kFlagsNotKind = kFlagFocus | kFlagHidden | kFlagModified | kFlagSwinCursor;

// dbtype bits.
inline constexpr int kDbChar = 1;
inline constexpr int kDbVarchar2 = 2;
inline constexpr int kDbNumber = 4;
inline constexpr int kDbDate = 8;
inline constexpr int kDbTypeMask = 15;
inline constexpr int kDbRequired = 0x1000;
inline constexpr int kDbCheckFields = 0x2000;  // a button that checks required fields

// screentype bits.
inline constexpr int kScreenFull = 1;
inline constexpr int kScreenPop = 2;
inline constexpr int kScreenClear = 4;
inline constexpr int kScreenOverlay = 8;
inline constexpr int kScreenCheckDefault = 16;

// A block of save text ("atext", "btext"): lines each ended by a line feed.
struct save_text {
  int x, y;
  char* text;  // owned; freed by free_screens
};

struct gadget_list {
  gadget_list* next;              // next gadget of the screen, file order
  gadget_list* link;              // next exclusive check box of the group
  save_text* const* tlink;        // check box: &atext or &btext, or nullptr
  int gadgetid;                   // 0, 1, ... in file order within the screen
  int up, down, right, left;      // gadget ids of the focus neighbours; -1 none
  int flags;                      // kFlag*
  int dbtype;                     // kDb*
  int x, y;                       // column, row on the terminal
  int w;                          // width shown
  int m;                          // most characters an edit field holds (<= kTextMax)
  int h;                          // height; 0 for one-line gadgets
  int l;                          // lines of a scrolling window's file
  int swoff;                      // first file line shown
  int swhigh;                     // selected line from 1; -1 none
  int swinx, swiny;               // cursor column and row inside the window, from 1
  char* filedata;                 // a scrolling window's whole file (owned)
  char hotkey;                    // a button's hot key, lower case; 0 none
  char text[kTextMax + 1];        // value or caption
  char op[kOpMax + 1];            // a button's action or a field's variable name
  char pattern[kTextMax + 1];     // input pattern of a DATE field
  char** list;                    // pick list: column, row, items, nullptr (owned)
  gadget_list* prev;              // gadget before it
};

struct per_screen {
  char screenname[21];
  char screentitle[81];
  void* pgdown;                   // unused
  void* pgup;                     // unused
  int gadgets;                    // gadgets created; the next gadget id
  int screenno;                   // unused
  int screentype;                 // kScreen*
  int w, h;                       // pop-up size
  int activeg;                    // index of the focused gadget
  int oldactive;                  // index at the start of the previous key; -1
  int windx, windy, windw, windh; // window that file positions are relative to
  int gadgetc;                    // interactive gadgets defined
  char filename[81];
  char default_string[81];        // the default action
  gadget_list* blp;               // reading: last gadget; running: the focused one
  gadget_list* gadget_lp;         // first gadget
  gadget_list* cb_link;           // first exclusive check box
  gadget_list* last_swin;         // last scrolling window defined
};

struct env_list {
  env_list* next;
  char name[20];
  char text[kValueMax + 1];
};

// --- Process globals ---------------------------------------------------------

inline per_screen* screen_list = nullptr;  // all screens, in -f list order
inline int screens = 0;
inline per_screen* scrstack[24] = {};      // [0] empty bottom, [1] the first screen
inline per_screen** scr = nullptr;         // top entry in use
inline per_screen* curscrn = nullptr;      // the screen shown
inline int curscreen = 0;                  // its index in screen_list
inline per_screen* current = nullptr;      // the screen being read
inline env_list* env_lp = nullptr;         // variable list, newest first
inline save_text* atext = nullptr;
inline save_text* btext = nullptr;
inline int swin_defer = 0;                 // "swdefer" until "swpos"

// --- Fields --------------------------------------------------------------------

// Copies src into dst, cut to the array's capacity; always terminated.
void copy_field(char* dst, std::size_t capacity, std::string_view src);
template <std::size_t N>
void copy_field(char (&dst)[N], std::string_view src) {
  copy_field(dst, N, src);
}

// A gadget name: [A-Za-z_][A-Za-z0-9_]*.
bool is_identifier(std::string_view name);
// A button's action or a screen's default action: a name, or '^', '<' or
// '>' before a screen name, or "^" alone; empty where the file leaves it out.
bool is_action(std::string_view action);

// --- Variables -------------------------------------------------------------------

// The value of variable name: from the list, else taken from the
// environment once and added. nullptr when memory runs out.
const char* get_an_env(std::string_view name);
// Adds text under the next number "0", "1", ...; false when memory runs out.
bool set_alt_an_env(std::string_view text);
// ${name} replaced by its value, \c marked with bit 7, \\ to \; the result
// cut to kValueMax characters. false when memory runs out.
bool env_substitute(std::string& line);
void free_env_list();

// --- Screens -----------------------------------------------------------------------

// The screen file names of a -f list: empty names are skipped.
std::vector<std::string> split_screen_list(std::string_view list);

// Frees the gadgets of one screen.
void free_gadgets(per_screen& screen);
// Frees every screen, gadget, save text and the stack (tests, fuzzing).
void free_screens();

}  // namespace formpad
