// Function 19 of the word-processing machine: the search for the text at
// control block byte 84 (ended by 0), walking forwards through the document
// laid out in lines. Every line passed is stored into the output (lines
// counted up in bytes 7 and 9, down again when a step back crosses into the
// line before); at the end the line holding the match, or the document's
// last line, is pushed back in front of the input and byte 11 holds the
// column of the match. F0 := 1 for a match, 0 at the end of the document.
//
// Matching: a document character c matches a search character t when
// c = t, or when t is the first search character or follows a blank (160),
// t is a lower-case letter (225 or above) and c = t - 32: a word's first
// letter may be a capital, nothing else changes case.
#pragma once

#include "interp/wp/wp_block.h"

namespace interp::wp {

void wp_search(Block& b);  // 19

}  // namespace interp::wp
