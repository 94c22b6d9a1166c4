// The conversions between the machine's high-bit strings and fields and the
// host's strings and numbers: a string into a padded field (SPOOL, sort
// tags), a field back into a string (PACK), a number edited under a mask
// into a buffer or onto the terminal, and a text read as a number under a
// digit mask (CONVERT, numeric input). The texts come from editmask.h; the
// decimal and thousands characters from user-page bytes 78 and 79 (bit 7
// ignored) and the grouping option from bit 0 of the process option word.
//
// A slot argument is a buffer's register code (2, 6, .., 124) whose current
// pointer moves with the conversion, or -1 (or any other code) for none.
// Every store is checked first (buf_bounds_check, error 6) and then made in
// full; the caller bounds what is read (at most n bytes of a source).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "interp/core/editmask.h"

namespace interp::core {

// The style of edits in this process now.
NumberStyle machine_number_style();
// The decimal character now (byte 78 without bit 7).
char machine_decimal_char();

// mode 1: source is a high-bit string, copied with bit 7 set on every byte
// (a 0 byte becomes 0xA0) up to its last byte, at most n bytes; an empty
// string (first byte 0) copies nothing. Any other mode: source is a
// NUL-terminated string of which at most n bytes are read. The rest of the n
// bytes is 0xA0. The source pointer advances by the bytes taken from a
// high-bit string (its length, at most n); the destination pointer, when it
// is another register, by n. LENGTH := 0. Source and destination may
// overlap: the field is made from the source as it was.
void str_to_field(int n, const std::uint8_t* source, int source_slot, std::uint8_t* dest,
                  int dest_slot, int mode);

// PACK: at most n bytes of the field, up to its last byte, become a
// high-bit string without trailing blanks (empty: one 0 byte). The source
// pointer, when it is another register, advances by the bytes copied; the
// destination pointer moves past the string. LENGTH := 0.
void field_to_str(int n, const std::uint8_t* source, int source_slot, std::uint8_t* dest,
                  int dest_slot);

// The text of value under mask for this machine; error 6 for a mask of more
// than kEditDigitsMax digit positions.
EditedText edit_number_text(std::string_view mask, std::int64_t value);
// Stores an edited text at dest as a field with bit 7 on every byte (an
// empty text as one 0 byte); LENGTH := its length; the slot advances by it.
void edit_store(const EditedText& edited, std::uint8_t* dest, int slot);
// Both of the above; returns the text's length minus 1.
int edit_number(std::string_view mask, std::int64_t value, std::uint8_t* dest, int slot);

// text: the high-bit string at text, which must end inside the `room` bytes
// there (error 6 otherwise). 1 with *result set when it is a number under
// mask, 0 (and *result unchanged) when not.
int parse_number(std::string_view mask, const std::uint8_t* text, std::size_t room,
                 std::int64_t* result);

// DISPLAY of a number under an edit mask: the edited text goes to the
// terminal as one field; LENGTH is kept.
void out_number_format(std::string_view mask, std::int64_t value);

}  // namespace interp::core
