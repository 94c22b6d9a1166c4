/*
 * Plays the terminal's side of the conversation as a state machine fed one character at a time
 * from the program's screen stream. Text is skipped until an escape; an identification request is
 * answered at once, and a frame is gathered until its length word says it is complete, then
 * decoded, recorded and answered. State carries over between calls, so a frame may arrive split
 * over several reads.
 */
#include "tests/support/fake_t630.h"

namespace testsupport {

namespace {

constexpr unsigned char kEsc = 27;

// The value of the character pair at `at` ('0' + nibble each), -1 when
// either is no such character.
int pair_at(const std::string& digits, std::size_t at) {
  // The characters run from '0' to '?', so "1;" gives 1 * 16 + 11 = 27.
  const int high = digits[at] - '0';
  const int low = digits[at + 1] - '0';
  if (high < 0 || high > 15 || low < 0 || low > 15) return -1;
  return high * 16 + low;
}

}  // namespace

FakeT630::FakeT630(PtyProgram& program) : program_(program) {
  // The listener holds this object's address, so the terminal must stay alive while the program
  // can still deliver output.
  program_.set_screen_listener([this](std::string_view bytes) { take(bytes); });
}

void FakeT630::take(std::string_view bytes) {
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    // Bit 7 is split off so both forms take one path: 0x9B arrives as ESC with high set.
    byte(b & 0x7F, (b & 0x80) != 0);
  }
}

void FakeT630::reply(const std::string& bytes) {
  if (!bytes.empty()) program_.type(bytes);
}

void FakeT630::byte(unsigned char c, bool high) {
  // Runs before the state machine, so escapes and frame characters are collected too; the next ESC
  // % clears them.
  if (seen_identify_) after_identify_ += static_cast<char>(c);
  switch (state_) {
    case State::kText:
      if (c == kEsc) state_ = State::kEscape;
      return;
    case State::kEscape:
      escapes_ += static_cast<char>(c);
      state_ = State::kText;
      if (c == '%') {
        seen_identify_ = true;
        after_identify_.clear();
        if (identify_answer_) reply(std::string(1, *identify_answer_));
      } else if (c == 'F') {
        state_ = State::kFrameKind;
        frame_ = Frame{};
        frame_.eight_bit = high;
      }
      return;
    case State::kFrameKind:
      frame_.kind = static_cast<char>(c);
      frame_.eight_bit = frame_.eight_bit && high;
      digits_.clear();
      frame_chars_ = 0;
      state_ = State::kFrame;
      return;
    case State::kFrame:
      digits_ += static_cast<char>(c);
      frame_.eight_bit = frame_.eight_bit && high;
      if (digits_.size() == 4) {
        const int low = pair_at(digits_, 0), high_byte = pair_at(digits_, 2);
        // A length below 3 has no room for key, second byte and end byte. The frame is recorded
        // without a reply but still uses up its place in the answer list.
        if (low < 0 || high_byte < 0 || low + 256 * high_byte < 3) {
          frame_.well_formed = false;
          frames_.push_back(frame_);
          state_ = State::kText;
          return;
        }
        // A length word of 5, meaning two data bytes, gives 4 + 10 + 4 = 18 characters.
        frame_.length_word = low + 256 * high_byte;
        // The length word, key, second byte, n data bytes, the end byte and
        // the checksum word.
        frame_chars_ = 4 + 2 * static_cast<std::size_t>(frame_.length_word) + 4;
      }
      if (frame_chars_ != 0 && digits_.size() == frame_chars_) frame_done();
      return;
  }
}

void FakeT630::frame_done() {
  state_ = State::kText;
  std::vector<int> bytes;
  for (std::size_t at = 4; at + 1 < digits_.size(); at += 2) {
    const int b = pair_at(digits_, at);
    // A bad pair still takes its place as -1, so the fields after it keep their positions.
    if (b < 0) frame_.well_formed = false;
    bytes.push_back(b);
  }
  // key, second, n data bytes, end byte, checksum low, checksum high
  const std::size_t n = bytes.size() - 5;
  // The length is at least 3 here, so there are at least five bytes and n cannot wrap below zero.
  frame_.key = bytes[0];
  frame_.second = bytes[1];
  int sum = bytes[0] + bytes[1];
  for (std::size_t i = 0; i < n; ++i) {
    frame_.data += static_cast<char>(bytes[2 + i]);
    sum += bytes[2 + i];
  }
  frame_.end_byte = bytes[2 + n];
  frame_.checksum = bytes[3 + n] + 256 * bytes[4 + n];
  frame_.checksum_ok = frame_.checksum == (sum & 0xFFFF);
  // Taken before the push, so the first frame gets answer 0.
  const std::size_t index = frames_.size();
  frames_.push_back(frame_);
  reply(index < answers_.size() ? answers_[index].bytes : ack().bytes);
}

}  // namespace testsupport
