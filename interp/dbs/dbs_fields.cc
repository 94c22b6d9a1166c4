/*
 * Reads, stores and converts single fields of loaded files. dbs_call passes through dispatch,
 * which checks the numbers and calls one function; return_number and return_alpha then work out
 * computed elements by calling each other, with depth as the guard against definitions that go
 * round in circles. An indirect element loads its target file's access record when needed and
 * reads a record into that file's values, so a plain read of a field can change another file's
 * values, c_rec, c_key and c_status. Calc elements share the interpreter's arithmetic stack.
 * Failures come back as st:: codes, while dbs_bad_function does not return.
 */
#include "interp/dbs/dbs_fields.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <span>

#include "interp/core/convert.h"
#include "interp/core/dates.h"
#include "interp/core/dbs_port.h"
#include "interp/core/editmask.h"
#include "interp/core/int64.h"
#include "interp/core/machine.h"
#include "interp/core/op_handlers.h"
#include "interp/dbs/dbs.h"
#include "interp/dbs/dbs_descriptor.h"
#include "interp/dbs/dbs_format.h"
#include "interp/dbs/dbs_record.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace interp::dbs {

namespace {

// Texts are high-bit strings of at most 256 bytes; work areas hold one and
// room for the formatters, which write up to 13.
constexpr int kTextMax = 256;
constexpr int kTextBytes = kTextMax + 1;
// The DATE register's size: today's text never runs beyond it.
constexpr int kDateRegisterBytes = 18;
// A time text is read from its first 12 characters.
constexpr int kTimeTextChars = 12;

// The values are the function numbers a caller passes and, up to 8, the index into kFunctionNames,
// so both must keep the same order.
enum Function : int {
  kReturnType = 0,
  kReturnAlpha = 1,
  kReturnNumber = 2,
  kStoreAlpha = 3,
  kStoreNumber = 4,
  kConvertNumber = 5,
  kRecordLength = 6,
  kPutRecord = 7,
  kGetRecord = 8,
  kBaseType = 9,
};
constexpr int kFunctions = 10;
constexpr const char* kFunctionNames[kFunctions] = {
    "Return Type",    "Return Alpha",      "Return Number",   "Store Alpha",       "Store Number",
    "Convert Number", "Get Record Length", "Put Record in X", "Get Record from X", "Invalid Function"};

// The edit formats of numbers without one of their own: field 254 (zeros
// in six places) and a text read as a number (sign, grouping, 12.2).
constexpr std::uint8_t kRecordFlag = 2, kRecordDigits = 48;
constexpr std::uint8_t kTextFlag = 17, kTextDigits = 98;

// Date layout of a date field's code.
constexpr int date_layout(int code) {
  // Only output uses this: code 8 prints with layout 10 and code 3 with layout 2, while
  // store_alpha gives parse_date the code itself.
  switch (code) {
    case 1: return 3;
    case 2: return 4;
    case 8: return 10;
    case 9: return 11;
    case 10: return 12;
    default: return 2;
  }
}

// A field of a loaded file.
struct Field {
  // d, def and v point into the descriptor and own nothing; a Field is dead once its file's
  // descriptor is replaced or released.
  Descriptor* d = nullptr;
  const std::uint8_t* def = nullptr;
  FieldValue* v = nullptr;
  int file = 0;
  int field = 0;
  Element element() const { return element_of(def[1]); }
};

int find(int file, int field, Field* out) {
  Descriptor* d = descriptor(file);
  if (d == nullptr) return st::kNotManaged;
  const std::uint8_t* def = d->definition(field);
  if (def == nullptr) return st::kNoField;
  *out = Field{d, def, d->value_of(field), file, field};
  return st::kOk;
}

// ---- texts ----

// Characters of the high-bit string at s (0 for the empty string), at most
// max.
int text_length(const std::uint8_t* s, int max) {
  // The last character is the one with bit 7 clear, and it counts: C1 C2 43 is three long. max
  // stops the walk in bytes that never end.
  if (s[0] == 0) return 0;
  int n = 0;
  while (n < max) {
    if ((s[n++] & 0x80) == 0) break;
  }
  return n;
}

// n characters as a high-bit string (bit 7 on all but the last); the empty
// string for n 0.
void put_text(std::uint8_t* out, const std::uint8_t* chars, int n) {
  if (n <= 0) {
    out[0] = 0;
    return;
  }
  // All bytes get bit 7 first, so the input may be plain characters or a high-bit string; then the
  // last one loses it as the end mark.
  for (int i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(chars[i] | 0x80);
  out[n - 1] &= 0x7F;
}

void put_c_text(std::uint8_t* out, const char* text, int n) {
  put_text(out, reinterpret_cast<const std::uint8_t*>(text), n);
}

// value under the edit format (flag, digits) into out; 23 when the format
// has more digit positions than an edit can fill.
int put_edited(std::uint8_t* out, std::uint8_t flag, std::uint8_t digits, std::int64_t value) {
  char mask[core::kEditFormatTextBytes];
  const int length = core::edit_format_text(flag, digits, mask);
  const core::EditedText edited =
      core::edit_text({mask, static_cast<std::size_t>(length)}, value, core::machine_number_style());
  if (!edited.ok) return st::kBadType;
  put_c_text(out, edited.text, edited.length);
  return st::kOk;
}

// A text (a high-bit string ending inside room bytes) as a number under the
// edit format (flag, digits).
int parse_under(const std::uint8_t* text, std::size_t room, std::uint8_t flag, std::uint8_t digits,
                std::int64_t* out) {
  char mask[core::kEditFormatTextBytes];
  const int length = core::edit_format_text(flag, digits, mask);
  if (core::parse_number({mask, static_cast<std::size_t>(length)}, text, room, out) == 0) return st::kBadLiteral;
  return st::kOk;
}

// The edit format of a number or calc definition (field 254: its own).
void edit_format_of(const Field& f, std::uint8_t* flag, std::uint8_t* digits) {
  // Definition bytes 2 and 3 are digits, then flag, the reverse of the parameter order here. Field
  // 254 is dealt with first; its built-in definition holds zeros in both.
  if (f.field == kFieldRecord && f.element() == Element::kNumber) {
    *flag = kRecordFlag;
    *digits = kRecordDigits;
    return;
  }
  *digits = f.def[2];
  *flag = f.def[3];
}

// ---- today and now, by the local clock ----

struct LocalClock {
  std::time_t t;
  std::int64_t day;      // local day number (1 = 1 January 1900)
  std::int64_t seconds;  // local seconds since midnight
};

LocalClock local_clock() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  // tm_gmtoff moves the count to local time, so plain division gives the local day. Second 90000
  // gives day 1 and rest 3600, which returns as day 25569, since 1 January 1970 is day 25568.
  const std::int64_t seconds = static_cast<std::int64_t>(t) + local.tm_gmtoff;
  std::int64_t day = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  // Division rounds towards zero: -1 gives day 0 and rest -1, put right here to day -1 and 86399.
  if (rest < 0) {
    rest += 86400;
    --day;
  }
  return {t, day + 25568, rest};
}

void today_alpha(std::uint8_t* out) {
  const std::uint8_t* date = today_text();
  if (date == nullptr) {
    out[0] = 0;
    return;
  }
  put_text(out, date, text_length(date, kDateRegisterBytes));
}

void now_alpha(std::uint8_t* out) {
  char text[16];
  const std::size_t n = core::cftime(text, sizeof text, "%H:%M:%S", local_clock().t);
  put_c_text(out, text, static_cast<int>(std::min<std::size_t>(n, 12)));
}

// ---- evaluation ----

int return_number(int file, int field, std::int64_t* out, int depth);
int return_alpha(int file, int field, std::uint8_t* out, int depth);

// The access record of file m named in the file-list record of `key`: the
// record under key whose byte 1 is 'F'; from byte 2 a high-bit string, 20
// bytes, m - 1 more high-bit strings, then the 8-byte name. Loaded as
// indirect-only. 11 when the list ends first, 14 for a host or library
// error of its read.
int load_listed_file(const char* key, int m) {
  AccessRecordReader reader(key);
  std::uint8_t buffer[kRecordBytes];
  for (;;) {
    const int length = reader.next(buffer);
    // Codes -1 and -2 are the host and library errors; any other end of the walk means no file
    // list was found.
    if (length < 0) return c_status == -1 || c_status == -2 ? st::kIoError : st::kNoIndirectElement;
    if (length < 2 || buffer[kSequenceByte] != kFileListMark) continue;
    int at = kFileListStart;
    auto skip_string = [&] {
      while (at < length && (buffer[at] & 0x80) != 0) ++at;
      if (at >= length) return false;
      ++at;
      return true;
    };
    if (!skip_string()) return st::kNoIndirectElement;
    at += kFileListGap;
    // For m = 1 nothing more is skipped; for m = 3 two strings are.
    for (int i = 1; i < m; ++i)
      if (!skip_string()) return st::kNoIndirectElement;
    if (at + kFileListNameBytes > length) return st::kNoIndirectElement;
    char name[kFileListNameBytes + 1];
    int n = 0;
    // The name ends after 8 bytes, before a zero byte or with the first byte whose bit 7 is clear,
    // whichever comes first; trailing blanks go afterwards.
    for (int i = 0; i < kFileListNameBytes; ++i) {
      const std::uint8_t b = buffer[at + i];
      if ((b & 0x7F) == 0) break;
      name[n++] = static_cast<char>(b & 0x7F);
      if ((b & 0x80) == 0) break;
    }
    while (n > 0 && name[n - 1] == ' ') --n;
    name[n] = 0;
    if (n == 0) return st::kNoIndirectElement;
    return load_access_record(m, name, true);
  }
}

// File m's descriptor, loaded through the file list of d when it has none.
int ensure_target(const Descriptor& d, int m) {
  if (m < 1 || m >= kFiles) return st::kBadFile;
  // A file that has a descriptor keeps it, even when it was not loaded through this list, so
  // descriptors in use by a caller are not replaced.
  if (descriptor(m) != nullptr) return st::kOk;
  return load_listed_file(d.key, m);
}

// Reads the record an indirect element points at into file m's values:
// *target := (m, field there).
int indirect_read(const Field& f, int depth, int* target_file, int* target_field) {
  // Byte 2 names the pointer field in this file, byte 3 the target file and byte 4 the target
  // field.
  const int pointer_field = f.def[2], m = f.def[3], t = f.def[4];
  Field pointer;
  if (const int s = find(f.file, pointer_field, &pointer); s != st::kOk) return s;
  if (const int s = ensure_target(*f.d, m); s != st::kOk) return s;
  Descriptor* md = descriptor(m);
  char* area = reinterpret_cast<char*>(md->record.get());
  int ok;
  const Element e = pointer.element();
  // A number or calc pointer is a record number; anything else, dates and times included, is taken
  // as text and used as a key. The pointer is worked out in full before the read, because nested
  // indirect elements use the same c_rec and c_key.
  if (e == Element::kNumber || e == Element::kCalc) {
    std::int64_t rec = 0;
    if (const int s = return_number(f.file, pointer_field, &rec, depth + 1); s != st::kOk) return s;
    c_rec = static_cast<std::int32_t>(rec);
    ok = c_rdrec(area, m, 0);
  } else {
    std::uint8_t text[kTextBytes];
    if (const int s = return_alpha(f.file, pointer_field, text, depth + 1); s != st::kOk) return s;
    char key[kKeyBytes];
    core::hibit_to_str(text, key, sizeof key);
    if (key[0] == 0) return st::kNoPointer;
    std::memset(c_key, 0, sizeof c_key);
    std::memcpy(c_key, key, std::strlen(key));
    c_rec = 0;
    ok = c_rdkey(area, m, 0);
  }
  if (ok == 0) return c_status == -1 || c_status == -2 ? st::kIoError : st::kNoIndirectRecord;
  // Clamped because unpack_record goes by read_length and the record buffer has kRecordBytes.
  md->read_length = md->record_length = static_cast<std::uint32_t>(std::clamp(c_strl, 0, kRecordBytes));
  (void)unpack_record(*md, nullptr, true);  // loading refused every type unpack cannot take
  *target_file = m;
  *target_field = t;
  return st::kOk;
}

// The calculation of a calc element on the interpreter's arithmetic stack.
int calculate(const Field& f, std::int64_t* out, int depth) {
  // A small postfix program: 0 and a field number push that field, 1 to 6 push a literal of that
  // many bytes, 0x91 to 0x95 run an arithmetic handler, and 'E' pops the result. The code 0, 5, 1,
  // 3, 0x91, 'E' pushes field 5, pushes the literal 3, runs handler 0x91 and pops.
  const int length = f.def[kCalcLengthByte];
  const std::uint8_t* code = f.def + kCalcCodeStart;
  // A failure empties the whole stack, operands of an outer calculation included; the outer one
  // then fails as well, since the status is passed up to it.
  auto fail = [&](int status) {
    core::stack_clear();
    *out = 0;
    return status;
  };
  int at = 0;
  for (;;) {
    if (at >= length) return fail(st::kCorrupt);  // no 'E' inside the code
    const int b = code[at];
    if (b == 'E') {
      *out = core::stack_pop();
      return st::kOk;
    }
    if (b == 0) {
      if (at + 1 >= length) return fail(st::kCorrupt);
      std::int64_t v = 0;
      if (const int s = return_number(f.file, code[at + 1], &v, depth + 1); s != st::kOk) return fail(s);
      core::stack_push(v);
      at += 2;
    } else if (b >= 1 && b <= 6) {
      if (at + 1 + b > length) return fail(st::kCorrupt);
      core::stack_push(load_value(code + at + 1, b));
      at += 1 + b;
    } else if (b >= 0x91 && b <= 0x95) {
      // The IL's own arithmetic: its errors, its REM.
      static constexpr std::uint8_t kNoOperand = 0;
      core::kCoreHandlers[b](&kNoOperand);
      at += 1;
    } else {
      return fail(st::kCorrupt);
    }
  }
}

int substring(const Field& f, std::uint8_t* out, int depth) {
  std::uint8_t text[kTextBytes];
  if (const int s = return_alpha(f.file, f.def[2], text, depth + 1); s != st::kOk) return s;
  const int n = text_length(text, kTextMax);
  // The start counts from 1, and 0 is taken as 1. On the six characters ABCDEF, start 3 and length
  // 10 take min(10, 6 - 3 + 1) = 4, giving CDEF; a start past the end gives the empty string.
  // Trailing blanks are then dropped.
  const int start = std::max<int>(f.def[3], 1);
  if (start > n) {
    out[0] = 0;
    return st::kOk;
  }
  int take = std::min<int>(f.def[4], n - start + 1);
  const std::uint8_t* from = text + start - 1;
  while (take > 0 && (from[take - 1] & 0x7F) == ' ') --take;
  put_text(out, from, take);
  return st::kOk;
}

// One field item of a concatenation: its text with bit 7 on every byte,
// shaped by mode in width positions; its length.
int concat_item(int file, int field, int mode, int width, std::uint8_t* piece, int depth, int* status) {
  constexpr std::uint8_t kBlank = 0xA0, kZero = 0xB0;
  // Modes 2 and 4 pad on the left with blanks or zeros, 3 and 5 on the right, 6 drops leading
  // blanks, 7 trailing ones, and others take the text as it is. Width only pads and never cuts. It
  // comes from one byte, so a piece fits kTextBytes.
  std::uint8_t text[kTextBytes];
  *status = return_alpha(file, field, text, depth + 1);
  if (*status != st::kOk) return 0;
  int n = text_length(text, kTextMax);
  int start = 0;
  // Bit 7 goes on the last character too, so that one comparison with kBlank fits every position;
  // put_text in concatenate sets the end mark again.
  for (int i = 0; i < n; ++i) text[i] |= 0x80;
  // Edited numbers may carry leading blanks: '  42' in mode 4 and width 5 loses them, then gets
  // three zeros and becomes 00042.
  if (dbs_field_type(file, field).kind == 2 && mode != 1)
    while (start < n && text[start] == kBlank) ++start;
  const std::uint8_t* t = text + start;
  n -= start;
  int length = 0;
  switch (mode) {
    case 2:
    case 4:  // right-justified
      for (; length < width - n; ++length) piece[length] = mode == 2 ? kBlank : kZero;
      std::memcpy(piece + length, t, static_cast<std::size_t>(n));
      return length + n;
    case 3:
    case 5:  // left-justified
      std::memcpy(piece, t, static_cast<std::size_t>(n));
      for (length = n; length < width; ++length) piece[length] = mode == 3 ? kBlank : kZero;
      return length;
    case 6:
      while (n > 0 && *t == kBlank) ++t, --n;
      break;
    case 7:
      while (n > 0 && t[n - 1] == kBlank) --n;
      break;
    default:
      break;
  }
  std::memcpy(piece, t, static_cast<std::size_t>(n));
  return n;
}

int concatenate(const Field& f, std::uint8_t* out, int depth) {
  const int length = f.def[kConcatLengthByte];
  const std::uint8_t* items = f.def + kConcatItemsStart;
  std::uint8_t result[kConcatBytes];
  int filled = 0;
  int status = st::kOk;
  int at = 0;
  // Each item starts with a field number, followed by mode and width; 0 in that place starts a
  // literal.
  while (at < length && status == st::kOk) {
    std::uint8_t piece[kTextBytes];
    int n = 0;
    if (items[at] == 0) {  // a literal: a high-bit string inside the item list
      const int begin = at + 1;
      int end = begin;
      while (end < length && (items[end] & 0x80) != 0) ++end;
      if (end >= length) {
        status = st::kBadType;
        break;
      }
      // A single 0 byte is the empty literal and adds nothing.
      if (!(end == begin && items[begin] == 0))
        for (int i = begin; i <= end; ++i) piece[n++] = static_cast<std::uint8_t>(items[i] | 0x80);
      at = end + 1;
    } else {
      if (at + 3 > length) {
        status = st::kBadType;
        break;
      }
      n = concat_item(f.file, items[at], items[at + 1], items[at + 2], piece, depth, &status);
      at += 3;
      if (status != st::kOk) break;
    }
    // Too long a result is cut, not refused: the status ends the loop, and the text so far is
    // still returned with it.
    if (filled + n > kConcatBytes) {
      n = kConcatBytes - filled;
      status = st::kStringCut;
    }
    std::memcpy(result + filled, piece, static_cast<std::size_t>(n));
    filled += n;
  }
  // Runs after a failure as well, so out holds a well-formed string of the items done so far.
  put_text(out, result, filled);
  return status;
}

int return_number(int file, int field, std::int64_t* out, int depth) {
  // The depth test comes first, so a definition that refers to itself ends with a status and not
  // with endless recursion.
  if (depth > kMaxNesting) return st::kCorrupt;
  if (field == kFieldToday) {
    *out = local_clock().day;
    return st::kOk;
  }
  // The current time is in seconds, whereas a time field gives its stored hundredths.
  if (field == kFieldNow) {
    *out = local_clock().seconds;
    return st::kOk;
  }
  Field f;
  if (const int s = find(file, field, &f); s != st::kOk) return s;
  switch (f.element()) {
    case Element::kNumber:
    case Element::kDate:
    case Element::kTime:
      // The field was not whole in the last record read: its state, 1, becomes the status and out
      // stays untouched.
      if (f.v->state != 0) return static_cast<int>(f.v->state);
      *out = load_value(f.v->value, stored_length(f.def, f.v->value));
      return st::kOk;
    case Element::kAlpha:
      return parse_under(f.v->value + 1, f.v->value[0], kTextFlag, kTextDigits, out);
    case Element::kCalc:
      return calculate(f, out, depth);
    case Element::kIndirect: {
      int m = 0, t = 0;
      if (const int s = indirect_read(f, depth, &m, &t); s != st::kOk) return s;
      return return_number(m, t, out, depth + 1);
    }
    case Element::kSubstring: {
      std::uint8_t text[kTextBytes];
      if (const int s = substring(f, text, depth); s != st::kOk) return s;
      return parse_under(text, sizeof text, kTextFlag, kTextDigits, out);
    }
    case Element::kConcat:
      return st::kBadLiteral;
    case Element::kBad:
      break;
  }
  return st::kBadType;
}

int return_alpha(int file, int field, std::uint8_t* out, int depth) {
  if (depth > kMaxNesting) return st::kCorrupt;
  if (field == kFieldToday) {
    today_alpha(out);
    return st::kOk;
  }
  if (field == kFieldNow) {
    now_alpha(out);
    return st::kOk;
  }
  Field f;
  if (const int s = find(file, field, &f); s != st::kOk) return s;
  std::uint8_t flag = 0, digits = 0;
  switch (f.element()) {
    case Element::kAlpha:
      // Copies as many bytes as the length byte says; for the empty string that is 1, so the
      // single 0 byte goes over too. There is no state test here, unlike the stored types below.
      std::memcpy(out, f.v->value + 1, f.v->value[0]);
      return st::kOk;
    case Element::kNumber:
      if (f.v->state != 0) return static_cast<int>(f.v->state);
      edit_format_of(f, &flag, &digits);
      return put_edited(out, flag, digits, load_value(f.v->value, number_width(f.def)));
    case Element::kDate:
      if (f.v->state != 0) return static_cast<int>(f.v->state);
      core::format_date(load_value(f.v->value, kDateBytes), date_layout(f.def[2]), out);
      return st::kOk;
    case Element::kTime:
      if (f.v->state != 0) return static_cast<int>(f.v->state);
      // Stored times are hundredths of a second; the formatter gets whole seconds.
      if (!core::format_time(f.def[2], load_value(f.v->value, kTimeBytes) / 100, out)) {
        out[0] = 0;
        return st::kBadDateTime;
      }
      return st::kOk;
    case Element::kCalc: {
      std::int64_t v = 0;
      if (const int s = calculate(f, &v, depth); s != st::kOk) return s;
      edit_format_of(f, &flag, &digits);
      return put_edited(out, flag, digits, v);
    }
    case Element::kIndirect: {
      int m = 0, t = 0;
      if (const int s = indirect_read(f, depth, &m, &t); s != st::kOk) return s;
      return return_alpha(m, t, out, depth + 1);
    }
    case Element::kSubstring:
      return substring(f, out, depth);
    case Element::kConcat:
      return concatenate(f, out, depth);
    case Element::kBad:
      break;
  }
  return st::kBadType;
}

// kind tells the caller which output to look at: 2 for number, 1 for alpha. An indirect element
// takes the kind of the field it ends in.
int return_type(int file, int field, std::uint8_t* alpha, std::int64_t* number, int* kind, int depth) {
  if (depth > kMaxNesting) return st::kCorrupt;
  if (field == kFieldToday || field == kFieldNow) {
    *kind = 2;
    return return_number(file, field, number, depth);
  }
  Field f;
  if (const int s = find(file, field, &f); s != st::kOk) return s;
  switch (f.element()) {
    case Element::kNumber:
    case Element::kDate:
    case Element::kTime:
    case Element::kCalc:
      *kind = 2;
      return return_number(file, field, number, depth);
    case Element::kAlpha:
    case Element::kSubstring:
    case Element::kConcat:
      *kind = 1;
      return return_alpha(file, field, alpha, depth);
    case Element::kIndirect: {
      int m = 0, t = 0;
      if (const int s = indirect_read(f, depth, &m, &t); s != st::kOk) return s;
      return return_type(m, t, alpha, number, kind, depth + 1);
    }
    case Element::kBad:
      break;
  }
  return st::kBadType;
}

// Hours, minutes, seconds and the suffix of a time text under the layout of
// a time field's code, in hundredths of a second.
int parse_time(int code, const char* text, std::int64_t* hundredths) {
  // Codes 8, 9 and 10 share the layouts 3, 4 and 5; 6, 7 and all above 10 are refused.
  const int layout = code > 7 ? code - 5 : code;
  if (code == 6 || code == 7 || layout < 0 || layout > 5) return st::kBadDateTime;
  int h = 0, m = 0, s = 0;
  char suffix[kTimeTextChars + 1] = {};
  int got = 0, want = 0;
  // %*c skips one separator whatever it is; want counts the converted items, so a missing suffix
  // in layouts 2 and 5 is an error.
  switch (layout) {
    case 0: got = std::sscanf(text, "%2d%*c%2d%*c%2d", &h, &m, &s), want = 3; break;
    case 1: got = std::sscanf(text, "%2d%2d%*c%2d", &h, &m, &s), want = 3; break;
    case 2: got = std::sscanf(text, "%2d%*c%2d%*c%2d%12s", &h, &m, &s, suffix), want = 4; break;
    case 3: got = std::sscanf(text, "%2d%*c%2d", &h, &m), want = 2; break;
    case 4: got = std::sscanf(text, "%2d%2d", &h, &m), want = 2; break;
    default: got = std::sscanf(text, "%2d%*c%2d%*c%12s", &h, &m, suffix), want = 3; break;
  }
  if (got != want) return st::kBadDateTime;
  // %2d can also read a sign, hence the tests below zero.
  if (h < 0 || m < 0 || s < 0 || h >= 24 || m >= 60 || s >= 60) return st::kBadDateTime;
  // Midnight is 12 AM and becomes hour 0, while 12 PM stays 12. Under code 2, 02:30:15 PM gives
  // hour 14 and (50400 + 1800 + 15) * 100 = 5221500.
  if (std::strcmp(suffix, "AM") == 0) {
    if (h < 1 || h > 12) return st::kBadDateTime;
    if (h == 12) h = 0;
  } else if (std::strcmp(suffix, "PM") == 0) {
    if (h > 12) return st::kBadDateTime;
    if (h != 12) h += 12;
  } else if (suffix[0] != 0) {
    return st::kBadDateTime;
  }
  *hundredths = (static_cast<std::int64_t>(h) * 3600 + m * 60 + s) * 100;
  return st::kOk;
}

int store_number(const Field& f, std::int64_t value) {
  // Alpha and computed elements take no number: nothing is stored, yet the status is 0. A value
  // too large for the field is a run-time error raised by the store itself.
  switch (f.element()) {
    case Element::kNumber:
    case Element::kDate:
    case Element::kTime:
      core::num_store(stored_length(f.def, f.v->value), f.v->value, value);
      break;
    default:
      break;
  }
  if (f.v != nullptr) f.v->state = 0;
  return st::kOk;
}

int store_alpha(const Field& f, const std::uint8_t* alpha) {
  // The text, ended inside a work area whatever the alpha area holds.
  std::uint8_t text[kTextBytes];
  const int n = text_length(alpha, kTextMax);
  put_text(text, alpha, n);
  int status = st::kOk;
  switch (f.element()) {
    case Element::kAlpha: {
      std::uint8_t* value = f.v->value;
      const bool key = f.field == kFieldKey;
      const int old = value[0];
      // A key has its own limit, as it is not part of the record. Otherwise the field may use its
      // present bytes and what is left of 256: with record_length 250 and old 10 there is room for
      // 16.
      int room = std::min<int>(f.def[2], key ? kKeyChars : kRecordBytes + old - static_cast<int>(f.d->record_length));
      room = std::max(room, 0);
      int kept = n;
      if (n > room) {
        kept = room;
        status = st::kStringCut;
      }
      if (kept == 0) {
        set_empty_alpha(value);
      } else {
        std::memcpy(value + 1, text, static_cast<std::size_t>(kept));
        // value[0] is the length, so value[kept] is the last character; a cut may have left its
        // bit 7 set.
        value[kept] &= 0x7F;
        value[0] = static_cast<std::uint8_t>(kept);
      }
      // In that example, storing 16 characters gives 250 + 16 - 10 = 256.
      if (!key) f.d->record_length = static_cast<std::uint32_t>(static_cast<int>(f.d->record_length) + value[0] - old);
      break;
    }
    case Element::kDate: {
      std::int64_t day = 0;
      // A text that cannot be read returns before anything is stored, here and in the two cases
      // below.
      if (core::parse_date(text, f.def[2], &day) != 0) return st::kBadDateTime;
      core::num_store(kDateBytes, f.v->value, day);
      break;
    }
    case Element::kTime: {
      char c_text[kTimeTextChars + 1];
      core::hibit_to_str(text, c_text, sizeof c_text);
      std::int64_t hundredths = 0;
      if (const int s = parse_time(f.def[2], c_text, &hundredths); s != st::kOk) return s;
      core::num_store(kTimeBytes, f.v->value, hundredths);
      break;
    }
    case Element::kNumber: {
      std::uint8_t flag = 0, digits = 0;
      edit_format_of(f, &flag, &digits);
      std::int64_t v = 0;
      if (const int s = parse_under(text, sizeof text, flag, digits, &v); s != st::kOk) return s;
      core::num_store(number_width(f.def), f.v->value, v);
      break;
    }
    default:
      return st::kOk;  // nothing is stored into a computed element
  }
  // The value is now whole, whatever the last record held.
  f.v->state = 0;
  return status;
}

// The definition a chain of indirect definitions ends in, loading the
// access records it leads to, without reading a record.
int resolve(int file, int field, Field* out) {
  for (int depth = 0; depth <= kMaxNesting; ++depth) {
    if (const int s = find(file, field, out); s != st::kOk) return s;
    if (out->element() != Element::kIndirect) return st::kOk;
    const int m = out->def[3];
    if (const int s = ensure_target(*out->d, m); s != st::kOk) return s;
    field = out->def[4];
    file = m;
  }
  return st::kCorrupt;
}

int convert_number(int file, int field, std::int64_t value, std::uint8_t* alpha) {
  Field f;
  if (const int s = resolve(file, field, &f); s != st::kOk) return s;
  if (f.element() != Element::kNumber && f.element() != Element::kCalc) return st::kBadParameter;
  std::uint8_t flag = 0, digits = 0;
  edit_format_of(f, &flag, &digits);
  return put_edited(alpha, flag, digits, value);
}

int dispatch(std::int64_t file64, std::int64_t field64, std::int64_t function, std::uint8_t* alpha,
             std::int64_t* number, int* kind) {
  // Tested as 64-bit numbers before the casts: 4294967297 would otherwise turn into file 1.
  if (file64 < 1 || file64 >= kFiles || function < 0 || function >= kFunctions || field64 < 0 || field64 > 255)
    return st::kBadParameter;
  const int file = static_cast<int>(file64);
  const int field = static_cast<int>(field64);
  Descriptor* d = descriptor(file);
  if (d == nullptr) return st::kNotManaged;
  switch (function) {
    case kReturnType:
      return return_type(file, field, alpha, number, kind, 0);
    case kReturnAlpha:
      return return_alpha(file, field, alpha, 0);
    case kReturnNumber:
      return return_number(file, field, number, 0);
    case kStoreAlpha:
    case kStoreNumber: {
      if (field == kFieldToday || field == kFieldNow) return st::kOk;  // read-only
      Field f;
      if (const int s = find(file, field, &f); s != st::kOk) return s;
      return function == kStoreAlpha ? store_alpha(f, alpha) : store_number(f, *number);
    }
    case kConvertNumber:
      return convert_number(file, field, *number, alpha);
    case kRecordLength:
      // Does not return, so the case cannot run on into the next.
      dbs_bad_function();
    case kPutRecord:
      return pack_record(*d, alpha, false, number);
    case kGetRecord:
      // The area is taken as a full 256-byte record; the length must be set first because
      // unpack_record goes by read_length.
      d->read_length = d->record_length = kRecordBytes;
      (void)unpack_record(*d, alpha, false);
      return st::kOk;
    default: {  // kBaseType
      Field f;
      // Looks at the field's own definition, so an indirect element is not followed here.
      if (const int s = find(file, field, &f); s != st::kOk) return s;
      *number = base_type_of(f.def[1]);
      return st::kOk;
    }
  }
}

// ---- traces ----

void decimal14(std::int64_t v, char* out) {
  core::int64_to_dec({out, 14}, v, ' ');
  out[14] = 0;
}

void trace_input(std::int64_t file, std::int64_t field, std::int64_t function, const std::uint8_t* alpha,
                 const std::int64_t* number) {
  static int count = 0;
  // Numbers outside 0 to 8 take the last name, which keeps the index inside the table.
  const char* name = function >= 0 && function < kBaseType ? kFunctionNames[function] : kFunctionNames[kBaseType];
  char text[kTextBytes];
  core::hibit_to_str(alpha, text, sizeof text);
  char n1[15], n2[15];
  decimal14(core::page().n[1], n1);
  decimal14(*number, n2);
  std::fprintf(stderr, "\nINPUT  %d: File %d, Field %d, %s ", ++count, static_cast<int>(file), static_cast<int>(field),
               name);
  std::fprintf(stderr, "A='%s' ", text);
  std::fprintf(stderr, "N1=%s, ", n1);
  std::fprintf(stderr, "N2=%s \n", n2);
}

void trace_output(const std::uint8_t* alpha, const std::int64_t* number, int status) {
  static int count = 0;
  char text[kTextBytes];
  core::hibit_to_str(alpha, text, sizeof text);
  char n1[15], n2[15];
  decimal14(core::page().n[1], n1);
  decimal14(*number, n2);
  std::fprintf(stderr, "OUTPUT %d: A='%s' ", ++count, text);
  std::fprintf(stderr, "N1=%s, ", n1);
  std::fprintf(stderr, "N2=%s, STATUS=%d\n", n2, core::dbs_status(status, 0));
  if (status != st::kOk) (void)core::dbs_status(status, 1);
}

}  // namespace

// Goes by definitions alone; an indirect element gives the type of the field it ends in, which may
// load access records. What is not text counts as kind 2, calc included, and a failure gives a
// default FieldType.
FieldType dbs_field_type(int file, int field) {
  if (field == kFieldToday) return {2, kTypeDate};
  if (field == kFieldNow) return {2, kTypeTime};
  Field f;
  if (resolve(file, field, &f) != st::kOk) return {};
  switch (f.element()) {
    case Element::kAlpha:
    case Element::kSubstring:
    case Element::kConcat:
      return {1, base_type_of(f.def[1])};
    case Element::kBad:
      return {};
    default:
      return {2, base_type_of(f.def[1])};
  }
}
using namespace core;

int dbs_call(std::int64_t file, std::int64_t field, std::int64_t function, std::uint8_t* alpha,
             std::int64_t* number, int* kind) {
  const bool traced = dbs::tracing();
  // Traced before and after, because dispatch may overwrite alpha and number. A call that ends in
  // a run-time error leaves just the INPUT line.
  if (traced) dbs::trace_input(file, field, function, alpha, number);
  const int status = dbs::dispatch(file, field, function, alpha, number, kind);
  if (traced) dbs::trace_output(alpha, number, status);
  return status;
}

int dbs_store_number(int n, int field, std::int64_t value) {
  // dispatch takes the number by pointer, so the value gets a cell of its own; the alpha and kind
  // arguments are only there to fill the call. This path writes no trace lines.
  std::int64_t cell = value;
  std::uint8_t unused[1] = {0};
  int kind = 0;
  return dbs::dispatch(n, field, dbs::kStoreNumber, unused, &cell, &kind);
}

}  // namespace interp::dbs
