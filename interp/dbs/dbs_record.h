// Records of a DBS-managed file and the values of their fields: unpack a
// record into the values, pack the values into a record.
//
// Record layout: the stored fields in slot order from slot 2 on, with no
// separators; dates 3 bytes, times 4, numbers n bytes as their values
// hold them; an alpha field its high-bit string (the byte without bit 7
// ends it; the empty string is one byte 0).
#pragma once

#include <cstdint>

#include "interp/dbs/dbs_descriptor.h"

namespace interp::dbs {

// Unpacks the first read_length bytes of source (the record buffer when
// null) into d's values, in slot order. set_key: field 254 := c_rec, field
// 255 := c_key. Each field taken gets state 0; a fixed field the record
// ends inside gets state 1 and ends the unpack. record_length := the length
// the values make up (fields not reached counted as empty). 0, or 23.
int unpack_record(Descriptor& d, const std::uint8_t* source, bool set_key);
// Packs d's values into target (256 bytes, the record buffer when null):
// 0 with *length (when not null) the bytes packed; or the state of the
// first field whose state is not 0 (1), or 2 when the fields would not fit
// in 256 bytes, packing stopping there. set_key: c_rec := field 254, c_key
// := field 255 (those come first, so they are set whatever follows).
int pack_record(Descriptor& d, std::uint8_t* target, bool set_key, std::int64_t* length);

// The value of a number, date or time field of `width` bytes, and a store
// of the low `width` bytes of v (no range check).
std::int64_t load_value(const std::uint8_t* value, int width);
void put_value(std::uint8_t* value, int width, std::int64_t v);
// Field 255's value from a NUL-terminated text (at most 20 characters) and
// back into `text` (kKeyChars + 1 bytes).
void key_value_from_text(std::uint8_t* value, const char* text);
void key_value_to_text(const std::uint8_t* value, char* text);

}  // namespace interp::dbs
