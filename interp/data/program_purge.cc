/*
 * Walks the user table and sends each matching process a message naming the changed program.
 */
#include "interp/data/program_purge.h"

#include <cstdint>

#include "interp/data/usernum_client.h"
#include "interp/data/usertable.h"
#include "vurn/format/usernum_format.h"

namespace interp::data {

int purge_broadcast(int volume, int library, int program) {
  if (usertable_attach() != 0) return -2;
  vurn::user_entry e{};
  // The returned index replaces i, so ++i resumes just behind that entry; a negative result ends
  // the walk.
  for (int i = 0; (i = usertable_get(2, &e, i)) >= 0; ++i) {
    if (e.kind != 1 && e.kind != 2) continue;
    vurn::process_message m;
    m.kind = static_cast<std::int32_t>(vurn::MessageKind::kPurgeProgram);
    m.set_word(0, volume);
    m.set_word(1, library);
    m.set_word(2, program);
    (void)send_process_message(e.pid, m);
  }
  usertable_detach();
  return 0;
}

}  // namespace interp::data
