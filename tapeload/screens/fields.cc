/*
 * Reads the answers typed into the gaps of a mask. Callers draw the mask, collect its field
 * positions, then pass one to a read function, which moves there and repeats the question until
 * the answer is acceptable. The toolkit's input calls run through guarded, so ESC and ^X leave
 * these loops as a LevelJump.
 */
#include "tapeload/screens/fields.h"

#include "tapeload/screens/error_window.h"
#include "tapeload/screens/levels.h"
#include "tapeload/tape/tape_ui.h"
#include "tio/tio.h"

namespace tapeload {
namespace {

constexpr int kMaskMissing = 210;
constexpr int kTextFieldMax = 80;

// A toolkit input that failed: the terminal is gone, or the call was
// refused (which a field of ours never causes).
void input_failed() {
  // Without this test the asking loops would spin forever on a closed terminal; otherwise it
  // returns and the caller asks again.
  if (terminal_lost()) throw LevelJump{Level::kLost};
}

}  // namespace

void show_mask(const char* name) {
  if (t_mask(name, 0) == kMaskMissing) {
    (void)t_errwin("CannotDisplayMask", "FatalErrorHelp", TextArg::text(name), 0, kFatal);
    throw LevelJump{Level::kTop};
  }
}

std::vector<FieldPos> field_starts(int count) {
  std::vector<FieldPos> fields;
  (void)t_home();
  // Relies on t_home before it: the walk starts from the top, so index i matches the mask's field
  // order.
  for (int i = 0; i < count; ++i) {
    (void)t_nextfield();
    FieldPos at;
    (void)t_getyx(&at.row, &at.col);
    fields.push_back(at);
  }
  return fields;
}

int read_number(FieldPos at, int deflt, int min, int max, int width, const char* help, bool show_default) {
  for (;;) {
    (void)t_move(at.row, at.col);
    const int value = guarded([&] { return t_getnum(deflt, max, width, help, show_default ? 1 : 0); });
    // An empty answer is refused even if the returned value lies in range.
    const bool empty = t_state.status == 1;
    if (value < 0) input_failed();
    if (!empty && value >= min && value <= max) return value;
    (void)t_beep();
  }
}

bool read_yes_no(FieldPos at, const char* help) {
  for (;;) {
    (void)t_move(at.row, at.col);
    const int answer = guarded([&] { return t_yesno("YN", help); });
    if (answer >= 0) return answer == 1;
    input_failed();
  }
}

std::string read_text(FieldPos at, const std::string& deflt, int width, const char* help, bool empty_ok) {
  for (;;) {
    char text[kTextFieldMax + 1];
    (void)t_move(at.row, at.col);
    // Keeps the default within the field.
    const std::string shown = deflt.substr(0, static_cast<std::size_t>(width));
    const int rc = guarded([&] { return t_getstr(shown.c_str(), text, sizeof text, width, help, 1); });
    if (rc != 0) {
      input_failed();
      continue;
    }
    if (text[0] != '\0' || empty_ok) return text;
    (void)t_beep();
  }
}

}  // namespace tapeload
