// Button captions: "text[:op[:Y]]" with a frame, a hot key and an action.
//
// A first '<' or '(' is the left frame and its partner is added at the end;
// a first blank means no frame (the blank is dropped); anything else gets
// "(" and ")". '_' before a character makes it the hot key: the character is
// kept with bit 7 set (drawn underlined) and its lower case is the hot key.
// The caption ends at ':'; the action runs to the next ':' or blank, and a
// following ":Y" asks for the required-field check when pressed.
#include <cctype>
#include <string>
#include <string_view>

#include "formpad/screen.h"

namespace formpad {

bool parse_caption(gadget_list& g, std::string_view spec, std::string& bad_name) {
  std::string shown;
  char close = ')';
  std::size_t i = 0;
  if (!spec.empty() && (spec[0] == '<' || spec[0] == '(')) {
    shown += spec[0];
    close = spec[0] == '<' ? '>' : ')';
    i = 1;
  } else if (!spec.empty() && spec[0] == ' ') {
    close = '\0';
    i = 1;
  } else {
    shown += '(';
  }
  for (; i < spec.size() && spec[i] != ':'; ++i) {
    if (spec[i] == '_' && i + 1 < spec.size() && spec[i + 1] != ':') {
      const auto c = static_cast<unsigned char>(spec[++i]);
      shown += static_cast<char>(c | 0x80);
      if (g.hotkey == 0) g.hotkey = static_cast<char>(std::tolower(c));
      continue;
    }
    shown += spec[i];
  }
  if (close != '\0') shown += close;
  copy_field(g.text, shown);
  g.w = static_cast<int>(std::string_view(g.text).size());

  if (i >= spec.size()) return true;  // no action
  std::string_view rest = spec.substr(i + 1);
  const std::size_t end = rest.find_first_of(": ");
  const std::string_view action = rest.substr(0, end);
  if (!is_action(action) || action.size() > kOpMax) {
    bad_name.assign(action);
    return false;
  }
  copy_field(g.op, action);
  if (end != std::string_view::npos && rest.substr(end).starts_with(":Y"))
    g.dbtype |= kDbCheckFields;
  return true;
}

}  // namespace formpad
