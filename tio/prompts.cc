// Message texts and the prompts built on them: yes/no, yes/no with a shown
// default answer, and a choice of letters or a number.
#include <cstring>

#include "tio/mask_records.h"
#include "tio/screen_cells.h"
#include "tio/tio.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace {

// Looks up message records in slot 4, which t_openfiles must have opened, and runs question loops
// on them. Each prompt gets its text from t_message, cuts a copy into fields and shows the leading
// part. It then notes the cursor and reads answers with t_getstr at that same place, beeping until
// one fits. A nonzero result from t_getstr ends the prompt with -1. The accepted answers are the
// last fields of the text, so they are counted from the end.
constexpr int kMessageSlot = 4;

// A prompt text cut at its '^' separators (in a copy of its own).
struct PromptFields {
  char text[tio::kMessageMax + 1] = {};
  const char* field[16] = {};
  int count = 0;

  // The field pointers point into this object's own text, so a copied object would refer to the
  // other one's buffer.
  PromptFields(const PromptFields&) = delete;
  PromptFields& operator=(const PromptFields&) = delete;
  explicit PromptFields(const char* source) {
    std::strncpy(text, source, sizeof text - 1);
    char* p = text;
    field[count++] = p;
    // "Sure?^Yy^Nn" gives three fields, with from_end(2) being "Yy". After 16 fields the cutting
    // stops, and the last one keeps any further separators.
    while ((p = std::strchr(p, tio::kPromptSeparator)) != nullptr && count < 16) {
      *p++ = '\0';
      field[count++] = p;
    }
  }
  // The n-th field from the end (1: the last).
  const char* from_end(int n) const { return field[count - n]; }
};

int separators(const char* text) {
  int n = 0;
  for (; *text != '\0'; ++text) n += *text == tio::kPromptSeparator ? 1 : 0;
  return n;
}

bool accepts(const char* letters, char answer) {
  // strchr also finds the closing NUL, so without the first test an empty answer would match every
  // set.
  return answer != '\0' && std::strchr(letters, answer) != nullptr;
}

}  // namespace

const char* t_message(char* buffer, std::size_t size, const char* key) noexcept {
  static char own[tio::kMessageMax + 1];
  t_state.status = 0;
  // The next call without a buffer overwrites this text.
  if (buffer == nullptr) {
    buffer = own;
    size = sizeof own;
  }
  if (size == 0 || key == nullptr) return nullptr;
  // The caller may be in the middle of a scan of another file: its key and
  // record position come back unchanged.
  char saved_key[sizeof c_key];
  std::memcpy(saved_key, c_key, sizeof c_key);
  const int saved_rec = c_rec;
  // Clears what a longer earlier key would leave behind the new one.
  std::memset(c_key, 0, sizeof c_key);
  std::strncpy(c_key, key, tio::kRecordKeyMax);
  c_rec = 0;
  char record[257];
  const bool found = c_rdkey(record, kMessageSlot, 0) == 1;
  const std::size_t length = found ? static_cast<std::size_t>(c_strl) : 0;
  // Restored before the result is tested, so a failed look-up leaves the caller's scan in place
  // too.
  std::memcpy(c_key, saved_key, sizeof c_key);
  c_rec = saved_rec;
  if (!found) return nullptr;
  // A text of 25 bytes with a size of 10 keeps 9 and the NUL; size 0 was refused above because
  // size - 1 would wrap.
  const std::size_t kept = length < size - 1 ? length : size - 1;
  std::memcpy(buffer, record, kept);
  buffer[kept] = '\0';
  return buffer;
}

int t_yesno(const char* key, const char* helpkey) noexcept {
  t_state.status = 0;
  const char* message = t_message(nullptr, 0, key);
  const char* yes = "Yy";
  const char* no = "Nn";
  PromptFields prompt(message != nullptr ? message : "");
  if (message == nullptr) {
    (void)t_puts(key);
    (void)t_puts(" [Y/N] ?");
  } else {
    (void)t_puts(prompt.field[0]);
    // With fewer than three fields there is no full pair of answer sets, and the standard letters
    // stay.
    if (prompt.count >= 3) {
      yes = prompt.from_end(2);
      no = prompt.from_end(1);
    }
  }
  const tio::Pos field = tio::cursor();
  for (;;) {
    char answer[2];
    (void)move(field.row, field.col);
    if (t_getstr(nullptr, answer, sizeof answer, 1, helpkey, 0) != 0) return -1;
    if (accepts(yes, answer[0])) return 1;
    if (accepts(no, answer[0])) return 0;
    (void)beep();
  }
}

int t_yesno_default(int deflt, const char* key, const char* helpkey) noexcept {
  t_state.status = 0;
  constexpr const char* kFallback = "^Yy^Nn^YES^NO";
  const char* message = t_message(nullptr, 0, key);
  // A text without its four answer fields takes the standard ones.
  PromptFields prompt(message != nullptr && separators(message) >= 4 ? message : kFallback);
  // Kept apart from the answer fields, so a message without them still shows its own text.
  PromptFields text(message != nullptr ? message : kFallback);
  const char* yes = prompt.from_end(4);
  const char* no = prompt.from_end(3);
  const char* yes_word = prompt.from_end(2);
  const char* no_word = prompt.from_end(1);
  (void)t_puts(text.field[0]);
  const char* shown = deflt != 0 ? yes_word : no_word;
  // Room for the longer word, so either default fits: YES and NO give 3.
  const int width = static_cast<int>(std::strlen(yes_word) > std::strlen(no_word)
                                         ? std::strlen(yes_word)
                                         : std::strlen(no_word));
  const tio::Pos field = tio::cursor();
  for (;;) {
    char answer[tio::kMessageMax + 1];
    (void)move(field.row, field.col);
    if (t_getstr(shown, answer, sizeof answer, width, helpkey, 1) != 0) return -1;
    // The unchanged default counts even if its first letter is in neither set; otherwise the first
    // letter alone decides.
    if (std::strcmp(answer, shown) == 0) return deflt != 0 ? 1 : 0;
    if (accepts(yes, answer[0])) return 1;
    if (accepts(no, answer[0])) return 0;
    (void)beep();
  }
}

int t_getchoice(const char* key, char* buffer, std::size_t size, const char* helpkey) noexcept {
  t_state.status = 0;
  // The field is two characters wide and needs a NUL behind them.
  if (buffer == nullptr || size < 3) return -1;
  const char* message = t_message(nullptr, 0, key);
  PromptFields prompt(message != nullptr ? message : "");
  const char* letters = "";
  if (message == nullptr) {
    (void)t_puts(key);
  } else if (prompt.count >= 2) {
    letters = prompt.from_end(1);
    // Everything before the last '^' is shown, separators included.
    for (int i = 0; i + 1 < prompt.count; ++i) {
      if (i > 0) (void)t_putc(tio::kPromptSeparator);
      (void)t_puts(prompt.field[i]);
    }
  } else {
    (void)t_puts(prompt.field[0]);
  }
  const tio::Pos field = tio::cursor();
  for (;;) {
    (void)move(field.row, field.col);
    if (t_getstr(nullptr, buffer, size, 2, helpkey, 0) != 0) return -1;
    const std::size_t length = std::strlen(buffer);
    // Letters are tested before digits, so a "7" listed among them returns 1, while "12" returns 0
    // as a number. The answer itself stays in buffer.
    if (length == 1 && accepts(letters, buffer[0])) return 1;
    // An empty answer is not a number and is asked for again.
    bool digits = length >= 1;
    for (std::size_t i = 0; i < length; ++i) digits = digits && buffer[i] >= '0' && buffer[i] <= '9';
    if (digits) return 0;
    (void)beep();
  }
}
