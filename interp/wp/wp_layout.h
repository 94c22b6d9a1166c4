// Line layout of the word-processing machine: the line buffer (the R page,
// columns 0..161; the R current pointer is its write position) filled from
// the input between the margins of the current ruler, stored into the
// output in the stored document form, and moved back over. Functions 15 and
// 20..23 are its entry points; the search (wp_search.h) walks with it.
//
// Stored document form (what function 22 writes and 20 and 21 read):
//   - a line: its non-empty columns (fillers after tabs included) and its
//     line-ending code;
//   - a line ending with a ruler-select code S is followed by its ruler
//     change tail: 143, the line's left margin and 143 when that margin was
//     not its ruler's, then the code of the ruler in force before with bits
//     5 and 6 cleared. Reading forwards takes S and skips the tail; reading
//     backwards takes the last byte of the tail;
//   - a definition of ruler 5 is stored as the previous ruler 5 in the form
//     of a ruler-6 line, the ruler code and left margin in force before it,
//     and the ruler-5 line. Reading forwards skips the ruler-6 line and the
//     two bytes; reading backwards restores the previous ruler 5 from them.
// The tail's margin and the two bytes are read as they are (a margin of 131
// or 138 is a margin, not an end).
//
// Merge fields (byte 57 the state, 58 the insert-field code, 59 the
// skip-field code; the merge data is read from channel 4 at byte 33):
//   none (0, 1), data exhausted (131), skipping (byte 59): characters come
//     from the input; a byte 58 or 59 there (unless exhausted) becomes the
//     state and the merge data is read at once;
//   inserting (byte 58): text pushed back in front of the input comes first,
//     the spilled blocks included; once it is all read the input is back on
//     the document and the field's text comes from the merge data.
//   In the merge data 145..150 are dropped, the byte 58 code ends the field
//   (state 0), 131 ends the data (state 131), 0..6 starts a ruler line that
//   is dropped through its 128, any other byte is field text.
#pragma once

#include <cstdint>

#include "interp/wp/wp_block.h"
#include "interp/wp/wp_rulers.h"
#include "interp/wp/wp_streams.h"

namespace interp::wp {

void wp_fill_line(Block& b);    // 15
void wp_line_back(Block& b);    // 20
void wp_load_line(Block& b);    // 21
void wp_store_line(Block& b);   // 22
void wp_store_plain(Block& b);  // 23

// Error 6 unless the input, the push-back, the streams in also and, while
// merge fields can come (the state is not 131), the merge data's pointer fit.
void check_layout_streams(const Block& b, unsigned also);

class LineLayout {
 public:
  // The line buffer of the current machine and the streams of b, valid
  // while b is.
  explicit LineLayout(Block& b);

  // Function 21 (fresh: clear the line and start at the left margin) or 15
  // (go on at the write position, whose column must be 0..161). False when
  // a channel failed (STATUS set).
  bool load(bool fresh);
  // Function 22; false when a write failed.
  bool store();
  // Function 23.
  void store_plain();
  // Function 20. The line now in front of the input is reloaded under the
  // ruler and margin it was laid out with: they become the pending ruler.
  void line_back();
  // The line buffer's bytes in front of the input, columns 161 down to 0,
  // empty columns and fillers left out, a ruler-select code twice (its tail,
  // so that reloading the line reads as it did). False when a spill failed.
  bool push_line();

  std::uint8_t* line() { return line_; }
  // The column a fresh line starts at.
  int start_column() const;
  // The column of the first line-ending code from column from, -1 for none.
  int line_end(int from) const;

 private:
  int next_input(bool* from_document);
  int merge_char();
  int next_as_is();
  void skip_tail();
  // Inline ruler definitions met while loading: true when the line is done
  // (*c is then the character to place, or -1 when the ruler line is the
  // line); false to read on.
  bool inline_ruler(int* c);
  void restart_with_ruler(int n);
  bool place(int c);
  bool align(int p, int c);
  void soft_end(int at, int p);
  int write_line();
  bool out(int c);
  bool undo_ruler5();
  int get(Field f) const { return b_.u8(f); }
  void set(Field f, int v) { b_.set_u8(f, v); }
  int classified(int c) const { return classify(c, get(wpc::kParagraphCode)); }

  Block& b_;
  Streams s_;
  Rulers rulers_;
  std::uint8_t* line_;
  int pos_ = 0;          // the write position's column
  int end_ = 0;          // the code that completed the line
  int last_tab_ = -1;    // column of the nearest tab left of the write position
  bool placed_ = false;  // a character has stayed in the line in this call
  bool failed_ = false;  // a channel write failed
};

}  // namespace interp::wp
