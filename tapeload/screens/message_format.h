// Message and help texts with arguments put into them. The texts come from
// the toolkit's files, so they are data, never a printf format: a
// conversion ("%s", "%-9s", "%3d" ...) takes the argument of its place only
// when it is the kind of conversion that argument needs (a text for 's', a
// number for 'd', 'i', 'u', 'o', 'x', 'X' and 'c'); every other '%' is shown
// as it is, so a text can neither read nor write memory.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tapeload {

// One argument of a text.
class TextArg {
 public:
  enum class Kind { kNone, kText, kNumber };

  TextArg() = default;
  static TextArg text(std::string_view value) {
    TextArg a;
    a.kind_ = Kind::kText;
    a.text_ = value;
    return a;
  }
  static TextArg number(std::int64_t value) {
    TextArg a;
    a.kind_ = Kind::kNumber;
    a.number_ = value;
    return a;
  }

  Kind kind() const { return kind_; }
  std::string_view text_value() const { return text_; }
  std::int64_t number_value() const { return number_; }
  // The argument as plain text ("" for none).
  std::string shown() const;

 private:
  Kind kind_ = Kind::kNone;
  std::string text_;
  std::int64_t number_ = 0;
};

// `text` with its n-th conversion replaced by args[n] where the kinds
// agree; a width or precision above kWidthMax is shown as it is too.
inline constexpr int kWidthMax = 255;
std::string format_text(std::string_view text, std::span<const TextArg> args);
inline std::string format_text(std::string_view text, const TextArg& arg) {
  return format_text(text, std::span<const TextArg>(&arg, 1));
}

}  // namespace tapeload
