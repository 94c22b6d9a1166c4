// A native t630 terminal as the function-key loaders see it, played on the
// master side of a PtyProgram's pty: it reads the program's screen stream
// (7-bit or 8-bit characters alike), answers the identification request
// ESC % with a chosen byte or not at all, answers each download frame
// (ESC F K / ESC F L, vurn/format/pfk_frame.h) with ACK, with NAK and an
// error byte, or with junk, and records the frames it decoded:
//
//   PtyProgram p;
//   FakeT630 terminal(p);
//   terminal.answer_frames({FakeT630::nak('E')});
//   p.start(argv, {.stderr_on_pty = false, .stdout_on_pty = true});
//   p.wait_exit();
//   EXPECT_EQ(terminal.frames()[0].key, 12);
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/support/pty_program.h"

namespace testsupport {

class FakeT630 {
 public:
  struct Answer {
    std::string bytes;  // typed on the keyboard after the frame
  };
  static Answer ack() { return {std::string(1, '\x06')}; }
  static Answer nak(char error) { return {std::string{'\x15', error}}; }
  static Answer junk(char byte) { return {std::string(1, byte)}; }

  struct Frame {
    char kind = 0;          // 'K' a definition, 'L' a label
    int length_word = 0;    // the frame length as sent (n + 3)
    int key = 0;
    int second = 0;         // the length byte or the display attribute
    std::string data;       // n bytes
    int end_byte = -1;
    int checksum = 0;       // as sent
    bool checksum_ok = false;  // equals key + second + data, modulo 65536
    bool eight_bit = true;     // every character of the frame came with bit 7
    bool well_formed = true;   // every character was '0' + a nibble
  };

  // Starts listening to the program's screen stream (set before start).
  explicit FakeT630(PtyProgram& program);
  FakeT630(const FakeT630&) = delete;
  FakeT630& operator=(const FakeT630&) = delete;

  // The byte typed in answer to ESC % (0x82 unless set); nullopt: silence.
  void answer_identify(std::optional<char> byte) { identify_answer_ = byte; }
  // The answers to the frames in turn; frames beyond the list get ACK.
  void answer_frames(std::vector<Answer> answers) { answers_ = std::move(answers); }

  const std::vector<Frame>& frames() const { return frames_; }
  // The escape sequences seen, in order, by the letter after ESC ("F" for a
  // frame): "(%FF)" for a run that locked, asked, sent two frames and
  // unlocked.
  const std::string& escapes() const { return escapes_; }
  // Characters seen after the last ESC % (7-bit).
  const std::string& after_identify() const { return after_identify_; }

 private:
  void take(std::string_view bytes);
  void byte(unsigned char c, bool high);
  void frame_done();
  void reply(const std::string& bytes);

  PtyProgram& program_;
  std::optional<char> identify_answer_ = '\x82';
  std::vector<Answer> answers_;
  std::vector<Frame> frames_;
  std::string escapes_;
  std::string after_identify_;
  bool seen_identify_ = false;

  enum class State { kText, kEscape, kFrameKind, kFrame };
  State state_ = State::kText;
  Frame frame_;
  std::string digits_;  // the frame's characters after ESC F K
  std::size_t frame_chars_ = 0;  // how many it has, once the length is known
};

}  // namespace testsupport
