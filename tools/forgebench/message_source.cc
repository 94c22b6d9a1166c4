/*
 * Reads messages one at a time and decodes the text of each into record bytes. next() takes lines
 * from read_line, joins continued ones, checks the length, splits off the key and gives the
 * remainder to decode_message_text. pos_ and lines_ run on from call to call, and stopped_ makes
 * the end and each error final.
 */
#include "tools/forgebench/message_source.h"

namespace forgebench {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

int hex_value(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Whether the line goes on with the next one: a backslash right before its
// newline.
bool continues(const std::string& text) {
  return text.size() >= 2 && text[text.size() - 1] == '\n' && text[text.size() - 2] == '\\';
}

std::size_t length_without_newline(const std::string& text) {
  return !text.empty() && text.back() == '\n' ? text.size() - 1 : text.size();
}

}  // namespace

bool MessageReader::read_line(std::string& line) {
  line.clear();
  if (pos_ >= source_.size()) return false;
  while (pos_ < source_.size()) {
    const char c = static_cast<char>(source_[pos_++]);
    line.push_back(c);
    if (c == '\n') break;
  }
  ++lines_;
  return true;
}

MessageItem MessageReader::next() {
  MessageItem item;
  if (stopped_) return item;
  std::string text;
  for (;;) {
    if (!read_line(text)) {
      stopped_ = true;
      item.lines = lines_;
      return item;
    }
    if (text[0] == '#') continue;
    std::size_t first = 0;
    while (first < text.size() && (is_blank(text[first]) || text[first] == '\n' || text[first] == '\r'))
      ++first;
    if (first < text.size()) break;
  }
  std::string line;
  // The length is tested here as well, so a message already over the limit is refused without
  // reading further lines. The limit counts the key, the backslashes and the inner newlines.
  while (continues(text) && length_without_newline(text) <= kMessageTextMax) {
    if (!read_line(line)) {
      stopped_ = true;
      item.kind = MessageItem::Kind::kUnexpectedEof;
      item.lines = lines_;
      return item;
    }
    text += line;
  }
  item.lines = lines_;
  if (length_without_newline(text) > kMessageTextMax) {
    stopped_ = true;
    item.kind = MessageItem::Kind::kTooLong;
    item.head = text.substr(0, kMessageHeadShown);
    return item;
  }
  std::size_t at = 0;
  while (at < text.size() && is_blank(text[at])) ++at;
  const std::size_t key_start = at;
  while (at < text.size() && !is_blank(text[at]) && text[at] != '\n' && text[at] != '\r') ++at;
  // Only a blank or the line end closes the key: "KEY = a" gives KEY, while "KEY=a b" gives the
  // key "KEY=a" and the text b.
  item.key = text.substr(key_start, at - key_start);
  while (at < text.size() && (is_blank(text[at]) || text[at] == '=')) ++at;
  item.kind = MessageItem::Kind::kMessage;
  item.record = decode_message_text(std::string_view(text).substr(at));
  return item;
}

std::vector<std::uint8_t> decode_message_text(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::uint8_t mask = 0;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    if (c == '\\') {
      if (i + 1 >= n) break;  // nothing follows the backslash
      const char escaped = text[i + 1];
      if (escaped == 'n' || escaped == 't') {
        out.push_back(escaped == 'n' ? 10 : 9);
        i += 2;
        continue;
      }
      // The escaped character is dropped; the one after it is stored as it
      // is (so a backslash before a newline joins two lines).
      if (i + 2 >= n) break;
      // This character loses any special meaning and skips the mask: a '~' or '#' that opens a
      // joined line is stored as itself.
      out.push_back(static_cast<std::uint8_t>(text[i + 2]));
      i += 3;
      continue;
    }
    if (c == '~') {
      // Until the next '~', ordinary characters get bit 7, so 'A' (65) is stored as 193. Escapes
      // and "#41" style bytes are stored unmasked.
      mask ^= 0x80;
      ++i;
      continue;
    }
    if (c == '#' && i + 2 < n) {
      const int high = hex_value(static_cast<std::uint8_t>(text[i + 1]));
      const int low = hex_value(static_cast<std::uint8_t>(text[i + 2]));
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<std::uint8_t>(high * 16 + low));
        i += 3;
        continue;
      }
    }
    // '#' without two hexadecimal digits is an ordinary character.
    out.push_back(static_cast<std::uint8_t>(c | mask));
    ++i;
  }
  if (!out.empty() && out.back() == '\n') out.back() = 0;
  return out;
}

}  // namespace forgebench
