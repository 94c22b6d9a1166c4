// The interactive form: painting, the focus, the key table, field editing,
// check boxes, pick list gadgets, scrolling windows, mouse clicks and the
// screen stack.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "formpad/draw.h"
#include "formpad/form.h"
#include "formpad/modes.h"
#include "formpad/output.h"
#include "formpad/screen_file.h"
#include "formpad/terminal.h"

namespace formpad {
namespace {

constexpr int kOverlayMax = 79;  // cells of an overlay screen's inside

// Kinds are compared for equality, so what is left after masking must match one kind exactly; a
// value mixing two kinds matches none.
int kind_of(const gadget_list* g) { return g->flags & ~kFlagsNotKind; }
bool is_kind(const gadget_list* g, int kind) { return kind_of(g) == kind; }
bool is_check(const gadget_list* g) {
  return is_kind(g, kFlagCheck) || is_kind(g, kFlagExclusive);
}
// Only the first character counts; toggle stores "X" for set and "_" for clear, and the clear
// state is drawn as a blank.
bool is_set(const gadget_list* g) { return g->text[0] == 'X'; }

// Attributes of a gadget drawn focused and unfocused: buttons keep their
// hot-key underline, hidden fields their stars.
int focused_att(const gadget_list* g) { return (g->flags & (kFlagButton | kFlagHidden)) | kAttHighlight; }
// The button and hidden bits go from flags straight into the attribute, so those flag values must
// stay valid as attribute bits too.
int plain_att(const gadget_list* g) { return (g->flags & (kFlagButton | kFlagHidden)) | kAttInput; }

int text_len(const gadget_list* g) { return static_cast<int>(std::strlen(g->text)); }

void put_at(int x, int y, const char* s) {
  (void)sposition(x, y);
  char copy[8];
  copy_field(copy, s);
  (void)display(copy);
}

// The gadget with id index; the first when none has it. A screen without
// any gadget (reached by a switch) gets a stand-in static text, so the end
// keys and the screen's default action still work there.
gadget_list* gadget_at(per_screen* screen, int index) {
  // An id of -1, the mark for no link or focus, matches no ordinary gadget and so ends at the
  // first one.
  for (gadget_list* g = screen->gadget_lp; g != nullptr; g = g->next)
    if (g->gadgetid == index) return g;
  if (screen->gadget_lp != nullptr) return screen->gadget_lp;
  // Static so that the returned pointer outlives the call. It is reset each time, and its links of
  // -1 make focus_to leave activeg alone.
  static gadget_list nothing{};
  nothing = gadget_list{};
  nothing.flags = kFlagStatic;
  nothing.up = nothing.down = nothing.left = nothing.right = -1;
  return &nothing;
}

// It must not return: its callers go on to use the index or stack slot that has just been found
// invalid.
[[noreturn]] void fail_switch(const char* message) {
  (void)error_pop(message);
  win_exit(3);
}

// With duplicate names the first screen in the list wins; -1 means no match.
int screen_index(const char* name) {
  for (int i = 0; i < screens; ++i)
    if (std::strcmp(screen_list[i].screenname, name) == 0) return i;
  return -1;
}

// Keeps the pointer and the index of the current screen in step. The screen must be an element of
// screen_list, or the subtraction has no meaning.
void make_current(per_screen* screen) {
  curscrn = screen;
  curscreen = static_cast<int>(screen - screen_list);
}

// One run of the form.
struct Form {
  gadget_list* old = nullptr;  // the gadget focused at the previous key
  // Nonzero once prepare has placed the cursor in an edit field. Until the focus moves it keeps
  // the cursor position between keys and stops the field being redrawn from its first character.
  int editmode = 0;
  // The cursor's cell within the visible part, 0 to w; at w it stands on the closing bracket.
  int editcurs = 0;
  // Characters scrolled off to the left. The position in the text is fldcurs + editcurs: 4
  // scrolled off and cell 10 give offset 14.
  int fldcurs = 0;
  int swinmode = 0;
  // Set by '.' on a pick list, so that a W as the very next key opens the list instead of
  // searching for an item.
  int dotmode = 0;
  bool done = false;

  // Used after a repaint or a refused action. The old gadget may belong to a screen no longer
  // shown, and unhighlighting it would draw over the new one.
  void forget_focus() {
    old = nullptr;
    editmode = swinmode = 0;
  }

  // A negative id leaves the focus where it is. Clearing editmode makes prepare put the cursor at
  // the end of the text again, even when the focus returns to the same field.
  void focus_to(int id) {
    if (id >= 0) curscrn->activeg = id;
    editmode = swinmode = 0;
  }

  // --- Actions ----------------------------------------------------------------
  void perform(const char* action, int checkflag) {
    // A '^' action pushes or pops a screen and '<' or '>' replaces the current one; the form goes
    // on. Other actions end the form, but only if out_modified returns 1.
    if (action[0] == '^') {
      DoSubScreen(action);
      forget_focus();
    } else if (action[0] == '<' || action[0] == '>') {
      DoGoToScreen(action);
      forget_focus();
    } else if (out_modified(checkflag) == 1) {
      // "RETN=" and the newline need six bytes beyond the text and its end byte, which the 8 extra
      // bytes cover for a default_string.
      char line[sizeof per_screen::default_string + 8];
      std::snprintf(line, sizeof line, "RETN=%s\n", action);
      p_out(line);
      done = true;
    } else {
      forget_focus();
    }
  }

  // A button runs its own action with its own check bit. From any other gadget the screen's
  // default action runs, with the check bit of the screen.
  void press(gadget_list* g) {
    if (is_kind(g, kFlagButton))
      perform(g->op, g->dbtype & kDbCheckFields);
    else
      perform(curscrn->default_string, curscrn->screentype & kScreenCheckDefault);
  }

  // Cancelling also passes through out_modified, with the check bit of the focused gadget; any
  // result but 1 keeps the form open.
  void cancel(gadget_list* g) {
    if (out_modified(g->dbtype & kDbCheckFields) == 1) {
      p_out("RETN=cancel\n");
      done = true;
    } else {
      forget_focus();
    }
  }

  void hot_key(int key) {
    // get_key returns negative values for bytes above 0x7F and 256 upwards for special keys;
    // neither may reach tolower or be cut down to a char.
    if (key < 0 || key > 127) return;
    const char c = static_cast<char>(std::tolower(key));
    // The key is lowered but the stored hotkey is not, so 'S' finds a gadget whose hotkey is 's'.
    // The first match in list order wins, and the walk stops there because the action may have
    // changed the current screen.
    for (gadget_list* g = curscrn->gadget_lp; g != nullptr; g = g->next)
      if (g->hotkey != 0 && g->hotkey == c) {
        perform(g->op, g->dbtype & kDbCheckFields);
        return;
      }
  }

  // CR away from a button: the gadget before it in list order (from the
  // first, the last), passing over static text.
  void focus_previous(gadget_list* g) {
    // The count limits the walk to one full circle, so a list of nothing but static text ends
    // without moving the focus. If g is the only other kind of gadget, the last step comes back to
    // g.
    int count = 0;
    gadget_list* last = nullptr;
    for (gadget_list* p = curscrn->gadget_lp; p != nullptr; p = p->next, ++count) last = p;
    gadget_list* p = g;
    for (int step = 0; step < count; ++step) {
      p = p->prev != nullptr ? p->prev : last;
      if (!is_kind(p, kFlagStatic)) return focus_to(p->gadgetid);
    }
  }

  // --- Check boxes ---------------------------------------------------------------
  void toggle(gadget_list* g) {
    if (is_set(g)) {
      copy_field(g->text, "_");
      (void)stand(g->x, g->y, " ", focused_att(g), 1);
    } else {
      copy_field(g->text, "X");
      (void)stand(g->x, g->y, "X", focused_att(g), 1);
      // Setting an exclusive box clears the others on the screen's cb_link chain and marks them
      // modified, even those already clear. Clearing one touches no other, so a group may have
      // none set.
      if (g->flags & kFlagExclusive) {
        if (g->tlink != nullptr) do_atext(*g->tlink);
        for (gadget_list* o = curscrn->cb_link; o != nullptr; o = o->link) {
          if (o == g) continue;
          copy_field(o->text, "_");
          (void)stand(o->x, o->y, " ", plain_att(o), 1);
          o->flags |= kFlagModified;
        }
      }
    }
    g->flags |= kFlagModified;
  }

  // --- Edit fields ---------------------------------------------------------------
  void redraw(gadget_list* g) {
    (void)stand(g->x, g->y, g->text + fldcurs, focused_att(g), g->w);
  }
  void place_cursor(gadget_list* g) { (void)sposition(g->x + editcurs, g->y); }

  // Moves within the visible part first; at its left edge the text scrolls by one and the cursor
  // cell stays 0. The caller places the cursor afterwards.
  void cursor_left(gadget_list* g) {
    if (editcurs > 0)
      editcurs -= 1;
    else if (fldcurs > 0) {
      fldcurs -= 1;
      redraw(g);
    }
  }

  void cursor_right(gadget_list* g) {
    // True while the cursor is before the end of the text, so it can stand just after the last
    // character but no further.
    if (editcurs < text_len(g) - fldcurs) {
      if (editcurs >= g->w) {
        fldcurs += 1;
        redraw(g);
      } else {
        editcurs += 1;
      }
    }
  }

  void delete_here(gadget_list* g) {
    const int at = fldcurs + editcurs;
    const int len = text_len(g);
    // Moves the tail with its end byte: in "abcd" at offset 1, three bytes move and leave "acd".
    // At the end of the text nothing moves.
    if (at < len) std::memmove(g->text + at, g->text + at + 1, static_cast<std::size_t>(len - at));
    g->flags |= kFlagModified;
    redraw(g);
  }

  void delete_left(gadget_list* g) {
    if (editcurs == 0 && fldcurs == 0) {
      redraw(g);
      return;
    }
    // Stepping left first puts the character to delete under the cursor; in a scrolled field at
    // cell 0 this scrolls the text back by one.
    cursor_left(g);
    delete_here(g);
  }

  // Judges one character at a time, not the whole value, so a number field takes "1-2". Special
  // key codes and negative bytes fail the range test.
  static bool accepts(const gadget_list* g, int key) {
    if (key < 32 || key > 126) return false;
    switch (g->dbtype & kDbTypeMask) {
      case kDbNumber:
        return (key >= '0' && key <= '9') || key == '-' || key == '.';
      case kDbDate:
        return (key >= '0' && key <= '9') || key == '/' || key == ' ' || key == '*';
      default:
        return true;
    }
  }

  void insert(gadget_list* g, int key) {
    const int len = text_len(g);
    // The field's own limit m and the buffer limit kTextMax both apply. A refused key changes
    // nothing but still redraws.
    if (accepts(g, key) && len < g->m && len < kTextMax) {
      const int at = fldcurs + editcurs;
      // The extra byte moves the end byte along with the tail.
      std::memmove(g->text + at + 1, g->text + at, static_cast<std::size_t>(len - at + 1));
      g->text[at] = static_cast<char>(key);
      // With w 5 and the cursor at cell 5, a sixth character raises fldcurs to 1 and the cursor
      // stays put; before that edge the cursor moves instead.
      if (editcurs >= g->w)
        fldcurs += 1;
      else
        editcurs += 1;
      g->flags |= kFlagModified;
    }
    redraw(g);
  }

  // --- Pick list gadgets ---------------------------------------------------------
  static int item_count(const gadget_list* g) {
    // Items start at entry 2 and end at a null pointer, so a list needs its first two entries even
    // when it has no items.
    int n = 0;
    while (g->list[2 + n] != nullptr) ++n;
    return n;
  }

  void open_list(gadget_list* g) {
    if (g->list == nullptr || item_count(g) == 0) return;
    const int count = item_count(g);
    // Item 0 is preselected when the text equals no item.
    int sel = 0;
    for (int i = 0; i < count; ++i)
      if (std::strcmp(g->list[2 + i], g->text) == 0) {
        sel = i;
        break;
      }
    // do_list gets no list as an argument, so largv has to be set before the call.
    largv = g->list;
    const int result = do_list(1, sel);
    // A result outside the items leaves the text as it was.
    if (result >= 0 && result < count) copy_field(g->text, g->list[2 + result]);
    g->flags |= kFlagModified;
    // Repaints what the list covered, without clearing the screen; run highlights the focused
    // gadget again on its next pass.
    PaintScreen(false);
  }

  void choose_item(gadget_list* g, int key) {
    if (key == '.') {
      dotmode = 1;
      return;
    }
    if ((key == 'W' || key == 'w') && dotmode) {
      open_list(g);
      return;
    }
    if (g->list == nullptr || item_count(g) == 0) return;
    const int count = item_count(g);
    const std::size_t len = std::strlen(g->text);
    int current = 0;
    // Compares only as many characters as the text has, so a shortened text still finds its item
    // and an empty one takes item 0, as does a text without a match.
    for (int i = 0; i < count; ++i)
      if (std::strncmp(g->list[2 + i], g->text, len) == 0) {
        current = i;
        break;
      }
    // Any key that is not a letter steps to the next item and wraps: with 3 items, item 2 is
    // followed by 0.
    int next = (current + 1) % count;
    if (key >= 0 && key < 128 && std::isalpha(key)) {
      const char letter = static_cast<char>(std::toupper(key));
      next = current;
      // Starts after the current item and tries it last: with 4 items and current 1 the order is
      // 2, 3, 0, 1. Repeating a letter thus cycles through its items. Only items beginning with a
      // capital can match.
      for (int step = 1; step <= count; ++step) {
        const int i = (current + step) % count;
        if (g->list[2 + i][0] == letter) {
          next = i;
          break;
        }
      }
    }
    copy_field(g->text, g->list[2 + next]);
    g->flags |= kFlagModified;
    (void)stand(g->x, g->y, g->text, focused_att(g), g->w);
  }

  // --- Scrolling windows -----------------------------------------------------------
  static void swin_cursor(gadget_list* g) { (void)sposition(g->x + g->swinx, g->y + g->swiny); }

  void line_down(gadget_list* g) {
    // Two rows of h go to the border, so swiny runs from 1 to h - 2. The cursor moves down to the
    // last row first; only then does swoff scroll the text.
    const int rows = g->h - 2;
    if (rows < 1) return;
    if (g->swiny < rows) {
      g->swiny += 1;
      if (g->flags & kFlagSwinCursor) {
        (void)display_swin(g, g->swiny - 1);
        (void)display_swin(g, g->swiny);
      } else {
        swin_cursor(g);
      }
    } else if (g->swoff < g->l - 1) {
      g->swoff += 1;
      (void)display_swin(g, -1);
    }
  }

  void line_up(gadget_list* g) {
    if (g->h - 2 < 1) return;
    if (g->swiny > 1) {
      g->swiny -= 1;
      if (g->flags & kFlagSwinCursor) {
        (void)display_swin(g, g->swiny + 1);
        (void)display_swin(g, g->swiny);
      } else {
        swin_cursor(g);
      }
    } else if (g->swoff > 0) {
      g->swoff -= 1;
      (void)display_swin(g, -1);
    }
  }

  void page(gadget_list* g, bool down) {
    const int before = g->swoff;
    if (down) {
      // With h 12 and l 30, paging down from 0 gives 9, 18 and 21, then stays at 21 without a
      // redraw. Paging up from 21 gives 11, 1 and 0.
      if (g->swoff >= g->l - 2) return;
      g->swoff = std::min(g->swoff + (g->h - 3), g->l - (g->h - 3));
    } else {
      if (g->swoff == 0) return;
      g->swoff -= g->h - 2;
    }
    // Never above the file's first line (a short file or a tiny window).
    g->swoff = std::max(g->swoff, 0);
    if (g->swoff == before) return;
    g->swinx = g->swiny = 1;
    (void)display_swin(g, -1);
  }

  void toggle_line(gadget_list* g) {
    g->swhigh = g->swhigh == g->swiny + g->swoff ? -1 : g->swiny + g->swoff;
    (void)display_swin(g, -1);
    std::snprintf(g->text, sizeof g->text, "%d,%d", g->swhigh, g->swoff);
    g->flags |= kFlagModified;
  }

  // --- Screens and the mouse ---------------------------------------------------------
  void page_screen(char direction) {
    // Uses the first gadget whose action starts with the direction, whatever has the focus. It
    // must return after the switch, since curscrn now has another gadget list.
    for (gadget_list* g = curscrn->gadget_lp; g != nullptr; g = g->next)
      if (g->op[0] == direction) {
        DoGoToScreen(g->op);
        forget_focus();
        return;
      }
  }

  void click() {
    // Element 1 is the column and 2 the row. A button pressed in one cell and released in another
    // does nothing.
    if (mouse_up[1] != mouse_down[1] || mouse_up[2] != mouse_down[2]) return;
    const int col = mouse_up[1];
    const int row = mouse_up[2];
    for (gadget_list* g = curscrn->gadget_lp; g != nullptr; g = g->next) {
      if (is_kind(g, kFlagStatic)) continue;
      // Both ends are included: a gadget with x 10 and w 5 takes columns 10 to 15. Where areas
      // overlap, the first in list order wins.
      if (g->x <= col && col <= g->x + g->w && g->y <= row && row <= g->y + g->h) {
        focus_to(g->gadgetid);
        if (is_kind(g, kFlagPoplist))
          open_list(g);
        else if (is_kind(g, kFlagButton))
          press(g);
        return;
      }
    }
  }

  // --- One key ---------------------------------------------------------------------
  void unhighlight_old() {
    // While editmode is set the focus is still in the same field, and drawing it from its first
    // character would undo the scrolling.
    if (old == nullptr || editmode) return;
    if (is_check(old))
      (void)stand(old->x, old->y, is_set(old) ? "X" : " ", plain_att(old), 1);
    else if (!is_kind(old, kFlagSwin))
      (void)stand(old->x, old->y, old->text, plain_att(old), old->w);
  }

  void highlight(gadget_list* g) {
    if (editmode) return;
    if (is_check(g) && !is_set(g))
      (void)stand(g->x, g->y, " ", focused_att(g), 1);
    else if (is_kind(g, kFlagSwin)) {
      // Moves the cursor into the window only when the focus has just changed.
      if (curscrn->oldactive != curscrn->activeg) swin_cursor(g);
    } else
      (void)stand(g->x, g->y, g->text, focused_att(g), g->w);
  }

  // Runs after highlight, because drawing would otherwise leave the cursor in the wrong place
  // while get_key waits.
  void prepare(gadget_list* g) {
    if (is_kind(g, kFlagButton) || is_check(g)) {
      (void)sposition(g->x - 1, g->y);
      editmode = swinmode = 0;
    } else if (is_kind(g, kFlagEdit)) {
      swinmode = 0;
      if (!editmode) {
        const int len = text_len(g);
        // Puts the cursor at the end of the text: 14 characters in a width of 10 give cell 10 and
        // 4 scrolled off. Only such a long text needs a redraw, as highlight showed its beginning.
        editcurs = std::min(len, std::max(g->w, 0));
        fldcurs = len - editcurs;
        if (len > g->w) redraw(g);
        place_cursor(g);
        editmode = 1;
      }
    } else if (is_kind(g, kFlagSwin)) {
      // A cursor row set by the screen file stays inside the window.
      g->swiny = std::clamp(g->swiny, 1, std::max(g->h - 2, 1));
      swinmode = 1;
      editmode = 0;
    } else {
      editmode = swinmode = 0;
    }
  }

  // Cases that return have dealt with the key. Those that break leave it to the pick list, then
  // the edit field, then the hot keys, so hot keys do not work from the first two. The small
  // numbers are control characters, such as 21 for Ctrl-U beside XKEY_UP.
  void act(gadget_list* g, int key) {
    const bool edit = is_kind(g, kFlagEdit);
    const bool swin = is_kind(g, kFlagSwin);
    const bool pick = is_kind(g, kFlagPoplist);
    switch (key) {
      case ' ':
        if (is_check(g)) return toggle(g);
        if (swin) return toggle_line(g);
        break;
      case 13:
        if (is_kind(g, kFlagButton)) return press(g);
        return focus_previous(g);
      case 10:
      case XKEY_F1:
        return press(g);
      case 27:
      case 24:
      case XKEY_F2:
        return cancel(g);
      case 9:
        return focus_to(g->right);
      case 21:
      case XKEY_UP:
        return swin ? line_up(g) : focus_to(g->up);
      case 4:
      case XKEY_DOWN:
        return swin ? line_down(g) : focus_to(g->down);
      case 12:
      case XKEY_LEFT:
        if (edit) {
          cursor_left(g);
          return place_cursor(g);
        }
        return focus_to(g->left);
      case 18:
      case XKEY_RIGHT:
        if (pick) return open_list(g);
        if (edit) {
          cursor_right(g);
          return place_cursor(g);
        }
        return focus_to(g->right);
      case XKEY_F3:
        if (pick) open_list(g);
        return;
      case 2:
      case XKEY_PREV:
        return swin ? page(g, false) : page_screen('<');
      case 14:
      case XKEY_NEXT:
        return swin ? page(g, true) : page_screen('>');
      case XKEY_BACKSPACE:
        if (edit) {
          delete_left(g);
          return place_cursor(g);
        }
        // Outside an edit field backspace acts as the left key.
        return act(g, XKEY_LEFT);
      case XKEY_DELETE:
      case 127:
        if (edit) {
          delete_here(g);
          return place_cursor(g);
        }
        break;
      // Returning here keeps a mouse press from reaching choose_item, where it would step a pick
      // list to its next item.
      case XKEY_NULL:
        return;
      case XKEY_MOUSE:
        return click();
      default:
        break;
    }
    if (pick) return choose_item(g, key);
    if (edit) {
      insert(g, key);
      return place_cursor(g);
    }
    hot_key(key);
  }

  // Looks the gadget up again for each key, since the last one may have changed the focus or the
  // screen. The old gadget is unhighlighted before the new one is drawn, so a gadget that kept the
  // focus ends up highlighted.
  void run() {
    for (;;) {
      gadget_list* g = gadget_at(curscrn, curscrn->activeg);
      curscrn->blp = g;
      const int sactv = curscrn->activeg;
      unhighlight_old();
      old = g;
      highlight(g);
      prepare(g);
      const int key = get_key();
      act(g, key);
      if (done) return;
      // Another '.' keeps the mode; any other key ends it, after act has had the chance to use it.
      if (key != '.') dotmode = 0;
      curscrn->oldactive = sactv;
    }
  }
};

}  // namespace

void screen_paint(bool allow_clear) {
  per_screen* s = curscrn;
  if (s->screentype & kScreenOverlay) {
    // An overlay gets only its inside blanked, without frame or title. With windy 5 and windh 10
    // the rows are 6 to 13.
    const int width = std::clamp(s->windw - 2, 0, kOverlayMax);
    for (int row = s->windy + 1; row <= s->windy + s->windh - 2; ++row)
      (void)stand(s->windx + 1, row, "", 0, width);
    return;
  }
  const bool cleared = allow_clear && (s->screentype & kScreenClear);
  if (cleared) (void)sclear();
  (void)do_box_c(s->windx, s->windy, s->windw, s->windh, cleared ? 0 : 1);
  // Centres the title on the top row of the frame, so it must follow the box. With windw 80 and 11
  // characters it starts 35 cells in; an odd remainder rounds to the right.
  const int len = static_cast<int>(std::strlen(s->screentitle));
  if (len > 0)
    (void)stand(s->windx + (s->windw + 1 - len) / 2, s->windy, s->screentitle, kAttHighlight, len);
}

void display_field(const gadget_list* g) {
  switch (kind_of(g)) {
    case kFlagButton:
      (void)stand(g->x, g->y, g->text, kAttButton, g->w);
      break;
    case kFlagEdit:
    case kFlagPoplist:
      // The brackets lie outside the w cells of the text, so a field needs a free cell on either
      // side.
      put_at(g->x - 1, g->y, "[");
      put_at(g->x + g->w, g->y, "]");
      (void)stand(g->x, g->y, g->text, plain_att(g), g->w);
      break;
    case kFlagCheck:
    case kFlagExclusive:
      put_at(g->x - 1, g->y, "[");
      put_at(g->x + 1, g->y, "]");
      (void)stand(g->x, g->y, is_set(g) ? "X" : " ", plain_att(g), 1);
      break;
    case kFlagStatic: {
      const char* t = g->text;
      int x = g->x;
      // Leading blanks move the start to the right instead of being drawn, so what lies beneath
      // them stays visible.
      while (*t == ' ') {
        ++t;
        ++x;
      }
      char shown[kTextMax + 1];
      copy_field(shown, t);
      // A first byte with the high bit set stands for a blank that is really drawn.
      if (static_cast<unsigned char>(shown[0]) & 0x80) shown[0] = ' ';
      (void)stand(x, g->y, shown, 0, static_cast<int>(std::strlen(shown)));
      break;
    }
    default:
      break;  // scrolling windows are drawn by their own keys
  }
}

void PaintScreen(bool allow_clear) {
  // The frame or overlay blanking comes first, or it would wipe out the gadgets.
  screen_paint(allow_clear);
  for (const gadget_list* g = curscrn->gadget_lp; g != nullptr; g = g->next) display_field(g);
}

void do_atext(const save_text* block) {
  if (block == nullptr || block->text == nullptr) return;
  const char* line = block->text;
  // Each line takes one row, empty ones too; a newline at the very end adds none. Leading blanks
  // only shift the column: with block x 5, a line with three of them starts at 8.
  for (int row = 0; *line != '\0'; ++row) {
    const char* end = std::strchr(line, '\n');
    std::string text(line, end ? static_cast<std::size_t>(end - line) : std::strlen(line));
    std::size_t skipped = 0;
    while (skipped < text.size() && text[skipped] == ' ') ++skipped;
    text.erase(0, skipped);
    // A leading 0xA0 is not skipped as a blank, so it lets a line begin with a blank that is
    // drawn.
    if (!text.empty() && static_cast<unsigned char>(text[0]) == 0xA0) text[0] = ' ';
    (void)stand(block->x + static_cast<int>(skipped), block->y + row, text.c_str(), 0,
                static_cast<int>(text.size()));
    if (end == nullptr) break;
    line = end + 1;
  }
}

void DoGoToScreen(const char* s) {
  // An empty string has no first character to drop; stepping past its end byte would read outside
  // it.
  const char* name = s[0] != '\0' ? s + 1 : s;
  const int index = screen_index(name);
  if (index < 0) {
    char message[256];
    std::snprintf(message, sizeof message, "switch to screen %s from %s unsuccessful", name,
                  curscrn->screenname);
    fail_switch(message);
  }
  *scr = &screen_list[index];
  make_current(*scr);
  PaintScreen();
}

void DoSubScreen(const char* s) {
  char message[256];
  // A bare "^" returns to the screen below; "^" with a name pushes that screen.
  if (std::strcmp(s, "^") == 0) {
    // The empty bottom entry of the stack marks the first screen, from which there is no return.
    if (scr[-1] == nullptr) {
      std::snprintf(message, sizeof message, "return from screen %s not allowed",
                    curscrn->screenname);
      fail_switch(message);
    }
    --scr;
  } else {
    const char* name = s + 1;
    const int index = screen_index(name);
    // The stack is full when scr is at its last slot; this must be tested before scr moves.
    if (index < 0 || scr == &scrstack[kStackSize - 1]) {
      std::snprintf(message, sizeof message, "pop up screen %s from %s unsuccessful", name,
                    curscrn->screenname);
      fail_switch(message);
    }
    *++scr = &screen_list[index];
  }
  make_current(*scr);
  PaintScreen();
}

int do_screen() {
  PaintScreen();
  // A screen without gadgets is only painted and waits for no key.
  if (curscrn->gadgetc == 0) return 0;
  Form form;
  form.run();
  std::fflush(stdout);
  return 0;
}

}  // namespace formpad
