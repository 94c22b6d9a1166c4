// The pick list and the progress bar.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formpad/draw.h"
#include "formpad/modes.h"
#include "formpad/screen.h"
#include "formpad/terminal.h"

namespace formpad {
namespace {

constexpr int kItemMax = 39;   // an item, filled with blanks to the widest
constexpr int kBarMax = 1023;  // cells of a progress bar

// Item i cut to kItemMax and filled with blanks to width.
void fill_item(char (&buf)[kItemMax + 1], const char* item, int width) {
  copy_field(buf, item);
  const int len = static_cast<int>(std::strlen(buf));
  std::memset(buf + len, ' ', static_cast<std::size_t>(width - len));
  buf[width] = '\0';
}

// A column or row as "%d" reads it, kept within reach of the terminal so
// that the arithmetic on it cannot overflow.
int position(const char* s) {
  const long value = std::strtol(s, nullptr, 10);
  return static_cast<int>(std::clamp(value, -1000000L, 1000000L));
}

}  // namespace

int do_list(int f, int csel) {
  static char item[kItemMax + 1];
  int x = position(largv[0]);
  int y = position(largv[1]);
  if (f) {
    x += 1;
    y += 1;
  }
  char** items = largv + 2;
  int count = 0;
  int maxw = 0;
  for (; items[count] != nullptr; ++count)
    maxw = std::max(maxw, static_cast<int>(std::strlen(items[count])));
  maxw = std::min(maxw, kItemMax);
  if (count == 0) return -3;
  if (curscrn != nullptr && y + count + 1 > curscrn->windy + curscrn->windh)
    y = curscrn->windy + curscrn->windh - (count + 1);

  for (int i = 0; i < count; ++i) {
    fill_item(item, items[i], maxw);
    (void)stand(x, y + i, item, 0, maxw);
  }
  if (f) (void)do_box_c(x - 1, y - 1, maxw + 2, count + 2, 0);

  int sel = std::clamp(csel, 0, count - 1);
  const auto draw = [&](int att) {
    fill_item(item, items[sel], maxw);
    (void)stand(x, y + sel, item, att, maxw);
  };
  for (;;) {
    draw(kAttHighlight);
    const int key = get_key();
    switch (key) {
      case 27:
      case 24:
        return -3;
      case 9:
        return -2;
      case 13:
      case 10:
        return sel;
      case XKEY_UP:
      case 21:
        draw(0);
        if (sel > 0) sel -= 1;
        break;
      case XKEY_DOWN:
      case 4:
      case ' ':
        draw(0);
        sel = (sel + 1) % count;
        break;
      case XKEY_MOUSE: {
        // Only a click on an item chooses it.
        const int row = mouse_up[2] - y;
        const int col = mouse_up[1];
        if (row >= 0 && row < count && col >= x && col < x + maxw) return row;
        break;
      }
      default:
        if (key >= 0 && key < 128 && std::isalpha(key)) {
          draw(0);
          const char letter = static_cast<char>(std::toupper(key));
          for (int step = 1; step <= count; ++step) {
            const int i = (sel + step) % count;
            if (items[i][0] == letter) {
              sel = i;
              break;
            }
          }
        }
        break;
    }
  }
}

int do_therm(int y, int wid, int curr, int tot) {
  static char cbuf[kBarMax + 1];
  wid = std::clamp(wid, 0, kBarMax);
  const int x0 = (80 - wid) / 2;
  int result = stand(x0, y + 1, "0", 0, 1);
  for (int p : {25, 50, 75, 100}) {
    char label[4];
    std::snprintf(label, sizeof label, "%d", p);
    const int len = static_cast<int>(std::strlen(label));
    result = stand(x0 + wid * p / 100 - len, y + 1, label, 0, len);
  }
  // A total of 0 or less shows an empty bar; the current value is taken
  // within 0 to the total, so the bar never leaves its row.
  const long n = tot <= 0 ? 0 : static_cast<long>(wid) * std::clamp(curr, 0, tot) / tot;
  std::memset(cbuf, ' ', static_cast<std::size_t>(n));
  cbuf[n] = '\0';
  result = stand(x0, y, cbuf, kAttHighlight, static_cast<int>(n));
  return result;
}

}  // namespace formpad
