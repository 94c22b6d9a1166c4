// The toolkit state and the list of protected regions: position arithmetic,
// look-up, insertion and the merge rules of a closing region.
#include <new>

#include "tio/tio.h"

tio_state t_state = {
    0, 0, 0, 0, 0, nullptr, {-2, -2, -2, -2, nullptr}, 23, 79, {}, {},
};

int t_pos_gt(int r0, int c0, int r1, int c1) noexcept { return r0 > r1 || (r0 == r1 && c0 > c1); }
int t_pos_ge(int r0, int c0, int r1, int c1) noexcept { return r0 > r1 || (r0 == r1 && c0 >= c1); }
int t_pos_lt(int r0, int c0, int r1, int c1) noexcept { return t_pos_gt(r1, c1, r0, c0); }
int t_pos_le(int r0, int c0, int r1, int c1) noexcept { return t_pos_ge(r1, c1, r0, c0); }

// Cells from one position to another on the screen as it is: a row holds
// as many cells as the screen has columns.
int t_distance(int r0, int c0, int r1, int c1) noexcept {
  return (r1 - r0) * (t_state.last_col + 1) + (c1 - c0);
}

namespace {

bool contains(const tio_region& r, int row, int col) {
  return t_pos_le(r.start_row, r.start_col, row, col) != 0 &&
         t_pos_le(row, col, r.end_row, r.end_col) != 0;
}

void drop_pending() {
  delete t_state.pending;
  t_state.pending = nullptr;
}

}  // namespace

tio_region* t_region_at(int row, int col) noexcept {
  t_state.status = 0;
  for (tio_region* r = t_state.head.next; r != nullptr; r = r->next)
    if (contains(*r, row, col)) return r;
  return nullptr;
}

int t_region_insert(tio_region* region) noexcept {
  t_state.status = 0;
  if (region == nullptr) return -1;
  tio_region* before = &t_state.head;
  while (before->next != nullptr &&
         t_pos_lt(before->next->start_row, before->next->start_col, region->start_row,
                  region->start_col) != 0)
    before = before->next;
  region->next = before->next;
  before->next = region;
  return 0;
}

int t_region_begin(int row, int col) noexcept {
  t_state.status = 0;
  if (t_state.region_open != 0) return 0;
  drop_pending();
  t_state.pending = new (std::nothrow) tio_region{row, col, row, col, nullptr};
  if (t_state.pending == nullptr) return -1;
  t_state.region_open = 1;
  return 0;
}

int t_region_end(int row, int col) noexcept {
  t_state.status = 0;
  t_state.region_open = 0;
  tio_region* fresh = t_state.pending;
  if (fresh == nullptr) return -1;
  if (t_pos_gt(row, col, fresh->start_row, fresh->start_col) == 0) {
    // A failed end forgets the begun region; the list stays as it was.
    drop_pending();
    return -1;
  }
  t_state.pending = nullptr;
  fresh->end_row = row;
  fresh->end_col = col;
  // Overlapping an existing region at either end takes that region in.
  if (const tio_region* at = t_region_at(fresh->start_row, fresh->start_col)) {
    fresh->start_row = at->start_row;
    fresh->start_col = at->start_col;
  }
  if (const tio_region* at = t_region_at(fresh->end_row, fresh->end_col)) {
    fresh->end_row = at->end_row;
    fresh->end_col = at->end_col;
  }
  // Regions wholly inside the new one go.
  for (tio_region* before = &t_state.head; before->next != nullptr;) {
    tio_region* r = before->next;
    if (t_pos_ge(r->start_row, r->start_col, fresh->start_row, fresh->start_col) != 0 &&
        t_pos_le(r->end_row, r->end_col, fresh->end_row, fresh->end_col) != 0) {
      before->next = r->next;
      delete r;
    } else {
      before = r;
    }
  }
  return t_region_insert(fresh);
}

namespace tio {

// Frees every region and the pending one; used when the screen is cleared.
void forget_regions() {
  drop_pending();
  t_state.region_open = 0;
  while (tio_region* r = t_state.head.next) {
    t_state.head.next = r->next;
    delete r;
  }
}

}  // namespace tio
