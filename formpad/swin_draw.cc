// Drawing the rows of a scrolling window: row r (from 1, inside the frame)
// shows file line swoff + r, cut or blank-filled to the window's inside.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "formpad/draw.h"
#include "formpad/screen_file.h"

namespace formpad {
namespace {

constexpr int kRowMax = 79;  // characters shown in one row

// Line number (from 1) of the window's file, without its line feed.
std::string_view file_line(const char* data, int number) {
  if (data == nullptr || number < 1) return {};
  const char* p = data;
  for (int i = 1; i < number; ++i) {
    p = std::strchr(p, '\n');
    if (p == nullptr) return {};
    ++p;
  }
  const char* end = std::strchr(p, '\n');
  return end ? std::string_view(p, static_cast<std::size_t>(end - p)) : std::string_view(p);
}

}  // namespace

int display_swin(gadget_list* g, int line) {
  if (g->flags & kFlagSwinCursor) {
    g->swhigh = g->swiny + g->swoff;
    std::snprintf(g->text, sizeof g->text, "%d,%d", g->swhigh, g->swoff);
  }
  const int width = std::clamp(g->w - 4, 0, kRowMax);
  const int last_row = std::min(g->h - 2, kMaxDrawCells);
  const int first = line == -1 ? 1 : line;
  const int last = line == -1 ? last_row : line;
  // A negative offset (paging in a short file) shows the file from its start.
  const int offset = std::max(g->swoff, 0);
  int result = 0;
  for (int row = first; row <= last; ++row) {
    char cells[kRowMax + 1];
    copy_field(cells, width + 1, file_line(g->filedata, offset + row));
    const int att = row == g->swhigh - g->swoff ? kAttHighlight : 0;
    result = stand(g->x + 2, g->y + row, cells, att, width);
  }
  (void)sposition(g->x + g->swinx, g->y + g->swiny);
  return result;
}

}  // namespace formpad
