// The handler table of the IL opcodes: what the fetch loop calls for each
// opcode byte, and for each sub-operation of D8, D9 and DD. What the
// opcodes are (mnemonic, operands) is described in interp/core/opcodes.h;
// this table holds the code that runs them. The core's handlers are set at
// compile time; those of the screen statements belong to the part that
// draws on the terminal and are installed at start-up
// (install_screen_handlers).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "interp/core/opcodes.h"

namespace interp::core {

// A handler gets the program counter just past its opcode byte (for a
// sub-operation: past its sub-operation byte) and returns the program
// counter of the next instruction. Before anything that can leave the loop
// (an error, a transfer, a file or terminal call) it stores the program
// counter with sync_pc.
using Handler = const std::uint8_t* (*)(const std::uint8_t* pc);

// Control (ops_control.cc).
const std::uint8_t* op_illegal(const std::uint8_t* pc);
const std::uint8_t* op_nop(const std::uint8_t* pc);
const std::uint8_t* op_literal(const std::uint8_t* pc);
const std::uint8_t* op_next_segment(const std::uint8_t* pc);
const std::uint8_t* op_goto(const std::uint8_t* pc);
const std::uint8_t* op_if_eq(const std::uint8_t* pc);
const std::uint8_t* op_if_ne(const std::uint8_t* pc);
const std::uint8_t* op_if_gt(const std::uint8_t* pc);
const std::uint8_t* op_if_le(const std::uint8_t* pc);
const std::uint8_t* op_if_lt(const std::uint8_t* pc);
const std::uint8_t* op_if_ge(const std::uint8_t* pc);
const std::uint8_t* op_escape(const std::uint8_t* pc);
const std::uint8_t* op_delay(const std::uint8_t* pc);
const std::uint8_t* op_sysvar(const std::uint8_t* pc);
const std::uint8_t* op_let_sysvar(const std::uint8_t* pc);
const std::uint8_t* op_setreset(const std::uint8_t* pc);
const std::uint8_t* op_init(const std::uint8_t* pc);
const std::uint8_t* op_skip(const std::uint8_t* pc);
const std::uint8_t* op_skip_fields(const std::uint8_t* pc);
// Registers and arithmetic (ops_arith.cc).
const std::uint8_t* op_push_n(const std::uint8_t* pc);
const std::uint8_t* op_push_rec(const std::uint8_t* pc);
const std::uint8_t* op_push_rem(const std::uint8_t* pc);
const std::uint8_t* op_push_g(const std::uint8_t* pc);
const std::uint8_t* op_push_n_index(const std::uint8_t* pc);
const std::uint8_t* op_store_n(const std::uint8_t* pc);
const std::uint8_t* op_store_rec(const std::uint8_t* pc);
const std::uint8_t* op_store_rem(const std::uint8_t* pc);
const std::uint8_t* op_store_g(const std::uint8_t* pc);
const std::uint8_t* op_store_n_index(const std::uint8_t* pc);
const std::uint8_t* op_zero(const std::uint8_t* pc);
const std::uint8_t* op_rec_zero(const std::uint8_t* pc);
const std::uint8_t* op_negate(const std::uint8_t* pc);
const std::uint8_t* op_add(const std::uint8_t* pc);
const std::uint8_t* op_subtract(const std::uint8_t* pc);
const std::uint8_t* op_multiply(const std::uint8_t* pc);
const std::uint8_t* op_divide(const std::uint8_t* pc);
const std::uint8_t* op_field_load(const std::uint8_t* pc);
const std::uint8_t* op_field_store(const std::uint8_t* pc);
const std::uint8_t* op_on_goto(const std::uint8_t* pc);
// Buffers and strings (ops_buffer.cc) and number conversions (ops_convert.cc).
const std::uint8_t* op_string_assign(const std::uint8_t* pc);
const std::uint8_t* op_spool(const std::uint8_t* pc);
const std::uint8_t* op_pack(const std::uint8_t* pc);
const std::uint8_t* op_move(const std::uint8_t* pc);
const std::uint8_t* op_string_if_eq(const std::uint8_t* pc);
const std::uint8_t* op_string_if_ne(const std::uint8_t* pc);
const std::uint8_t* op_string_if_gt(const std::uint8_t* pc);
const std::uint8_t* op_string_if_le(const std::uint8_t* pc);
const std::uint8_t* op_string_if_lt(const std::uint8_t* pc);
const std::uint8_t* op_string_if_ge(const std::uint8_t* pc);
const std::uint8_t* op_convert(const std::uint8_t* pc);
const std::uint8_t* op_spool_format(const std::uint8_t* pc);
// Transfer of control (ops_transfer.cc).
const std::uint8_t* op_load(const std::uint8_t* pc);
const std::uint8_t* op_gosub(const std::uint8_t* pc);
const std::uint8_t* op_return(const std::uint8_t* pc);
const std::uint8_t* op_local_gosub(const std::uint8_t* pc);
const std::uint8_t* op_whengo(const std::uint8_t* pc);
const std::uint8_t* op_whenld(const std::uint8_t* pc);
const std::uint8_t* op_cancel(const std::uint8_t* pc);
// Files, text channels and the top-cell operations (ops_file.cc).
const std::uint8_t* op_read_key(const std::uint8_t* pc);
const std::uint8_t* op_read_rec(const std::uint8_t* pc);
const std::uint8_t* op_write_key(const std::uint8_t* pc);
const std::uint8_t* op_write_rec(const std::uint8_t* pc);
const std::uint8_t* op_write_back(const std::uint8_t* pc);
const std::uint8_t* op_delete(const std::uint8_t* pc);
const std::uint8_t* op_lock(const std::uint8_t* pc);
const std::uint8_t* op_unlock(const std::uint8_t* pc);
const std::uint8_t* op_tfcommand(const std::uint8_t* pc);
const std::uint8_t* op_openscom(const std::uint8_t* pc);
const std::uint8_t* op_opendcom(const std::uint8_t* pc);
const std::uint8_t* op_release_terminal(const std::uint8_t* pc);
const std::uint8_t* op_device_on(const std::uint8_t* pc);
const std::uint8_t* op_device_off(const std::uint8_t* pc);
const std::uint8_t* op_sort(const std::uint8_t* pc);
const std::uint8_t* op_fetch(const std::uint8_t* pc);
const std::uint8_t* op_assign_device(const std::uint8_t* pc);
const std::uint8_t* op_release_device(const std::uint8_t* pc);
const std::uint8_t* op_dbs_open(const std::uint8_t* pc);
const std::uint8_t* op_dbs_access(const std::uint8_t* pc);

// Sub-operations of TFCOMMAND (D8), OPENSCOM (D9) and OPENDCOM (DD)
// (ops_file.cc), by their names in kSubOps.
const std::uint8_t* op_tf_rewind(const std::uint8_t* pc);
const std::uint8_t* op_tf_wind(const std::uint8_t* pc);
const std::uint8_t* op_tf_eof(const std::uint8_t* pc);
const std::uint8_t* op_tf_control(const std::uint8_t* pc);
const std::uint8_t* op_tf_write(const std::uint8_t* pc);
const std::uint8_t* op_tf_read(const std::uint8_t* pc);
const std::uint8_t* op_tf_backspace(const std::uint8_t* pc);
const std::uint8_t* op_oc_open(const std::uint8_t* pc);
const std::uint8_t* op_oc_create(const std::uint8_t* pc);
const std::uint8_t* op_oc_delete(const std::uint8_t* pc);
const std::uint8_t* op_oc_rename(const std::uint8_t* pc);
const std::uint8_t* op_oc_open_device(const std::uint8_t* pc);
const std::uint8_t* op_oc_open_volume(const std::uint8_t* pc);
const std::uint8_t* op_oc_open_area(const std::uint8_t* pc);
const std::uint8_t* op_oc_close(const std::uint8_t* pc);
const std::uint8_t* op_oc_close_device(const std::uint8_t* pc);
const std::uint8_t* op_oc_close_volume(const std::uint8_t* pc);
const std::uint8_t* op_oc_close_area(const std::uint8_t* pc);
const std::uint8_t* op_od_open_data(const std::uint8_t* pc);
const std::uint8_t* op_od_open_file(const std::uint8_t* pc);
const std::uint8_t* op_od_open_dir_device(const std::uint8_t* pc);
const std::uint8_t* op_od_open_dir_volume(const std::uint8_t* pc);
const std::uint8_t* op_od_open_dir_tfa(const std::uint8_t* pc);
const std::uint8_t* op_od_open_dir_lib(const std::uint8_t* pc);
const std::uint8_t* op_od_close(const std::uint8_t* pc);
const std::uint8_t* op_od_flip(const std::uint8_t* pc);
const std::uint8_t* op_od_flop(const std::uint8_t* pc);
const std::uint8_t* op_od_nosign(const std::uint8_t* pc);
const std::uint8_t* op_od_signset(const std::uint8_t* pc);

// The screen statements (display, input and field control): their handlers
// come from the part that draws on the terminal, installed at start-up.
// Until then these opcodes run as illegal.
inline constexpr std::uint8_t kScreenOpcodes[] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA,
                                                  0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xC0, 0xC1, 0xC2, 0xC5, 0xC6, 0xDC};

constexpr bool is_screen_opcode(int code) {
  for (const std::uint8_t s : kScreenOpcodes)
    if (s == code) return true;
  return false;
}

namespace detail {

constexpr std::array<Handler, 256> build_core_handlers() {
  std::array<Handler, 256> t{};
  for (Handler& h : t) h = &op_illegal;
  for (int i = 0; i < 0x40; ++i) t[i] = &op_literal;
  for (int k = 0; k < 26; ++k) {
    t[0x40 + k] = &op_push_n;
    t[0x60 + k] = &op_store_n;
  }
  t[0x5A] = &op_push_rec;
  t[0x5B] = &op_push_g;
  t[0x5E] = &op_push_rem;
  t[0x5F] = &op_push_n_index;
  t[0x7A] = &op_store_rec;
  t[0x7B] = &op_store_g;
  t[0x7E] = &op_store_rem;
  t[0x7F] = &op_store_n_index;
  t[0x80] = &op_read_key;
  t[0x81] = &op_read_rec;
  t[0x82] = &op_write_key;
  t[0x83] = &op_write_rec;
  t[0x84] = &op_write_back;
  t[0x85] = &op_delete;
  t[0x86] = &op_lock;
  t[0x87] = &op_unlock;
  t[0x88] = &op_sysvar;
  t[0x89] = &op_release_terminal;
  t[0x8B] = &op_escape;
  t[0x8C] = &op_load;
  t[0x8D] = &op_gosub;
  t[0x8E] = &op_return;
  t[0x8F] = &op_next_segment;
  t[0x90] = &op_zero;
  t[0x91] = &op_negate;
  t[0x92] = &op_add;
  t[0x93] = &op_subtract;
  t[0x94] = &op_multiply;
  t[0x95] = &op_divide;
  t[0x96] = &op_field_load;
  t[0x97] = &op_field_store;
  t[0x98] = &op_if_eq;
  t[0x99] = &op_if_ne;
  t[0x9A] = &op_if_gt;
  t[0x9B] = &op_if_le;
  t[0x9C] = &op_goto;
  t[0x9D] = &op_local_gosub;
  t[0x9E] = &op_if_lt;
  t[0x9F] = &op_if_ge;
  t[0xB1] = &op_convert;
  t[0xB2] = &op_string_assign;
  t[0xB3] = &op_spool;
  t[0xB4] = &op_pack;
  t[0xB5] = &op_move;
  t[0xB6] = &op_setreset;
  t[0xB7] = &op_init;
  t[0xB8] = &op_string_if_eq;
  t[0xB9] = &op_string_if_ne;
  t[0xBA] = &op_string_if_gt;
  t[0xBB] = &op_string_if_le;
  t[0xBC] = &op_skip;
  t[0xBD] = &op_skip_fields;
  t[0xBE] = &op_string_if_lt;
  t[0xBF] = &op_string_if_ge;
  t[0xC3] = &op_rec_zero;
  t[0xC7] = &op_delay;
  t[0xC8] = &op_spool_format;
  t[0xC9] = &op_device_on;
  t[0xCA] = &op_device_off;
  t[0xCB] = &op_nop;
  t[0xCC] = &op_sort;
  t[0xCD] = &op_fetch;
  t[0xCE] = &op_let_sysvar;
  t[0xD0] = &op_assign_device;
  t[0xD1] = &op_release_device;
  t[0xD2] = &op_nop;
  t[0xD3] = &op_nop;
  t[0xD4] = &op_dbs_open;
  t[0xD5] = &op_nop;
  t[0xD6] = &op_nop;
  t[0xD7] = &op_dbs_access;
  t[0xD8] = &op_tfcommand;
  t[0xD9] = &op_openscom;
  t[0xDA] = &op_whengo;
  t[0xDB] = &op_whenld;
  t[0xDD] = &op_opendcom;
  t[0xE1] = &op_on_goto;
  t[0xE2] = &op_cancel;
  t[0xFF] = &op_nop;
  return t;
}

// Every opcode the description calls legal runs a handler of its own (the
// screen statements' once installed), every other one runs op_illegal.
constexpr bool every_legal_opcode_has_a_handler(const std::array<Handler, 256>& t) {
  for (int i = 0; i < 256; ++i) {
    const bool own = t[i] != &op_illegal;
    if (is_screen_opcode(i) ? own || !kOpTable[i].legal : own != kOpTable[i].legal) return false;
  }
  return true;
}

}  // namespace detail

// The core's handlers by opcode; the screen opcodes hold op_illegal here.
inline constexpr std::array<Handler, 256> kCoreHandlers = detail::build_core_handlers();
static_assert(detail::every_legal_opcode_has_a_handler(kCoreHandlers),
              "a legal opcode without a handler, or a handler for an illegal one");

// The table the fetch loop dispatches through: kCoreHandlers with the
// screen statements' handlers installed.
extern std::array<Handler, 256> g_op_handlers;

// A handler for opcode `code`, installed at start-up by the part that
// provides it.
struct HandlerRow {
  std::uint8_t code;
  Handler run;
};
// Installs the screen statements' handlers; each row must name a screen
// opcode (others are left alone).
void install_screen_handlers(std::span<const HandlerRow> rows);

// ---- sub-operations ----

// Entry i gives the handler of kSubOps[i].
struct SubOpHandler {
  std::uint8_t opcode;
  std::uint8_t sub;
  Handler run;
};

inline constexpr SubOpHandler kSubOpHandlers[] = {
    {0xD8, 3, &op_tf_rewind},
    {0xD8, 4, &op_tf_wind},
    {0xD8, 5, &op_tf_eof},
    {0xD8, 6, &op_tf_control},
    {0xD8, 17, &op_tf_write},
    {0xD8, 32, &op_tf_read},
    {0xD8, 34, &op_tf_backspace},
    {0xD9, 0, &op_oc_open},
    {0xD9, 2, &op_oc_create},
    {0xD9, 3, &op_oc_delete},
    {0xD9, 4, &op_oc_rename},
    {0xD9, 10, &op_oc_open_device},
    {0xD9, 72, &op_oc_open_volume},
    {0xD9, 76, &op_oc_open_area},
    {0xD9, 129, &op_oc_close},
    {0xD9, 139, &op_oc_close_device},
    {0xD9, 201, &op_oc_close_volume},
    {0xD9, 205, &op_oc_close_area},
    {0xDD, 16, &op_od_open_data},
    {0xDD, 2, &op_od_open_file},
    {0xDD, 3, &op_od_open_dir_device},
    {0xDD, 4, &op_od_open_dir_volume},
    {0xDD, 5, &op_od_open_dir_tfa},
    {0xDD, 6, &op_od_open_dir_lib},
    {0xDD, 129, &op_od_close},
    {0xDD, 199, &op_od_flip},
    {0xDD, 200, &op_od_flop},
    {0xDD, 201, &op_od_nosign},
    {0xDD, 202, &op_od_signset},
};

namespace detail {

constexpr bool sub_handlers_follow_the_description() {
  if (std::size(kSubOpHandlers) != std::size(kSubOps)) return false;
  for (std::size_t i = 0; i < std::size(kSubOps); ++i) {
    const SubOpHandler& h = kSubOpHandlers[i];
    if (h.opcode != kSubOps[i].opcode || h.sub != kSubOps[i].sub || h.run == nullptr) return false;
  }
  return true;
}

}  // namespace detail

static_assert(detail::sub_handlers_follow_the_description(), "entry i must run sub-operation kSubOps[i]");

// The sub-operation handlers of opcode `opcode` by sub-operation byte; a
// byte without one runs `unknown`.
constexpr std::array<Handler, 256> sub_op_dispatch(std::uint8_t opcode, Handler unknown) {
  std::array<Handler, 256> t{};
  for (Handler& h : t) h = unknown;
  for (const SubOpHandler& h : kSubOpHandlers)
    if (h.opcode == opcode) t[h.sub] = h.run;
  return t;
}

}  // namespace interp::core
