// The DBS descriptor of one file: its access record's field definitions,
// the value of every stored field, the record they make up; the assembly of
// the definition records read under the access record's name; and the
// table of descriptors of files 1..31.
//
// Invariants, established by AcrAssembly::build and kept by every change:
//   1. Every definition the table points at lies whole inside the stream,
//      before its final 0, and has a known type; a number is 1..8 bytes;
//      field 254 is a number, field 255 an alpha field of at most 20.
//   2. A record with every alpha field empty (empty_length) fits in 256
//      bytes; unpack reads at most read_length (<= 256) bytes of its source
//      and pack writes at most 256.
//   3. An alpha value is a length byte c (1..maximum, or 1 for the empty
//      string) and c bytes of a high-bit string; the empty string is the one
//      byte 0. c is also what the field takes in a record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace interp::dbs {

inline constexpr int kFiles = 32;         // descriptors of files 1..31
inline constexpr int kRecordBytes = 256;  // the largest record
inline constexpr int kNameBytes = 11;     // the name kept for the traces
inline constexpr int kKeyBytes = 22;      // the access record's key: 21 and the NUL

// Value area: slot 0 at 0, slot 1 at 26, the other stored fields from 48.
inline constexpr int kKeyValueOffset = 26;
inline constexpr int kValuesStart = 48;

struct FieldValue {
  std::uint8_t* value = nullptr;  // into the value area; null: the field has no value
  std::uint32_t state = 0;        // 1: the last record read did not hold the whole field
};

struct Descriptor {
  std::uint8_t indirect_only = 0;  // 1: loaded only as the target of indirect elements
  char name[kNameBytes] = {};      // the access record's name cut to 10, for the traces
  char key[kKeyBytes] = {};        // its whole key, for the file-list record
  std::uint32_t slot_count = 0;    // highest field number + 2
  std::uint32_t stream_length = 0;     // definition bytes + 1
  std::uint32_t value_area_size = 0;
  std::uint32_t fixed_bytes = 0;   // date, time and number fields of a record
  std::uint32_t empty_length = 0;  // fixed bytes + 1 per alpha field
  std::uint32_t read_length = 0;   // length of the record last read (<= 256)
  std::uint32_t record_length = 0;     // length of the record the values make up
  std::unique_ptr<std::uint8_t[]> stream;              // stream_length bytes
  std::unique_ptr<const std::uint8_t*[]> definitions;  // slot -> definition, null: none
  std::unique_ptr<std::uint8_t[]> values;              // value_area_size bytes
  std::unique_ptr<FieldValue[]> value_table;           // slot_count entries
  std::unique_ptr<std::uint8_t[]> record;              // kRecordBytes

  // The definition of field f, null when f has none.
  const std::uint8_t* definition(int field) const;
  FieldValue* value_of(int field);
};

// The bytes a definition takes in the stream (dbs_format.h); 0 for a type
// outside the table.
int definition_length(const std::uint8_t* def);
// Number width of a number definition (1..8 once loaded).
int number_width(const std::uint8_t* def);
// Bytes a stored field takes in a record with the value it has now; its
// length in an empty record.
int stored_length(const std::uint8_t* def, const std::uint8_t* value);
int empty_stored_length(const std::uint8_t* def);
// Sets an alpha value to the empty string.
void set_empty_alpha(std::uint8_t* value);

// The definition records read under one access record's name, in the
// order read. add() takes each record the library returns; complete() is
// true once record 1 .. the last record (the one with a negative sequence
// number) have all been seen.
class AcrAssembly {
 public:
  AcrAssembly() = default;
  AcrAssembly(const AcrAssembly&) = delete;
  AcrAssembly& operator=(const AcrAssembly&) = delete;

  // 0, or a status: 3 a definition record shorter than its 6-byte head, or
  // more definition bytes than any access record holds; 12 no memory.
  // Records whose byte 0 is not 1 are passed over.
  int add(std::span<const std::uint8_t> record);
  bool complete() const;
  // Builds the descriptor of the records added (`key`: the name as read,
  // NUL-terminated): 0 with *out set, or a status (20 incomplete, 21 a
  // field beyond the highest, 23 a bad type or number width, 3 a
  // definition cut by the end of the stream, 1 an empty record over 256
  // bytes, 12 no memory).
  int build(const char* key, std::unique_ptr<Descriptor>* out) const;

 private:
  static constexpr int kSequences = 129;          // 1..128
  static constexpr std::size_t kMaxStreamBytes = 65536;
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t length_ = 0;
  std::size_t capacity_ = 0;
  bool seen_[kSequences] = {};
  int last_ = 0;      // the last record's number, 0 until it is seen
  int highest_ = 0;   // from record 1
};

// ---- the table of files 1..31 ----

// The descriptor of file n, null when none (or n outside 1..31).
Descriptor* descriptor(int n);
// Puts d in place for file n (1..31), freeing what was there.
void install(int n, std::unique_ptr<Descriptor> d);
// Frees the descriptor of file n.
void release(int n);

}  // namespace interp::dbs
