/*
 * Codes test bytes for a terminal line and decodes what comes back. send() runs the two static
 * coders one after the other and types the result. take() reads on from seen_, a count of raw
 * terminal bytes, so that successive takes do not overlap. It undoes line escaping but leaves hex
 * runs as they came.
 */
#include "tests/support/remote_peer.h"

namespace testsupport {
namespace {

constexpr unsigned char kDel = 127;
constexpr unsigned char kXon = 17;
constexpr unsigned char kXoff = 19;
constexpr unsigned char kRunOpen = 153;
constexpr unsigned char kRunClose = 136;

// Masks its argument, so the caller can pass a whole byte to get its low digit. Bit 7 puts the
// digits at 176 and above, outside the range that hex coding replaces.
char digit(int nibble) {
  static const char kDigits[] = "0123456789ABCDEF";
  return static_cast<char>(kDigits[nibble & 15] | 0x80);
}

}  // namespace

std::string RemotePeer::hex_escape(std::string_view bytes) {
  std::string out;
  bool in_run = false;
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 160) {
      if (in_run) out += static_cast<char>(kRunClose);
      in_run = false;
      out += ch;
      continue;
    }
    if (!in_run) out += static_cast<char>(kRunOpen);
    in_run = true;
    out += digit(b >> 4);
    out += digit(b);
  }
  if (in_run) out += static_cast<char>(kRunClose);
  return out;
}

std::string RemotePeer::line_escape(std::string_view bytes) {
  std::string out;
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    const int low = b & 0x7F;
    if (b == kDel) {
      out += static_cast<char>(kDel);
      out += static_cast<char>(kDel);
    } else if (low == kXon || low == kXoff) {
      out += static_cast<char>(kDel);
      out += static_cast<char>(b & ~0x10);
    } else {
      out += ch;
    }
  }
  return out;
}

void RemotePeer::send(std::string_view bytes, PeerCoding coding) {
  if (silent_) return;
  std::string data(bytes);
  // Hex goes first, or the DEL prefixes would be turned into digits too. 17 becomes 153, 177, 177,
  // 136, which line escaping leaves alone.
  if (coding.hex) data = hex_escape(data);
  if (coding.xon_xoff) data = line_escape(data);
  line_.type(data);
}

RemotePeer::Received RemotePeer::take(bool escaped, std::size_t at_least) {
  if (at_least > 0) (void)line_.wait_until([&] { return line_.terminal().size() >= seen_ + at_least; });
  const std::string raw = line_.terminal().substr(seen_);
  // Counts a DEL cut off from its partner as taken too, so at_least has to cover whole pairs in
  // their escaped length.
  seen_ += raw.size();
  Received r;
  if (!escaped) {
    r.bytes = raw;
    return r;
  }
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const auto b = static_cast<unsigned char>(raw[i]);
    const int low = b & 0x7F;
    if (low == kXon || low == kXoff) {
      r.sound = false;
      r.fault = "a bare flow-control byte at " + std::to_string(i);
      r.bytes += raw[i];
      continue;
    }
    if (b != kDel) {
      r.bytes += raw[i];
      continue;
    }
    if (i + 1 == raw.size()) {
      r.sound = false;
      r.fault = "DEL without its byte at the end";
      break;
    }
    const auto next = static_cast<unsigned char>(raw[++i]);
    // One OR undoes both kinds of pair: 1 becomes 17 again, and 127 has bit 4 set already, so it
    // stays DEL.
    r.bytes += static_cast<char>(next | 0x10);
  }
  return r;
}

}  // namespace testsupport
