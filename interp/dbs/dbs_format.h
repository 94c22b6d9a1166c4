// Access records of DBS: the keyed records, stored under the access
// record's name in the access-record file, that describe the fields of one
// data file; the field definitions they carry; and the DBS statuses.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace interp::dbs {

// Field-definition record (one of several under one key):
//   OFFSET  SIZE  MEANING
//   0       1     1 (a record with another byte 0 defines nothing; the one
//                 whose byte 1 is 'F' lists the access records of other
//                 files for indirect elements)
//   1       1     sequence number 1, 2, ... as a signed byte; the last
//                 record carries the negative of its number
//   2       2     in record 1: the highest field number, high byte first
//   4       2     not used
//   6       ..    definition bytes, to the end of the record
// The definition bytes of all records, in the order read, are one stream
// of field definitions ended by a field number 0.
// Frozen: stored in every access-record file.
inline constexpr std::uint8_t kDefinitionRecord = 1;
inline constexpr int kRecordKindByte = 0;
inline constexpr int kSequenceByte = 1;
inline constexpr int kHighestFieldByte = 2;
inline constexpr int kDefinitionsStart = 6;
inline constexpr std::uint8_t kFileListMark = 'F';  // byte 1 of the file-list record

// File-list record (byte 1 'F'), read by indirect elements: from byte 2 a
// high-bit string, then 20 bytes, then one high-bit string per file before
// file m, then the 8-byte name of file m's access record.
inline constexpr int kFileListStart = 2;
inline constexpr int kFileListGap = 20;
inline constexpr int kFileListNameBytes = 8;

// Field definition (in the stream):
//   BYTE  MEANING
//   0     field number (1..255; 0 ends the stream)
//   1     element type
//   2..   by type:
//   TYPE     NAME        FURTHER BYTES                        LENGTH  IN THE RECORD
//   0        string      maximum length                       3       high-bit string
//   32       date        layout code                          3       3-byte day number
//   33       time        layout code                          3       4-byte hundredths
//   64 + n   number      digits byte, edit flag byte          4       n-byte signed, high byte first
//   128      calc        digits, flag, code length L, code    L + 5   not stored
//   129      indirect    pointer field, other file, field     5       not stored
//   130      substring   source field, start (1-based), len   5       not stored
//   131      concat      item list length L, L bytes of items L + 3   not stored
// A type with bit 6 set is a number of n = type without bit 6 bytes; n
// must be 1..8. Any other type makes the access record invalid.
//
// Calculation code, read item by item inside its L bytes:
//   0, f          push field f's number
//   1..6, bytes   push a signed literal of that many bytes, high byte first
//   0x91..0x95    negate, add, subtract, multiply, divide (the IL opcodes)
//   'E'           the end: the result is popped
// Concatenation items, one after another inside the L bytes:
//   0, string     a literal high-bit string, appended as it is
//   f, m, w       field f's text (a number's leading blanks dropped unless
//                 m is 1) shaped by mode m in w places: 0, 1 as it is; 2
//                 right-justified after high-bit blanks (0xA0), 3 left-
//                 justified before them; 4, 5 the same with high-bit zeros
//                 (0xB0); 6 leading 0xA0 dropped; 7 trailing 0xA0 dropped
// Frozen: stored in every access-record file.
enum class Element : std::uint8_t { kAlpha, kDate, kTime, kNumber, kCalc, kIndirect, kSubstring, kConcat, kBad };

inline constexpr std::uint8_t kTypeAlpha = 0;
inline constexpr std::uint8_t kTypeDate = 32;
inline constexpr std::uint8_t kTypeTime = 33;
inline constexpr std::uint8_t kTypeNumberBit = 64;
inline constexpr std::uint8_t kTypeCalc = 128;
inline constexpr std::uint8_t kTypeIndirect = 129;
inline constexpr std::uint8_t kTypeSubstring = 130;
inline constexpr std::uint8_t kTypeConcat = 131;

constexpr Element element_of(std::uint8_t type) {
  if ((type & kTypeNumberBit) != 0) return Element::kNumber;
  switch (type) {
    case kTypeAlpha: return Element::kAlpha;
    case kTypeDate: return Element::kDate;
    case kTypeTime: return Element::kTime;
    case kTypeCalc: return Element::kCalc;
    case kTypeIndirect: return Element::kIndirect;
    case kTypeSubstring: return Element::kSubstring;
    case kTypeConcat: return Element::kConcat;
    default: return Element::kBad;
  }
}

// The base type of a type byte: bit 6 folded to 64.
constexpr int base_type_of(std::uint8_t type) { return (type & kTypeNumberBit) != 0 ? kTypeNumberBit : type; }

// Bytes of a definition: 3 alpha, date, time; 4 number; 5 indirect,
// substring; L + 5 calc (L at byte 4); L + 3 concat (L at byte 2).
inline constexpr int kCalcLengthByte = 4;
inline constexpr int kCalcCodeStart = 5;
inline constexpr int kConcatLengthByte = 2;
inline constexpr int kConcatItemsStart = 3;

// Bytes a stored element takes in a record (alpha: its actual length).
inline constexpr int kDateBytes = 3;
inline constexpr int kTimeBytes = 4;
inline constexpr int kNumberBytesMax = 8;

// Name of an element type in the traces.
constexpr std::string_view element_name(Element e) {
  constexpr std::array<std::string_view, 9> kNames = {"string", "date",     "time",      "number", "calc",
                                                      "indirect", "substring", "concat", "?"};
  return kNames[static_cast<int>(e)];
}

// The special fields: 254 the record number and 255 the key (both kept
// apart from the record, taken from and given to the library's c_rec and
// c_key), 253 today and 252 now (computed, read-only).
inline constexpr int kFieldRecord = 254;
inline constexpr int kFieldKey = 255;
inline constexpr int kFieldToday = 253;
inline constexpr int kFieldNow = 252;
inline constexpr int kKeyChars = 20;  // the key field holds at most 20 characters

// Slots: field 254 is slot 0, 255 slot 1, field f slot f + 1.
constexpr int slot_of(int field) { return field == kFieldRecord ? 0 : field == kFieldKey ? 1 : field + 1; }
constexpr int field_of(int slot) { return slot == 0 ? kFieldRecord : slot == 1 ? kFieldKey : slot - 1; }

// The DBS statuses, each with the code STATUS receives and its message.
// Frozen: IL programs test the codes.
namespace st {
enum : int {
  kOk = 0,
  kDescriptor = 1,
  kTruncated = 2,
  kCorrupt = 3,
  kOverflow = 4,
  kBadFile = 5,
  kIndirectType = 6,
  kNotManaged = 7,
  kStringCut = 8,
  kNoPointer = 9,
  kPointerType = 10,
  kNoIndirectElement = 11,
  kNoMemory = 12,
  kBadDateTime = 13,
  kIoError = 14,
  kBadLiteral = 15,
  kBadParameter = 16,
  kNoIndirectRecord = 17,
  kStackUnderflow = 18,
  kStackOverflow = 19,
  kNoAccessRecord = 20,
  kNoField = 21,
  kNoSubstring = 22,
  kBadType = 23,
};
}  // namespace st

struct StatusRow {
  std::uint8_t code;
  std::string_view message;
};

inline constexpr std::array<StatusRow, 24> kStatusTable = {{
    {0, ""},
    {24, "Access record descriptor not correct"},
    {25, "The data record has been truncated"},
    {53, "Corrupt access record on disk"},
    {54, "Numeric overflow"},
    {56, "Invalid file number"},
    {57, "Indirect element in other file is not the proper element type"},
    {63, "File is not managed"},
    {99, "String has been truncated to fit"},
    {100, "Pointer field does not exist"},
    {101, "Pointer field is not the proper element type"},
    {102, "Indirect element does not exist"},
    {103, "Insufficient memory"},
    {106, "Bad date or time element in record"},
    {107, "I/O error"},
    {109, "Error in converting the literal to a number"},
    {110, "DBS called with invalid parameter(s)"},
    {111, "Indirect record does not exist"},
    {116, "Arithmetic stack underflow"},
    {117, "Arithmetic stack overflow"},
    {124, "Access record does not exist"},
    {125, "Specified field not found in access record"},
    {126, "Substring operation not supported"},
    {127, "Bad element type in access record"},
}};

}  // namespace interp::dbs
