/*
 * Decides which tape names may be offered to the library and turns a refused one into another to
 * try. cnv_fix_name takes its choice from the options or from the user and changes the caller's
 * string only when it returns true.
 */
#include "tapeload/conversion/element_names.h"

namespace tapeload {
namespace {

enum InvalidNamePolicy { kReplaceCharacters = 1, kSkipName = 2, kAskName = 3 };
enum InvalidNameChoice { kChoiceReplace = 1, kChoiceSkip = 2, kChoiceNewName = 3, kInvalidNameChoices = 3 };

constexpr char kReplacement = '_';
constexpr unsigned char kFirstPrintable = 32;
constexpr unsigned char kLastPrintable = 126;

}  // namespace

bool name_may_be_tried(const std::string& name) { return !name.empty() && name[0] != '.'; }

std::string replace_invalid_characters(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < kFirstPrintable || byte > kLastPrintable || c == '%' || c == '\'') c = kReplacement;
  }
  if (!out.empty() && out[0] == '.') out[0] = kReplacement;
  return out;
}

// The policy and the answer to the question share the numbers 1 and 2, so one switch serves both.
// Policy 3 is replaced by the answer first; 3 then means a typed name, which is returned
// unchecked.
bool cnv_fix_name(Conversion& cv, std::string& name) {
  int choice = cv.options.invalid_names;
  if (choice == kAskName)
    choice = cv.ui.error("InvalidName", "InvalidNameHelp", TextArg::text(name), 0, kInvalidNameChoices);
  switch (choice) {
    case kReplaceCharacters: {
      const std::string fixed = replace_invalid_characters(name);
      if (fixed == name) return false;
      name = fixed;
      return true;
    }
    case kChoiceNewName: {
      const std::string typed = cv.ui.ask_name();
      if (typed.empty()) return false;
      name = typed;
      return true;
    }
    default: return false;
  }
}

}  // namespace tapeload
