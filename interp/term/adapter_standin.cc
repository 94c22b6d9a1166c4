// Interim bodies of the terminal adapter hooks: the adapter "renders" by
// passing the t630 bytes through to descriptor 1 unchanged, keeps no screen
// model, and no function key has a definition.
#include <string>

#include "interp/core/sys_io.h"
#include "interp/term/adapter_hooks.h"
#include "interp/term/term_state.h"

namespace interp::term {

namespace {
std::string g_pending;
}  // namespace

void omt_feed(const unsigned char* bytes, std::size_t count) {
  // A shadow copy on a native terminal is not kept: there is no model.
  if (adapter_active()) g_pending.append(reinterpret_cast<const char*>(bytes), count);
}

void omt_update_screen() {
  if (g_pending.empty()) return;
  (void)core::rt_write(1, g_pending.data(), g_pending.size());
  g_pending.clear();
}

void omt_keyboard_lock(bool) {}
void omt_cursor(int* row, int* col) { *row = *col = 0; }
void omt_repaint() {}
void omt_transmit_screen() {}
bool omt_normal_state() { return true; }
void omt_save_planes() {}
void omt_restore_planes() {}
unsigned char omt_input_map(unsigned char c) { return c; }

const unsigned char* pfk_definition(int, std::size_t* count) {
  *count = 0;
  return nullptr;
}

}  // namespace interp::term
