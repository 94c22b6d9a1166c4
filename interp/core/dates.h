// Dates and times: day numbers (1 = 1 January 1900) and their texts, the
// time layouts, and the time formatter `ascftime` with per-language names
// read from "/lib/cftime/<LANGUAGE>".
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace interp::core {

// Day numbers that have a text: 1 January 1900 to 31 December 2155.
inline constexpr std::int64_t kLastDay = 93502;

// Date text (high-bit) to day number. Codes 0, 1, 2 (two-digit years), 8, 9,
// 10 (four-digit years), or P * 10 + L for layout L with the century pivot
// P * 10. Returns 0 valid, 1 bad text or code, 2 no such date.
int parse_date(const std::uint8_t* text, std::int64_t code, std::int64_t* day);
// Day number to a high-bit text of at most 12 characters under format code
// 2, 3, 4, 10, 11 or 12; "" (one byte 0) for a day out of range or another
// code. `to` holds at least 13 bytes.
void format_date(std::int64_t day, std::int64_t code, std::uint8_t* to);
// The time of day of `seconds` (UTC, 0 is midnight) under layout 0, 1, 2, 8,
// 9 or 10, as a high-bit text of at most 12 characters; false for another
// layout. `to` holds at least 13 bytes.
bool format_time(std::int64_t layout, std::int64_t seconds, std::uint8_t* to);

// Formats `tm` under `format` into `buf` of `size` bytes (always ended by 0
// when size > 0); the length written. An absent or empty format is CFTIME
// from the environment, else the language's default format.
std::size_t ascftime(char* buf, std::size_t size, const char* format, const std::tm* tm);
// ascftime on the local time of `t`.
std::size_t cftime(char* buf, std::size_t size, const char* format, std::time_t t);
// Makes the names of the language in LANGUAGE current (see dates.cc).
void cftime_load_locale();
// The language files' directory (tests point it elsewhere); the built-in
// names are in force again.
void cftime_set_directory(const std::string& dir);

// System routines on the machine state.
void date_to_daynum();  // -30
void daynum_to_date();  // -31
void time_function();   // -32

}  // namespace interp::core
