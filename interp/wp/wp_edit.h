// The editing functions 0..28 of the word-processing machine (F0), built on
// the stream primitives (wp_streams.h). Each checks, before it changes
// anything, every stream pointer and area it will use (error 6 otherwise),
// and reports channel failures in STATUS.
#pragma once

#include "interp/wp/wp_block.h"

namespace interp::wp {

void wp_read_ahead(Block& b);       //  0
void wp_read_back(Block& b);        //  1
void wp_push_work(Block& b);        //  2
void wp_put_work(Block& b);         //  3
void wp_is_control(Block& b);       //  4
void wp_create(Block& b);           //  5
void wp_open(Block& b);             //  6
void wp_to_end(Block& b);           //  7
void wp_clip_get(Block& b);         //  8
void wp_push_char(Block& b);        //  9
void wp_back_to_marker(Block& b);   // 10
void wp_clip_put(Block& b);         // 11
void wp_copy_to_clip(Block& b);     // 12
void wp_clip_put_r(Block& b);       // 13
void wp_clip_flush(Block& b);       // 14
void wp_is_line_end(Block& b);      // 16
void wp_put_char(Block& b);         // 17
void wp_nothing(Block& b);          // 18
void wp_fill_block(Block& b);       // 24
void wp_merge_read(Block& b);       // 25
void wp_clip_insert(Block& b);      // 26
void wp_next_block(Block& b);       // 27
void wp_count_printable(Block& b);  // 28

}  // namespace interp::wp
