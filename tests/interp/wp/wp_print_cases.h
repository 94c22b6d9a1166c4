// The print formatter's cases as one table: the print parameters, the
// document line at R, the functions run in turn with the STATUS each
// leaves, and the bytes the printer receives. run_print_case drives one
// case on the current machine as an IL program does (reset with -32 first,
// the rest of the print-line buffer sent at the end); where the bytes go is
// the caller's: the printer port pointed at a file here, a printer assigned
// through the printer table elsewhere.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "interp/core/machine.h"
#include "interp/core/term_port.h"
#include "interp/wp/wp_control.h"
#include "tests/interp/wp/wp_fixture.h"

namespace wptest {

struct PrintStep {
  int f;            // -32, -16, -15, -14 or -13
  int status = -1;  // the STATUS it leaves, -1 unchecked
};

struct PrintCase {
  const char* name;
  int language;
  std::vector<PrintStep> steps;
  std::string line;  // at R (notation of wp()); ends where its end code is
  std::string printed;  // the bytes the printer receives
  int pitch = 12;       // user page byte 2025
  int spacing = 0;      // 2026
  bool justify = false;  // 2024
  int right = 60;       // control block byte 15
  int column = 0;       // R current: the line's column in the R page
  int pass_margin = 0;  // 2028
  bool indent = false;  // 2023
  bool shift_mode = false;  // control block byte 2857
  // Bytes 3072 up to this were written before ('.' with bit 7): the
  // buffer's end falls where the case wants it.
  int print_from = 3072;
};

inline std::string bytes(const char* s, std::size_t n) { return std::string(s, n); }

inline const std::vector<PrintCase>& print_cases() {
  static const std::vector<PrintCase> cases = [] {
    std::string justified_43;  // 43 counted characters, the last two "ij"
    for (int i = 0; i < 3; ++i) justified_43 += "abcdefghij ";
    justified_43 += "abcdefghij";
    std::string long_line;     // 150 characters, the middle 50 underlined
    for (int i = 0; i < 15; ++i) long_line += "abcdefghi ";
    const std::string underlined = long_line.substr(0, 50) + "[9f]" + long_line.substr(50, 50) + "[9f]" + long_line.substr(100);
    const std::string under_pass = std::string(50, ' ') + std::string(50, '_') + std::string(50, ' ');
    return std::vector<PrintCase>{
        {"language 2, pitch 11: ESC & k 12 H", 2, {{-16}}, "", "\x1b&k12H", 11},
        {"language 1 pitch: ESC US and the value + 1", 1, {{-16}}, "", "\x1b\x1f\x0d"},
        {"language 3, spacing 8: ESC A and 8 + 1 = 9 x 1.5, truncated", 3, {{-15}}, "", "\x1b" "A\x0d", 12, 8},
        {"language 2 spacing in digits", 2, {{-15}}, "", "\x1b&l10C", 12, 9},
        {"language 3 has no pitch command", 3, {{-16}}, "", ""},
        {"language 1, underline without bold after the last tab: overstruck with '_'", 1, {{-14}}, "[9f]a>c d|",
         // a, a blank for the column of 159, the tab; then c, the blank and
         // d struck over with '_' under pitch 1 and back to pitch 12.
         "a  \x1b\x1f\x01" "c\x1b\x1f\x0c_" "_" "\x1b\x1f\x01" "d\x1b\x1f\x0c_"},
        {"language 1, bold: struck twice half a unit apart", 1, {{-14}}, "[9d]ab[9d]|",
         "\x1b\x1f\x02" "a\x1b\x1f\x0b" "a\x1b\x1f\x0c" "\x1b\x1f\x02" "b\x1b\x1f\x0b" "b\x1b\x1f\x0c"},
        {"justified: pitch 12, column 10, margin 60, 43 characters: 41 under pitch 15, 2 under 14", 1, {{-14}},
         justified_43 + "/", "\x1b\x1f\x0f" + justified_43.substr(0, 41) + "\x1b\x1f\x0e" + "ij", 12, 0, true, 60, 10},
        // w = (10 - 3) x 2 = 14 over 2 characters: pitch 8, no remainder.
        {"justified: only the part after the last tab is spread", 1, {{-14}}, "ab>cd/", "ab \x1b\x1f\x08" "cd", 2, 0,
         true, 10},
        {"a soft-ended line whose last part is blanks after a tab: not justified", 1, {{-14}}, "ab>   /", "ab ",
         12, 0, true},
        {"2 characters over 600: a pitch beyond a byte, not justified", 1, {{-14}}, "ab/", "ab", 12, 0, true, 60, 10},
        {"leading blanks and a trailing blank before a hard return", 2, {{-14}}, "  ab |", "  ab"},
        {"language 2 bold and underline commands", 2, {{-14}}, "[9d]bold[9d] [9f]u[9f]|",
         "\x1b(s4Bbold\x1b(s0B \x1b&dDu\x1b&d@"},
        {"two 159s: words underlined, blanks not", 2, {{-14}}, "[9f][9f]two words|",
         "\x1b&dD\x1b&d@\x1b&dDtwo\x1b&d@ \x1b&dDwords\x1b&d@"},
        {"language 3 underline off holds NULs", 3, {{-14}}, "[9f]a[9f]|", bytes("\x1b-\x01" "a\x1b-\0\0", 8)},
        {"a NUL as the buffer's last byte is printed", 3, {{-14}}, "[9f]a[9f]|",
         std::string(247, '.') + bytes("\x1b-\x01" "a\x1b-\0\0", 8), 12, 0, false, 60, 0, 0, false, false, 3319},
        {"half-line shifts as plain sequences", 3, {{-14}}, "[86]x[85]y|", "\x1bJ\x0ex\x1bj\x0ey"},
        {"half-line shifts in shift mode", 3, {{-14}}, "[86]x[85]y|", "\x1bS\x01x\x1bTy", 12, 0, false, 60, 0, 0,
         false, true},
        {"150 three times: SI SO SI", 2, {{-14}}, "[96][96][96]|", "\x0f\x0e\x0f"},
        {"153: a backspace", 2, {{-14}}, "a[99]b|", "a\x08" "b"},
        {"a page end: STATUS 130, CR and the pitch; the next call goes on", 1, {{-14, 130}, {-14, 0}}, "[82]abc|",
         "\r\x1b\x1f\x0d" "abc"},
        {"the underline pass: the line, CR, the margin blanks, 223 under the word", 2, {{-13}},
         "see [9f]word[9f] now|", "see word now\r   " "    ____    ", 12, 0, false, 60, 0, 3},
        {"the underline pass starts at the line's column, 5 further when indented", 2, {{-13}}, "[9f]ab[9f]|",
         "ab\r" + std::string(2 + 1 + 5, ' ') + "__", 12, 0, false, 60, 2, 1, true},
        {"a line without 159 has no underline pass", 2, {{-13}}, "a[9d]b>c|", "ab c"},
        {"more than the buffer holds goes out in pieces", 2, {{-13}}, underlined + "|",
         long_line + "\r" + under_pass},
    };
  }();
  return cases;
}

// Runs one case; call runs one function and returns the text of a run-time
// error it raised ("" for none).
inline void run_print_case(const PrintCase& c, const std::function<std::string(int)>& call) {
  using namespace interp;
  std::uint8_t* page = core::part();
  std::uint8_t* cb = page + interp::core::nreg_get(24);
  std::memset(cb + 2800, 0, 3327 - 2800);
  page[2023] = c.indent ? 1 : 0;
  page[2024] = c.justify ? 1 : 0;
  page[2025] = static_cast<std::uint8_t>(c.pitch);
  page[2026] = static_cast<std::uint8_t>(c.spacing);
  page[2028] = static_cast<std::uint8_t>(c.pass_margin);
  page[2038] = 0;
  page[2039] = static_cast<std::uint8_t>(c.language);
  cb[wp::wpc::kRightMargin.offset] = static_cast<std::uint8_t>(c.right);
  cb[wp::wpc::kShiftMode.offset] = c.shift_mode ? 1 : 0;
  std::memset(cb + 3072, 0xAE, static_cast<std::size_t>(c.print_from - 3072));
  cb[wp::wpc::kPrintPos.offset] = static_cast<std::uint8_t>(c.print_from & 0xFF);
  cb[wp::wpc::kPrintPos.offset + 1] = static_cast<std::uint8_t>(c.print_from >> 8);
  std::memset(core::page().buf_r, 0, 256);
  const std::string line = wp(c.line);
  std::memcpy(core::page().buf_r + c.column, line.data(), line.size());
  core::slot_set(2, static_cast<std::uint16_t>(1024 + c.column));
  ASSERT_EQ(call(-32), "");
  for (const PrintStep& step : c.steps) {
    ASSERT_EQ(call(step.f), "") << step.f;
    if (step.status >= 0) {
      EXPECT_EQ(core::page().status, step.status) << step.f;
    }
  }
  // The rest of the buffer, as the IL program sends it.
  const int at = cb[wp::wpc::kPrintPos.offset] | cb[wp::wpc::kPrintPos.offset + 1] << 8;
  std::array<char, 256> tail{};
  for (int i = 3072; i < at; ++i) tail[static_cast<std::size_t>(i - 3072)] = static_cast<char>(cb[i] | 0x80);
  core::out_string(tail.data(), 1, -1);
  core::out_flush();
}

}  // namespace wptest
