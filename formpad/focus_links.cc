// Focus links between the focusable gadgets of a screen.
//
// right: the next gadget in reading order (nearest to the right on the same
//   row, else the left-most on the nearest row below);
// left:  the previous one (nearest to the left on the row, else the
//   right-most on the nearest row above);
// down, up: on the nearest row below (above), the one nearest in column.
// Ties go to the first in list order. A missing right or down link goes to
// the top-left gadget, a missing left or up link to the bottom-right one.
// Rows of kRowLimit or more are never found below or to the right.
#include <cstdlib>
#include <vector>

#include "formpad/screen_file.h"

namespace formpad {
namespace {

constexpr int kRowLimit = 100;

// The first candidate c for which better(c, best) never holds against an
// earlier one; nullptr when none qualifies.
template <typename Qualifies, typename Better>
gadget_list* pick(const std::vector<gadget_list*>& all, Qualifies qualifies, Better better) {
  gadget_list* best = nullptr;
  for (gadget_list* c : all)
    if (qualifies(*c) && (best == nullptr || better(*c, *best))) best = c;
  return best;
}

int id_of(const gadget_list* g) { return g ? g->gadgetid : -1; }

}  // namespace

bool is_focusable(const gadget_list& g) {
  return (g.flags & ~(kFlagsNotKind | kFlagStatic)) != 0;
}

void compute_focus_links(per_screen& screen) {
  std::vector<gadget_list*> all;
  for (gadget_list* g = screen.gadget_lp; g != nullptr; g = g->next)
    if (is_focusable(*g)) all.push_back(g);
  if (all.empty()) return;

  const auto any = [](const gadget_list&) { return true; };
  gadget_list* top_left = pick(all, any, [](const gadget_list& a, const gadget_list& b) {
    return a.y < b.y || (a.y == b.y && a.x < b.x);
  });
  gadget_list* bottom_right = pick(all, any, [](const gadget_list& a, const gadget_list& b) {
    return a.y > b.y || (a.y == b.y && a.x > b.x);
  });

  for (gadget_list* g : all) {
    const auto other = [g](const gadget_list& c) { return &c != g; };
    // The nearest rows below and above that hold a candidate.
    const gadget_list* below = pick(
        all, [&](const gadget_list& c) { return other(c) && c.y > g->y && c.y < kRowLimit; },
        [](const gadget_list& a, const gadget_list& b) { return a.y < b.y; });
    const gadget_list* above = pick(
        all, [&](const gadget_list& c) { return other(c) && c.y < g->y; },
        [](const gadget_list& a, const gadget_list& b) { return a.y > b.y; });
    const auto nearer_column = [g](const gadget_list& a, const gadget_list& b) {
      return std::abs(a.x - g->x) < std::abs(b.x - g->x);
    };
    const auto leftmost = [](const gadget_list& a, const gadget_list& b) { return a.x < b.x; };
    const auto rightmost = [](const gadget_list& a, const gadget_list& b) { return a.x > b.x; };

    gadget_list* down = nullptr;
    gadget_list* up = nullptr;
    gadget_list* right = pick(
        all,
        [&](const gadget_list& c) {
          return other(c) && c.y == g->y && c.x > g->x && c.y < kRowLimit;
        },
        leftmost);
    gadget_list* left = pick(
        all, [&](const gadget_list& c) { return other(c) && c.y == g->y && c.x < g->x; },
        rightmost);
    if (below != nullptr) {
      const int row = below->y;
      const auto on_row = [&](const gadget_list& c) { return other(c) && c.y == row; };
      down = pick(all, on_row, nearer_column);
      if (right == nullptr) right = pick(all, on_row, leftmost);
    }
    if (above != nullptr) {
      const int row = above->y;
      const auto on_row = [&](const gadget_list& c) { return other(c) && c.y == row; };
      up = pick(all, on_row, nearer_column);
      if (left == nullptr) left = pick(all, on_row, rightmost);
    }
    g->right = id_of(right ? right : top_left);
    g->down = id_of(down ? down : top_left);
    g->left = id_of(left ? left : bottom_right);
    g->up = id_of(up ? up : bottom_right);
  }
}

}  // namespace formpad
