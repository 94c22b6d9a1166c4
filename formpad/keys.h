// Key codes that get_key returns for the special keys, the positions of the
// key sequence table that produce them, and their names for the key test.
#pragma once

#include <array>
#include <string_view>

namespace formpad {

// Codes above every byte value; a plain byte comes back as itself (a signed
// char, so bytes above 0x7F are negative).
inline constexpr short XKEY_UP = 256;
inline constexpr short XKEY_DOWN = 257;
inline constexpr short XKEY_LEFT = 258;
inline constexpr short XKEY_RIGHT = 259;
inline constexpr short XKEY_DELETE = 260;
inline constexpr short XKEY_BACKSPACE = 261;
inline constexpr short XKEY_NEXT = 262;
inline constexpr short XKEY_PREV = 263;
inline constexpr short XKEY_MOUSE = 264;  // a mouse release report
inline constexpr short XKEY_NULL = 265;   // a mouse press report; does nothing
inline constexpr short XKEY_F1 = 266;
inline constexpr short XKEY_F2 = 267;
inline constexpr short XKEY_F3 = 268;
inline constexpr short XKEY_F4 = 269;  // also F5 and every function key above

// Positions of the key sequence table (caps.key_codes):
//   0 up  1 down  2 left  3 right  4 delete  5 backspace  6 next page
//   7 previous page  8 VT (up)  9 FF (right)  10 LF (down): only on
//   magic-cookie terminals  11 ESC '>' mouse report  12 null key
//   13 F1  14 F2  15 F3  16-37 F4 and every function key above
inline constexpr int kKeyPositions = 38;
inline constexpr int kMousePosition = 11;

// The key code each position produces; ended by 0.
inline constexpr std::array<short, kKeyPositions + 1> specialkeys = {
    XKEY_UP,    XKEY_DOWN,      XKEY_LEFT, XKEY_RIGHT, XKEY_DELETE, XKEY_BACKSPACE,
    XKEY_NEXT,  XKEY_PREV,      XKEY_UP,   XKEY_RIGHT, XKEY_DOWN,   XKEY_MOUSE,
    XKEY_NULL,  XKEY_F1,        XKEY_F2,   XKEY_F3,    XKEY_F4,     XKEY_F4,
    XKEY_F4,    XKEY_F4,        XKEY_F4,   XKEY_F4,    XKEY_F4,     XKEY_F4,
    XKEY_F4,    XKEY_F4,        XKEY_F4,   XKEY_F4,    XKEY_F4,     XKEY_F4,
    XKEY_F4,    XKEY_F4,        XKEY_F4,   XKEY_F4,    XKEY_F4,     XKEY_F4,
    XKEY_F4,    XKEY_F4,        0};

struct skt {
  short kcode;
  std::string_view ktext;
};

// Names of the key codes for the key test, in code order; ended by code 0.
inline constexpr std::array<skt, 15> specialktext = {{
    {XKEY_UP, "XKEY_UP"},
    {XKEY_DOWN, "XKEY_DOWN"},
    {XKEY_LEFT, "XKEY_LEFT"},
    {XKEY_RIGHT, "XKEY_RIGHT"},
    {XKEY_DELETE, "XKEY_DELETE"},
    {XKEY_BACKSPACE, "XKEY_BACKSPACE"},
    {XKEY_NEXT, "XKEY_NEXT"},
    {XKEY_PREV, "XKEY_PREV"},
    {XKEY_MOUSE, "XKEY_MOUSE"},
    {XKEY_NULL, "XKEY_NULL"},
    {XKEY_F1, "XKEY_F1"},
    {XKEY_F2, "XKEY_F2"},
    {XKEY_F3, "XKEY_F3"},
    {XKEY_F4, "XKEY_F4"},
    {0, ""},
}};

constexpr bool names_follow_codes() {
  for (std::size_t i = 0; i + 1 < specialktext.size(); ++i)
    if (specialktext[i].kcode != XKEY_UP + static_cast<short>(i)) return false;
  return specialktext.back().kcode == 0;
}
static_assert(names_follow_codes(), "specialktext entry i names code 256 + i");

// Name of a special key code, or an empty view for any other key.
constexpr std::string_view key_name(int code) {
  for (const skt& entry : specialktext)
    if (entry.kcode != 0 && entry.kcode == code) return entry.ktext;
  return {};
}

}  // namespace formpad
