// Field access of DBS (the DBS access opcode): one call names a file, a
// field and a function and gets or stores the field's value as text or as a
// number. Stored fields come from the values of the last record read;
// calculated, indirect, substring and concatenated elements are computed on
// every call, and fields 253 (today) and 252 (now) from the local clock.
//
// Functions (the names the traces give them):
//   0 Return Type        the value as text or number by the element type;
//                        the result kind 1 alpha, 2 numeric
//   1 Return Alpha       the value as a high-bit string
//   2 Return Number      the value as a 64-bit number
//   3 Store Alpha        the text into the field
//   4 Store Number       the number into the field
//   5 Convert Number     the number under the field's edit format
//   6 Get Record Length  run-time error 20
//   7 Put Record in X    the fields packed into the area; number := length
//   8 Get Record from X  the area unpacked as a 256-byte record
//   9 (Invalid Function) number := the field's base element type
//
// A definition read from an access record may name fields that lead back
// to itself (a calculation of its own field, an indirect element of an
// indirect element of ...): evaluation nests at most kMaxNesting deep and
// answers status 3 beyond, never recursing without end.
#pragma once

#include <cstdint>

namespace interp::dbs {

inline constexpr int kMaxNesting = 16;
inline constexpr int kConcatBytes = 80;  // the longest concatenation

// Kind and base type of a field, following indirect definitions (and
// loading the access records they lead to); kind 0 when it has none.
struct FieldType {
  int kind = 0;        // 1 alpha, 2 numeric
  int base_type = -1;  // 0, 32, 33, 64, 128..131
};
FieldType dbs_field_type(int file, int field);

}  // namespace interp::dbs
