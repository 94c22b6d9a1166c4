// Message sources of phrasepack: lines "KEY = text", read into the decoded
// bytes of one message record each. The record layout is the toolkit's
// (tio/mask_records.h); this is only the source side.
//
//   - a line whose first character is '#' is a comment; a blank line is
//     passed over;
//   - a line that ends with a backslash directly before its newline goes on
//     with the next line (both stay in the text and are decoded);
//   - the key runs from the first non-blank to the next blank; blanks and
//     '=' follow, then the text;
//   - the text is decoded with a bit-7 mask that starts clear: "\n" is 10,
//     "\t" is 9, a backslash before any other character drops that
//     character and stores the one after it as it is, '~' toggles the mask,
//     '#' and two hexadecimal digits store that byte, anything else is
//     stored ORed with the mask; a last stored newline becomes 0.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace forgebench {

// Longest message text, its continuation lines joined (without its final
// newline).
inline constexpr std::size_t kMessageTextMax = 511;
// Characters of a refused message that its report shows.
inline constexpr std::size_t kMessageHeadShown = 20;

struct MessageItem {
  enum class Kind {
    kMessage,        // key and record
    kEnd,            // the source is used up
    kTooLong,        // a message of more than kMessageTextMax characters
    kUnexpectedEof,  // the source ends inside a continued message
  };
  Kind kind = Kind::kEnd;
  std::string key;
  std::vector<std::uint8_t> record;  // kMessage: the decoded bytes
  std::string head;                  // kTooLong: the message's first characters
  int lines = 0;                     // lines read so far
};

// Reads the messages of a source one after the other. The source must stay
// alive while the reader is used.
class MessageReader {
 public:
  explicit MessageReader(std::span<const std::uint8_t> source) : source_(source) {}
  // The next message, or why there is none; after kEnd, kTooLong or
  // kUnexpectedEof every further call gives kEnd.
  MessageItem next();

 private:
  // The next line with its newline (if it has one); false at the end.
  bool read_line(std::string& line);

  std::span<const std::uint8_t> source_;
  std::size_t pos_ = 0;
  int lines_ = 0;
  bool stopped_ = false;
};

// The record bytes of a message text (everything after the key, '=' and the
// blanks, the final newline included).
std::vector<std::uint8_t> decode_message_text(std::string_view text);

}  // namespace forgebench
