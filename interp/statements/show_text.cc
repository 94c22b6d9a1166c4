// System routine -200: the stored text lines of one kind, read from an open
// data file and shown on the terminal line by line. The lines of a text
// share its key: READ KEY from REC 0 with KEY as the program left it goes
// through all of them (an empty KEY through the whole file), until a read
// delivers the record it delivered before.
//
// A text record: byte 0 its length, bytes 1-2 the kind (a big-endian
// number: LANG + 21 for the language's lines), then the line from byte 3 up
// to a zero byte or the end of the R buffer (the kind is not shown). Inside
// a line '!' and a code is a graphic character, 0x8D a new line and 0x01
// with a count that many spaces.
#include <cstdint>

#include "interp/core/file_statements.h"
#include "interp/core/machine.h"
#include "interp/core/sys_io.h"
#include "interp/core/term_port.h"
#include "interp/statements/sys_routines.h"
#include "interp/term/output.h"

namespace interp::statements {

using namespace core;

namespace {

constexpr int kKindOffset = 1;
constexpr int kTextOffset = 3;
constexpr int kKindBias = 21;
constexpr std::uint8_t kBadMode = 128;
constexpr std::uint8_t kNoText = 'R';
constexpr int kBellDelay = 50;  // hundredths of a second after each bell

struct ShowMode {
  int mode;
  bool clear_first;
  bool file_from_f1;
  bool graphic;
};
constexpr ShowMode kModes[] = {
    {3, true, false, false},  {5, false, false, false}, {21, false, false, false},
    {6, true, true, false},   {10, false, true, false}, {26, false, true, false},
    {35, true, false, true},  {38, true, true, true},
};

constexpr char kGraphic[] = {'!', '?', '^', '?', '$', '?', '%', '?', '&', '?',
                             '+', '?', '@', '?', '~', '?', '#'};

int record_kind() { return static_cast<int>(num_load(2, page().buf_r + kKindOffset)); }

}  // namespace

void show_text_line(bool graphic) {
  const std::uint8_t* r = page().buf_r;
  for (int i = kTextOffset; i < kPageBytes && r[i] != 0; ++i) {
    const std::uint8_t c = r[i];
    if (c == '!' && i + 1 < kPageBytes) {
      const int code = r[++i];
      if (graphic) {
        const int k = code & 0x7F;
        term::term_putc(k < static_cast<int>(sizeof kGraphic) ? kGraphic[k] : '?');
      } else {
        term::term_putc(0x9B);
        term::term_putc('!');
        term::term_putc(code | 0x80);
      }
    } else if (c == 0x8D) {
      term::nl(1);
    } else if (c == 0x01 && i + 1 < kPageBytes) {
      term::term_spaces(r[++i]);
    } else {
      term::term_putc(c | 0x80);
    }
  }
  out_flush();
}

void sys_show_text() {
  const std::uint8_t saved_f0 = page().flag[0];
  const auto mode_number = static_cast<std::int32_t>(nreg_get(0));
  const ShowMode* mode = nullptr;
  for (const ShowMode& m : kModes)
    if (m.mode == mode_number) mode = &m;
  bool shown = false;
  if (mode == nullptr) {
    page().flag[0] = kBadMode;
  } else {
    if (mode->clear_first) term::term_clear_screen(1);
    const int file = mode->file_from_f1 ? page().flag[1] : 0;
    const int wanted = page().lang + kKindBias;
    page().rec = 0;
    // A read that gives the same record again ends the text.
    std::int64_t last = -1;
    while (read_key_onward(file, &last)) {
      if (record_kind() != wanted) continue;
      show_text_line(mode->graphic);
      shown = true;
    }
    if (!shown) page().flag[0] = kNoText;
  }
  if (shown) {
    if (mode->mode == 21 || mode->mode == 26) term::clear(1);
    page().status = 0;
  } else {
    term::nl(1);
    sys_call_errprog();
    page().status = 1;
    for (int i = 0; i < 2; ++i) {
      term::term_bell(1);
      stmt_delay(kBellDelay);
    }
    term::term_cr(1);
    term::term_tab_set();
    page().status = 1;
  }
  if (mode != nullptr && (mode->mode == 3 || mode->mode == 6)) term::term_home();
  out_flush();
  page().flag[0] = saved_f0;
}

}  // namespace interp::statements
