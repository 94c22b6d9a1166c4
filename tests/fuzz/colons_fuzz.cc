// Random source text through colons' conversion, in the pieces colons
// reads (lines, and lines longer than 511 characters cut): a piece is
// copied unchanged or becomes "* " and itself on a line of its own, then
// one statement line by number or the marker line for a name the fake
// library does not hold; every output ends with a newline when converted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/colons/convert.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The fake library: PAYROLL, and every one-character name.
  const auto lookup = [](std::string_view name) {
    return name == "PAYROLL" ? 17 : name.size() == 1 ? static_cast<int>(static_cast<unsigned char>(name[0])) : -1;
  };
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    end = end == std::string_view::npos ? text.size() : end + 1;
    if (end - at > colons::kPieceMax) end = at + colons::kPieceMax;
    const std::string_view piece = text.substr(at, end - at);
    at = end;
    const colons::Converted out = colons::convert_piece(piece, [&](std::string_view name) {
      if (name.data() < piece.data() || name.data() + name.size() > piece.data() + piece.size()) std::abort();
      return lookup(name);
    });
    if (out.text == piece) {
      if (out.unknown) std::abort();
      continue;
    }
    if (out.text.compare(0, 2, "* ") != 0 || out.text.compare(2, piece.size(), piece) != 0) std::abort();
    if (out.text.back() != '\n') std::abort();
    const std::string_view rest = std::string_view(out.text).substr(2 + piece.size() + (piece.back() == '\n' ? 0 : 1));
    if (out.unknown != (rest == std::string(colons::kMarker) + "\n")) std::abort();
    if (!out.unknown && rest.compare(0, 7, "GOSUB  ") != 0 && rest.compare(0, 6, "LOAD  ") != 0) std::abort();
  }
  return 0;
}
