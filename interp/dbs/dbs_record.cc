/*
 * Moves data between the packed bytes of a record and the value table of a descriptor. Unpacking
 * and packing both walk the slots in ascending order with a running offset, so they must agree on
 * the stored length of each field. Slots 0 and 1 take no bytes of the record: they exchange their
 * values with the globals c_rec and c_key, and only when set_key asks for it. The state that
 * unpacking leaves in a field decides whether packing goes on past it.
 */
#include "interp/dbs/dbs_record.h"

#include <algorithm>
#include <cstring>

#include "interp/dbs/dbs_format.h"
#include "vurn/l_vurnif.h"

namespace interp::dbs {

std::int64_t load_value(const std::uint8_t* value, int width) {
  // Starting from all ones extends the sign: the bytes FF FE at width 2 give -2. The width must be
  // at least 1, as value[0] is read whatever it is.
  std::uint64_t v = (value[0] & 0x80) != 0 ? ~std::uint64_t{0} : 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | value[i];
  return static_cast<std::int64_t>(v);
}

// Stores the highest byte first, as load_value reads it. At width 2, -2 becomes FF FE, while 70000
// loses its upper bits and reads back as 4464.
void put_value(std::uint8_t* value, int width, std::int64_t v) {
  auto bits = static_cast<std::uint64_t>(v);
  for (int i = width - 1; i >= 0; --i) {
    value[i] = static_cast<std::uint8_t>(bits & 0xFF);
    bits >>= 8;
  }
}

void key_value_from_text(std::uint8_t* value, const char* text) {
  const std::size_t n = strnlen(text, kKeyChars);
  if (n == 0) {
    set_empty_alpha(value);
    return;
  }
  // Characters start at value[1], so value[n] is the last one and loses bit 7 as the end mark:
  // "AB" becomes 02 C1 42.
  for (std::size_t i = 0; i < n; ++i) value[1 + i] = static_cast<std::uint8_t>(text[i] | 0x80);
  value[n] &= 0x7F;
  value[0] = static_cast<std::uint8_t>(n);
}

void key_value_to_text(const std::uint8_t* value, char* text) {
  int n = std::min<int>(value[0], kKeyChars);
  // The empty string is held as a single byte 0 with length 1, and must come out as no characters.
  if (n == 1 && value[1] == 0) n = 0;
  for (int i = 0; i < n; ++i) text[i] = static_cast<char>(value[1 + i] & 0x7F);
  text[n] = 0;
}

namespace {

// An alpha field from the source: the high-bit string at source, of which
// `remaining` bytes are left, kept to `maximum` characters. The bytes of the
// source it takes.
int unpack_alpha(std::uint8_t* value, const std::uint8_t* source, int remaining, int maximum) {
  int length = 0;  // the string in the source, up to its last byte
  bool ended = false;
  while (length < remaining) {
    if ((source[length++] & 0x80) == 0) {
      ended = true;
      break;
    }
  }
  // With C1 C2 43 and a maximum of 2, two characters are kept as C1 42, yet 3 bytes are reported
  // taken, so the next field starts behind the whole string.
  const int kept = std::min(length, maximum);
  if (kept == 0 || (kept == 1 && source[0] == 0)) {
    set_empty_alpha(value);
  } else {
    std::memcpy(value + 1, source, static_cast<std::size_t>(kept));
    if (kept < length || !ended) value[kept] &= 0x7F;  // cut: the last byte kept ends it
    value[0] = static_cast<std::uint8_t>(kept);
  }
  return ended ? length : remaining;
}

}  // namespace

int unpack_record(Descriptor& d, const std::uint8_t* source, bool set_key) {
  if (source == nullptr) source = d.record.get();
  int remaining = static_cast<int>(std::min<std::uint32_t>(d.read_length, kRecordBytes));
  int at = 0;  // bytes of the source taken; never read at or beyond the read length
  std::uint32_t total = 0;
  bool stopped = false;
  int status = st::kOk;
  for (std::uint32_t slot = 0; slot < d.slot_count; ++slot) {
    const std::uint8_t* def = d.definitions[slot];
    FieldValue& field = d.value_table[slot];
    if (def == nullptr || field.value == nullptr) continue;
    // Once stopped, a field gets neither a value nor a state; just its empty length enters the
    // total.
    if (stopped) {
      if (slot >= 2) total += static_cast<std::uint32_t>(empty_stored_length(def));
      continue;
    }
    field.state = 0;
    // The two key slots are left before the check of remaining, so an empty record does not stop
    // the unpack ahead of them.
    if (slot == 0) {
      if (set_key) put_value(field.value, number_width(def), c_rec);
      continue;
    }
    if (slot == 1) {
      if (set_key) key_value_from_text(field.value, c_key);
      continue;
    }
    switch (element_of(def[1])) {
      case Element::kDate:
      case Element::kTime:
      case Element::kNumber: {
        const int width = stored_length(def, field.value);
        // A field is copied whole or not at all. With 2 bytes left for a 3-byte date the old value
        // stays, remaining drops to -1 and the field gets state 1 below.
        if (remaining >= width) std::memcpy(field.value, source + at, static_cast<std::size_t>(width));
        at += width;
        remaining -= width;
        total += static_cast<std::uint32_t>(width);
        break;
      }
      case Element::kAlpha: {
        // Nothing is left here only when the read length is 0; otherwise the field before would
        // have stopped the loop.
        const int taken = remaining > 0 ? unpack_alpha(field.value, source + at, remaining, def[2]) : 0;
        if (remaining <= 0) set_empty_alpha(field.value);
        at += taken;
        remaining -= taken;
        // Counts the characters kept, which are fewer than the bytes taken when the string was
        // cut.
        total += field.value[0];
        break;
      }
      default:
        status = st::kBadType;
        break;
    }
    if (remaining < 0) field.state = 1;
    // A record ending exactly at a field's end also stops here, but that field keeps state 0.
    if (remaining <= 0) stopped = true;
  }
  d.record_length = total;
  return status;
}

int pack_record(Descriptor& d, std::uint8_t* target, bool set_key, std::int64_t* length) {
  if (target == nullptr) target = d.record.get();
  // Clears the whole buffer, so the bytes behind the last packed field are 0.
  std::memset(target, 0, kRecordBytes);
  int at = 0;
  for (std::uint32_t slot = 0; slot < d.slot_count; ++slot) {
    const std::uint8_t* def = d.definitions[slot];
    const FieldValue& field = d.value_table[slot];
    if (def == nullptr || field.value == nullptr) continue;
    // Applies to the key slots too. Like the return for a record that is too long, it leaves
    // *length unwritten and the fields packed so far in target.
    if (field.state != 0) return static_cast<int>(field.state);
    if (slot == 0) {
      if (set_key) c_rec = static_cast<std::int32_t>(load_value(field.value, number_width(def)));
      continue;
    }
    if (slot == 1) {
      if (set_key) {
        std::memset(c_key, 0, sizeof c_key);
        key_value_to_text(field.value, c_key);
      }
      continue;
    }
    const Element e = element_of(def[1]);
    // An alpha value begins with its length byte, which is not part of the record.
    const std::uint8_t* from = e == Element::kAlpha ? field.value + 1 : field.value;
    const int n = stored_length(def, field.value);
    // Exactly 256 bytes still fit; a 7-byte field at offset 250 does not.
    if (at + n > kRecordBytes) return st::kTruncated;
    std::memcpy(target + at, from, static_cast<std::size_t>(n));
    at += n;
  }
  if (length != nullptr) *length = at;
  return st::kOk;
}

}  // namespace interp::dbs
