// Help sources of helppress: topics, each a key line and a text, read into
// the help records the toolkit pages through (tio/mask_records.h).
//
//   - where a key is expected, a line whose first character is '#' is a
//     comment, passed over whole however long it is;
//   - otherwise that line is the key: its first kHelpKeyMax characters (the
//     rest of the line is passed over), its newline removed; an empty key is
//     an error;
//   - the text follows: every character as it is, up to a form feed (12) or
//     the end of the source; the character after the form feed is dropped;
//   - the text is cut into records of kHelpRecordMax bytes, the last one
//     shorter; an empty text has no record.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace forgebench {

inline constexpr std::size_t kHelpKeyMax = 20;

struct HelpItem {
  enum class Kind {
    kTopic,     // key and text
    kEnd,       // the source is used up
    kEmptyKey,  // a key line without a key
  };
  Kind kind = Kind::kEnd;
  std::string key;
  std::string text;
};

// Reads the topics of a source one after the other. The source must stay
// alive while the reader is used.
class HelpReader {
 public:
  explicit HelpReader(std::span<const std::uint8_t> source) : source_(source) {}
  // After kEnd or kEmptyKey every further call gives kEnd.
  HelpItem next();

 private:
  std::span<const std::uint8_t> source_;
  std::size_t pos_ = 0;
  bool stopped_ = false;
};

// The records of a help text: pieces of kHelpRecordMax bytes, the last
// shorter; none for an empty text.
std::vector<std::string_view> help_records(std::string_view text);

}  // namespace forgebench
