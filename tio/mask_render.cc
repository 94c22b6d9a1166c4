// Drawing masks: the coded bytes of mask records, and t_mask, which reads a
// mask's records of the current language from the masks file.
#include <cstring>

#include "tio/mask_records.h"
#include "tio/screen_cells.h"
#include "tio/tio.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace {

constexpr int kMaskSlot = 2;

// Codes between or beyond the known ones, such as 0xC2, show as '~'.
int graphic(std::uint8_t byte) {
  using namespace tio;
  if (byte == kGraphHorizontal) return '-';
  if (byte == kGraphVertical) return '|';
  if (byte >= kGraphCornerFirst && byte <= kGraphCornerLast) return '+';
  return '~';
}

// The region call takes the cursor position before the blank moves it. For example, 130 has bit
// 0x02 set and begins a region, while 0 ends one.
void attribute(std::uint8_t a) {
  const tio::Pos at = tio::cursor();
  if ((a & tio::kAttrProtectBit) != 0)
    (void)t_region_begin(at.row, at.col);
  else
    (void)t_region_end(at.row, at.col);
  (void)addch(' ');
}

}  // namespace

// Graphics mode lives in t_state, so it carries over from one record to the next. With a null
// pending, a code split at the end of the data is dropped.
int t_mask_render(const unsigned char* data, int length, int* pending) noexcept {
  using namespace tio;
  t_state.status = 0;
  int carried = pending != nullptr ? *pending : 0;
  if (pending != nullptr) *pending = 0;
  for (int i = 0; i < length; ++i) {
    std::uint8_t byte = data[i];
    if (carried != 0) {
      // The code begun at the end of the record before takes this byte.
      if (carried == kMaskBlanks) {
        for (int n = 0; n < byte; ++n) (void)addch(' ');
      } else {
        attribute(byte);
      }
      carried = 0;
      continue;
    }
    if (byte == kMaskNewLine) {
      const Pos at = cursor();
      (void)move(at.row + 1, 0);
    } else if (byte == kMaskGraphicsOn) {
      t_state.graphics = 1;
    } else if (byte == kMaskGraphicsOff) {
      t_state.graphics = 0;
    } else if (byte == kMaskBlanks || byte == kMaskAttribute) {
      // If a record ends in 0x01 and the next drawn one starts with 5, the carried code makes that
      // 5 draw five blanks.
      if (i + 1 == length) {
        carried = byte;
        break;
      }
      ++i;
      if (byte == kMaskBlanks) {
        for (int n = 0; n < data[i]; ++n) (void)addch(' ');
      } else {
        attribute(data[i]);
      }
    } else if (t_state.graphics != 0) {
      (void)addch(static_cast<chtype>(graphic(byte)));
    } else {
      // Both 0x00 and 0x80 end the record here; with graphics on they show as '~' instead.
      if ((byte & 0x7F) == 0) break;
      put_cell(byte);
    }
  }
  if (pending != nullptr) *pending = carried;
  refresh_if_now();
  return 0;
}

// Regions are forgotten even when t_clear reports a failure.
int t_clear_mask() noexcept {
  const int rc = t_clear();
  tio::forget_regions();
  return rc;
}

int t_mask(const char* name, int overlay) noexcept {
  using namespace tio;
  t_state.status = 0;
  if (name == nullptr) return 210;
  if (overlay == 0) (void)t_clear_mask();
  // Each rendered record ends in refresh_if_now, so the flag stays 0 until all are drawn and is
  // restored before either return below.
  const int saved = t_state.refresh_now;
  t_state.refresh_now = 0;
  const unsigned language = kMaskLanguageBase + static_cast<unsigned>(t_state.language);
  std::memset(c_key, 0, sizeof c_key);
  std::strncpy(c_key, name, kRecordKeyMax);
  c_rec = 0;
  char record[257];
  int pending = 0;
  int drawn = 0;
  while (c_rdkey(record, kMaskSlot, 0) == 1) {
    const int length = c_strl;
    // The length check keeps length - 2 from going negative. Skipped records leave pending alone,
    // so a split code waits for the next drawn record.
    if (length < 2 || static_cast<unsigned char>(record[0]) != language) continue;
    (void)t_mask_render(reinterpret_cast<const unsigned char*>(record) + 1, length - 2, &pending);
    ++drawn;
  }
  t_state.refresh_now = static_cast<std::int16_t>(saved);
  // With overlay 0 the old screen is already cleared when this is found out.
  if (drawn == 0) {
    refresh_if_now();
    return 210;
  }
  (void)move(0, 0);
  (void)attrset(A_NORMAL);
  (void)t_nextfield();
  (void)refresh();
  // A mask may end inside a protected region, which is closed here at the last cell.
  if (t_state.region_open != 0) (void)t_region_end(t_state.last_row, t_state.last_col);
  return 0;
}
