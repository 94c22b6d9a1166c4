// Handlers of the number conversions: B1 CONVERT (the work buffer's text read
// under a picture) and C8 SPOOL (format) (a number edited under a format
// into a buffer).
#include <cstdint>

#include "interp/core/convert.h"
#include "interp/core/editmask.h"
#include "interp/core/il_loop.h"
#include "interp/core/machine.h"
#include "interp/core/op_handlers.h"
#include "interp/core/operand.h"
#include "interp/core/partition.h"
#include "interp/core/syserr.h"

namespace interp::core {

static_assert(kFormatTextBytes >= kEditFormatTextBytes && kFormatTextBytes >= kPictureTextBytes);

const std::uint8_t* op_convert(const std::uint8_t* pc) {
  char* mask = g_machine.format_text;
  fmt_picture_text(pc[0], mask);
  std::int64_t value = 0;
  const int r = parse_number(mask, g_machine.work_buffer, kWorkBufferBytes, &value);
  // Text that is no number takes the branch and pushes nothing.
  if (r != 0) stack_push(value);
  return il_branch(pc + 1, r);
}

const std::uint8_t* op_spool_format(const std::uint8_t* pc) {
  const std::uint8_t flag = pc[0];
  Operand target;
  pc = il_operand_place(pc + 1, &target);
  const std::uint8_t picture = pc[0];
  char* mask = g_machine.format_text;
  edit_format_text(flag, picture, mask);
  const std::int64_t value = stack_pop();
  const EditedText edited = edit_number_text(mask, value);
  // An empty text is stored as one 0 byte.
  operand_store_check(target, static_cast<std::size_t>(edited.length > 0 ? edited.length : 1));
  ptr_slot_store(target);
  page().no_range_check = 0;
  edit_store(edited, target.addr, target.code);
  page().length = 0;
  return pc + 1;
}

}  // namespace interp::core
