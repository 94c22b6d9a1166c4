#include "tapeload/screens/message_format.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace tapeload {
namespace {

// The flags each kind of conversion may carry; others are dropped.
constexpr const char* kSignedFlags = "-+ 0";
constexpr const char* kUnsignedFlags = "-0";
constexpr const char* kRadixFlags = "-#0";
constexpr const char* kTextFlags = "-";
constexpr const char* kAllFlags = "-+ #0";
constexpr const char* kLengthModifiers = "hlLqjzt";

bool is_one_of(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }

// One conversion as the text spells it.
struct Conversion {
  std::string flags;
  std::string width;      // digits, or "" for none
  std::string precision;  // digits after '.', or "" for none
  bool has_precision = false;
  bool starred = false;   // a '*' width or precision: never filled
  char letter = '\0';
  std::size_t end = 0;    // index after the conversion letter
};

// Reads digits from text[i]; false when there are more than three (no
// width below kWidthMax has more).
bool read_digits(std::string_view text, std::size_t& i, std::string& digits) {
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0) {
    digits += text[i++];
    if (digits.size() > 3) return false;
  }
  return true;
}

// Parses the conversion whose '%' is at text[at]; false when no letter ends
// it (the '%' is then shown as it is).
bool parse_conversion(std::string_view text, std::size_t at, Conversion& c) {
  std::size_t i = at + 1;
  while (i < text.size() && is_one_of(text[i], kAllFlags)) c.flags += text[i++];
  if (i < text.size() && text[i] == '*') {
    c.starred = true;
    ++i;
  } else if (!read_digits(text, i, c.width)) {
    c.starred = true;
  }
  if (i < text.size() && text[i] == '.') {
    c.has_precision = true;
    ++i;
    if (i < text.size() && text[i] == '*') {
      c.starred = true;
      ++i;
    } else if (!read_digits(text, i, c.precision)) {
      c.starred = true;
    }
  }
  while (i < text.size() && is_one_of(text[i], kLengthModifiers)) ++i;
  if (i >= text.size() || std::isalpha(static_cast<unsigned char>(text[i])) == 0) return false;
  c.letter = text[i];
  c.end = i + 1;
  if (!c.width.empty() && std::stoi(c.width) > kWidthMax) c.starred = true;
  if (!c.precision.empty() && std::stoi(c.precision) > kWidthMax) c.starred = true;
  return true;
}

// The printf format of a conversion with only the flags its letter
// allows and `length` before the letter.
std::string spec(const Conversion& c, const char* allowed, const char* length) {
  std::string s = "%";
  for (const char f : c.flags)
    if (is_one_of(f, allowed)) s += f;
  s += c.width;
  if (c.has_precision) s += "." + c.precision;
  s += length;
  s += c.letter;
  return s;
}

// The conversion filled with `arg`, or false when the kinds do not agree.
bool fill(const Conversion& c, const TextArg& arg, std::string& out) {
  char piece[2 * kWidthMax + 64];
  int n = -1;
  const bool text = c.letter == 's';
  const bool number = is_one_of(c.letter, "diouxXc");
  if (c.starred || (!text && !number)) return false;
  if (text) {
    if (arg.kind() != TextArg::Kind::kText) return false;
    const std::string value(arg.text_value());
    n = std::snprintf(piece, sizeof piece, spec(c, kTextFlags, "").c_str(), value.c_str());
  } else {
    if (arg.kind() != TextArg::Kind::kNumber) return false;
    const long long value = arg.number_value();
    switch (c.letter) {
      case 'd':
      case 'i': n = std::snprintf(piece, sizeof piece, spec(c, kSignedFlags, "ll").c_str(), value); break;
      case 'u':
        n = std::snprintf(piece, sizeof piece, spec(c, kUnsignedFlags, "ll").c_str(),
                          static_cast<unsigned long long>(value));
        break;
      case 'c': {
        Conversion plain = c;
        plain.has_precision = false;
        n = std::snprintf(piece, sizeof piece, spec(plain, kTextFlags, "").c_str(),
                          static_cast<int>(static_cast<unsigned char>(value)));
        break;
      }
      default:
        n = std::snprintf(piece, sizeof piece, spec(c, kRadixFlags, "ll").c_str(),
                          static_cast<unsigned long long>(value));
        break;
    }
  }
  if (n < 0) return false;
  out.append(piece, static_cast<std::size_t>(n) < sizeof piece ? static_cast<std::size_t>(n) : sizeof piece - 1);
  return true;
}

}  // namespace

std::string TextArg::shown() const {
  switch (kind_) {
    case Kind::kText: return text_;
    case Kind::kNumber: return std::to_string(number_);
    case Kind::kNone: break;
  }
  return "";
}

std::string format_text(std::string_view text, std::span<const TextArg> args) {
  std::string out;
  std::size_t next_arg = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '%') {
      out += text[i++];
      continue;
    }
    Conversion c;
    if (!parse_conversion(text, i, c)) {
      out += text[i++];
      continue;
    }
    const std::size_t slot = next_arg++;
    if (slot >= args.size() || !fill(c, args[slot], out)) out.append(text.substr(i, c.end - i));
    i = c.end;
  }
  return out;
}

}  // namespace tapeload
