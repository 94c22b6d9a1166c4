#include "tools/colons/convert.h"

namespace colons {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// The name after the colon at `colon`.
std::string_view name_after(std::string_view piece, std::size_t colon) {
  std::size_t start = colon + 1;
  while (start < piece.size() && blank(piece[start])) ++start;
  std::size_t end = start;
  while (end < piece.size() && piece[end] != '!' && piece[end] != '\n') ++end;
  while (end > start && blank(piece[end - 1])) --end;
  return piece.substr(start, end - start);
}

// The colon after `keyword`, or npos when the piece has no such pair.
std::size_t colon_after(std::string_view piece, std::string_view keyword) {
  const std::size_t at = piece.find(keyword);
  if (at == std::string_view::npos) return std::string_view::npos;
  return piece.find(':', at + keyword.size());
}

}  // namespace

Converted convert_piece(std::string_view piece, const Lookup& lookup) {
  Converted out;
  if (!piece.empty() && piece[0] == '*') {
    out.text = piece;
    return out;
  }
  std::string_view keyword = "GOSUB";
  std::size_t colon = colon_after(piece, keyword);
  if (colon == std::string_view::npos) {
    keyword = "LOAD";
    colon = colon_after(piece, keyword);
  }
  if (colon == std::string_view::npos) {
    out.text = piece;
    return out;
  }
  out.text = "* ";
  out.text += piece;
  // A piece cut from a longer line has no newline of its own: the
  // statement must not join the comment line.
  if (out.text.back() != '\n') out.text += '\n';
  const int number = lookup(name_after(piece, colon));
  if (number < 0) {
    out.text += kMarker;
    out.unknown = true;
  } else {
    out.text += keyword;
    out.text += "  ";
    out.text += std::to_string(number);
  }
  out.text += '\n';
  return out;
}

}  // namespace colons
