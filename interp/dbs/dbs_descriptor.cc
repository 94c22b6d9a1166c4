/*
 * Turns the definition records of an access record into a Descriptor and keeps the descriptors of
 * the files in one table. AcrAssembly collects the records' bytes with add, in the order given,
 * until complete is true; build then checks each definition, points the slots at them and lays out
 * the value area. A descriptor reaches the caller only when every check and allocation has passed,
 * and install hands it to the table, which owns it from then on. The length helpers serve both
 * build and the field code.
 */
#include "interp/dbs/dbs_descriptor.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "interp/dbs/dbs_format.h"

namespace interp::dbs {

namespace {

std::unique_ptr<Descriptor> g_table[kFiles];

// Field 254 when the access record does not define it: a 3-byte number.
constexpr std::uint8_t kRecordNumberDefinition[4] = {kFieldRecord, kTypeNumberBit + 3, 0, 0};

// Room a stored field's value takes in the value area, beyond the 48 bytes
// of slots 0 and 1.
int value_room(const std::uint8_t* def) {
  // An alpha takes its length byte, its maximum and one spare byte; a computed element needs no
  // room because it stores nothing.
  switch (element_of(def[1])) {
    case Element::kAlpha: return def[2] + 2;
    case Element::kDate: return kDateBytes + 20;
    case Element::kTime: return kTimeBytes + 20;
    case Element::kNumber: return number_width(def) + 20;
    default: return 0;
  }
}

bool is_stored(const std::uint8_t* def) {
  const Element e = element_of(def[1]);
  return e == Element::kAlpha || e == Element::kDate || e == Element::kTime || e == Element::kNumber;
}

template <typename T>
std::unique_ptr<T[]> allocate(std::size_t n) {
  // The trailing () zeroes the array, and nothrow gives null, which build turns into a status.
  return std::unique_ptr<T[]>(new (std::nothrow) T[n]());
}

}  // namespace

const std::uint8_t* Descriptor::definition(int field) const {
  const int slot = slot_of(field);
  if (slot < 0 || static_cast<std::uint32_t>(slot) >= slot_count) return nullptr;
  return definitions[slot];
}

FieldValue* Descriptor::value_of(int field) {
  const int slot = slot_of(field);
  if (slot < 0 || static_cast<std::uint32_t>(slot) >= slot_count) return nullptr;
  return &value_table[slot];
}

int definition_length(const std::uint8_t* def) {
  switch (element_of(def[1])) {
    case Element::kAlpha:
    case Element::kDate:
    case Element::kTime: return 3;
    case Element::kNumber: return 4;
    case Element::kIndirect:
    case Element::kSubstring: return 5;
    case Element::kCalc: return def[kCalcLengthByte] + 5;
    case Element::kConcat: return def[kConcatLengthByte] + 3;
    case Element::kBad: break;
  }
  return 0;
}

int number_width(const std::uint8_t* def) { return def[1] & ~kTypeNumberBit; }

int stored_length(const std::uint8_t* def, const std::uint8_t* value) {
  switch (element_of(def[1])) {
    case Element::kAlpha: return value[0];
    case Element::kDate: return kDateBytes;
    case Element::kTime: return kTimeBytes;
    case Element::kNumber: return number_width(def);
    default: return 0;
  }
}

int empty_stored_length(const std::uint8_t* def) {
  // The alpha case must not reach stored_length, which would read the length byte through the null
  // pointer.
  return element_of(def[1]) == Element::kAlpha ? 1 : stored_length(def, nullptr);
}

void set_empty_alpha(std::uint8_t* value) {
  value[0] = 1;
  value[1] = 0;
}

// ---- assembly of the definition records ----

int AcrAssembly::add(std::span<const std::uint8_t> record) {
  if (record.empty() || record[kRecordKindByte] != kDefinitionRecord) return st::kOk;
  if (record.size() < static_cast<std::size_t>(kDefinitionsStart)) return st::kCorrupt;
  const std::size_t more = record.size() - kDefinitionsStart;
  if (length_ + more > kMaxStreamBytes) return st::kCorrupt;
  if (length_ + more > capacity_) {
    const std::size_t grown = std::max({capacity_ * 2, length_ + more, std::size_t{1024}});
    std::unique_ptr<std::uint8_t[]> bigger(new (std::nothrow) std::uint8_t[grown]);
    if (!bigger) return st::kNoMemory;
    if (length_ != 0) std::memcpy(bigger.get(), bytes_.get(), length_);
    bytes_ = std::move(bigger);
    capacity_ = grown;
  }
  if (more != 0) std::memcpy(bytes_.get() + length_, record.data() + kDefinitionsStart, more);
  length_ += more;
  const int signed_sequence = static_cast<std::int8_t>(record[kSequenceByte]);
  // A negative sequence byte marks the last record: 0xFD is -3, so record 3 is the last. The byte
  // -128 gives 128, the highest index of seen_.
  const int sequence = signed_sequence < 0 ? -signed_sequence : signed_sequence;
  seen_[sequence] = true;
  if (signed_sequence < 0) last_ = sequence;
  if (sequence == 1) highest_ = (record[kHighestFieldByte] << 8) | record[kHighestFieldByte + 1];
  return st::kOk;
}

bool AcrAssembly::complete() const {
  // With records 1 and 3 seen and 3 the last, record 2 still keeps this false.
  if (last_ == 0) return false;
  for (int s = 1; s <= last_; ++s)
    if (!seen_[s]) return false;
  return true;
}

int AcrAssembly::build(const char* key, std::unique_ptr<Descriptor>* out) const {
  if (!complete()) return st::kNoAccessRecord;
  std::unique_ptr<Descriptor> d(new (std::nothrow) Descriptor);
  if (!d) return st::kNoMemory;
  // Both arrays start zeroed, so a key cut here still ends in a NUL.
  std::strncpy(d->key, key, kKeyBytes - 1);
  std::strncpy(d->name, key, kNameBytes - 1);
  // Field numbers are bytes: a higher "highest" adds only slots no field
  // can reach.
  d->slot_count = static_cast<std::uint32_t>(std::min(highest_, 255) + 2);
  d->stream_length = static_cast<std::uint32_t>(length_ + 1);
  d->stream = allocate<std::uint8_t>(d->stream_length);
  d->definitions = allocate<const std::uint8_t*>(d->slot_count);
  d->value_table = allocate<FieldValue>(d->slot_count);
  d->record = allocate<std::uint8_t>(kRecordBytes);
  if (!d->stream || !d->definitions || !d->value_table || !d->record) return st::kNoMemory;
  if (length_ != 0) std::memcpy(d->stream.get(), bytes_.get(), length_);
  d->stream[length_] = 0;

  // The definitions, each whole before the stream's final 0.
  const std::uint8_t* stream = d->stream.get();
  const std::size_t end = length_;
  std::size_t at = 0;
  // A field number of 0 ends the definitions early. The checks go in the order of the bytes they
  // need, so that no length byte is read past the end.
  while (at < end && stream[at] != 0) {
    const std::uint8_t* def = stream + at;
    const int field = def[0];
    const int slot = slot_of(field);
    if (static_cast<std::uint32_t>(slot) >= d->slot_count) return st::kNoField;
    if (at + 2 > end) return st::kCorrupt;
    const Element e = element_of(def[1]);
    // Refused before the length is used: its length 0 would keep the loop on this definition for
    // ever.
    if (e == Element::kBad) return st::kBadType;
    // The length bytes of calc and concat must lie inside too.
    const std::size_t head = e == Element::kCalc ? kCalcLengthByte + 1 : e == Element::kConcat ? kConcatLengthByte + 1 : 2;
    if (at + head > end) return st::kCorrupt;
    const std::size_t length = static_cast<std::size_t>(definition_length(def));
    if (at + length > end) return st::kCorrupt;
    if (e == Element::kNumber && (number_width(def) < 1 || number_width(def) > kNumberBytesMax)) return st::kBadType;
    if (field == kFieldRecord && e != Element::kNumber) return st::kBadType;
    if (field == kFieldKey && e != Element::kAlpha) return st::kBadType;
    // The pointer goes into the stream this descriptor owns; a second definition of a field
    // replaces the first.
    d->definitions[slot] = def;
    at += length;
  }
  if (d->definitions[0] == nullptr) d->definitions[0] = kRecordNumberDefinition;

  // The value area: slots 0 and 1 first, then the stored fields in slot
  // order.
  std::uint32_t size = kValuesStart;
  std::uint32_t fixed = 0;
  std::uint32_t alphas = 0;
  // First pass, sizes only. An alpha of maximum 10 and a 4-byte number need 48 + 12 + 24 = 84
  // bytes of value area; fixed is 4 and alphas 1, so the empty record is 5 bytes long.
  for (std::uint32_t slot = 2; slot < d->slot_count; ++slot) {
    const std::uint8_t* def = d->definitions[slot];
    if (def == nullptr || !is_stored(def)) continue;
    size += static_cast<std::uint32_t>(value_room(def));
    if (element_of(def[1]) == Element::kAlpha)
      ++alphas;
    else
      fixed += static_cast<std::uint32_t>(empty_stored_length(def));
  }
  d->value_area_size = size;
  d->fixed_bytes = fixed;
  d->empty_length = fixed + alphas;
  if (d->empty_length > static_cast<std::uint32_t>(kRecordBytes)) return st::kDescriptor;
  d->values = allocate<std::uint8_t>(size);
  if (!d->values) return st::kNoMemory;
  std::uint8_t* values = d->values.get();
  d->value_table[0].value = values;
  d->value_table[1].value = values + kKeyValueOffset;
  // Slots 0 and 1 lie in the first 48 bytes and add nothing to the record length. The number in
  // slot 0 starts as 0 from the zeroed allocation.
  set_empty_alpha(d->value_table[1].value);
  std::uint32_t place = kValuesStart;
  // Second pass, with the same order and room as the first: the places stay inside the area only
  // while both loops agree. In the example above the number's value starts at 60.
  for (std::uint32_t slot = 2; slot < d->slot_count; ++slot) {
    const std::uint8_t* def = d->definitions[slot];
    if (def == nullptr || !is_stored(def)) continue;
    d->value_table[slot].value = values + place;
    if (element_of(def[1]) == Element::kAlpha) set_empty_alpha(values + place);
    place += static_cast<std::uint32_t>(value_room(def));
  }
  d->read_length = d->record_length = d->empty_length;
  *out = std::move(d);
  return st::kOk;
}

// ---- the table ----

Descriptor* descriptor(int n) {
  if (n < 1 || n >= kFiles) return nullptr;
  return g_table[n].get();
}

void install(int n, std::unique_ptr<Descriptor> d) {
  if (n < 1 || n >= kFiles) return;
  // Pointers taken earlier from descriptor(n) are dead after this, as they are after release.
  g_table[n] = std::move(d);
}

void release(int n) {
  if (n < 1 || n >= kFiles) return;
  g_table[n].reset();
}

}  // namespace interp::dbs
