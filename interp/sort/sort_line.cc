#include "interp/sort/sort_line.h"

#include <cstring>

namespace interp::sort {
namespace {

constexpr int kLengthDigits = 3;
constexpr int kRecordDigits = 14;

bool all_digits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

std::int64_t digits_value(std::string_view text) {
  std::int64_t v = 0;
  for (char c : text) v = v * 10 + (c - '0');
  return v;
}

// The record field: 14 digits, or a minus and 13 digits (a negative number
// as the writer pads it).
bool record_field(std::string_view text, std::int64_t* value) {
  const bool negative = text[0] == '-';
  const std::string_view digits = negative ? text.substr(1) : text;
  if (!all_digits(digits)) return false;
  *value = negative ? -digits_value(digits) : digits_value(digits);
  return true;
}

// value as exactly `width` digits, zero-padded (value fits in them).
void put_digits(char* to, int width, std::uint64_t value) {
  for (int i = width - 1; i >= 0; --i, value /= 10) to[i] = static_cast<char>('0' + value % 10);
}

}  // namespace

std::size_t format_tag_line(std::span<const std::uint8_t> key, int length, std::int64_t rec, char* out) {
  std::memcpy(out, key.data(), key.size());
  // As "\t%03u\t%014d\n" prints them, without printf: a tag is written per
  // record, and the formatting costs more than the rest of the line.
  char* tail = out + key.size();
  tail[0] = '\t';
  put_digits(tail + 1, kLengthDigits, static_cast<unsigned>(length) % 1000);
  tail[1 + kLengthDigits] = '\t';
  // The record number as the library keeps it (32 bits): at most 11
  // characters, so the field is always its 14.
  const auto record = static_cast<std::int32_t>(rec);
  char* field = tail + 2 + kLengthDigits;
  if (record < 0) {
    field[0] = '-';
    put_digits(field + 1, kRecordDigits - 1, static_cast<std::uint64_t>(-static_cast<std::int64_t>(record)));
  } else {
    put_digits(field, kRecordDigits, static_cast<std::uint64_t>(record));
  }
  tail[kTailBytes - 1] = '\n';
  return key.size() + kTailBytes;
}

bool parse_tag_line(std::string_view line, TagLine* out) {
  if (line.size() < static_cast<std::size_t>(kTailBytes) || line.back() != '\n') return false;
  const std::size_t tail = line.size() - kTailBytes;
  const std::string_view length = line.substr(tail + 1, kLengthDigits);
  const std::string_view record = line.substr(tail + 2 + kLengthDigits, kRecordDigits);
  std::int64_t rec = 0;
  if (line[tail] != '\t' || line[tail + 1 + kLengthDigits] != '\t' || !all_digits(length) ||
      !record_field(record, &rec))
    return false;
  const auto k = static_cast<std::size_t>(digits_value(length));
  if (k > tail) return false;
  out->key = line.substr(tail - k, k);
  out->rec = rec;
  return true;
}

}  // namespace interp::sort
