// Helpers for the form utility tests: the private terminal descriptions,
// a capture of everything drawn, and a reset of the utility's globals.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "formpad/screen.h"
#include "formpad/terminal.h"

namespace fptest {

inline const char* kFormpad = FORMPAD_BIN;
inline const char* kTerminfo = FORMPAD_TERMINFO;

// Loads the description of one of the test terminals into the process.
inline bool use_terminal(const char* name, bool termcap = false) {
  ::setenv("TERMINFO", kTerminfo, 1);
  ::setenv("TERM", name, 1);
  formpad::use_termcap = termcap ? 1 : 0;
  return formpad::load_terminal_description();
}

// Everything drawn while it lives: term_out points at a memory stream.
class DrawCapture {
 public:
  DrawCapture() {
    stream_ = ::open_memstream(&data_, &size_);
    formpad::term_out = stream_;
  }
  ~DrawCapture() {
    formpad::term_out = stderr;
    std::fclose(stream_);
    std::free(data_);
  }
  DrawCapture(const DrawCapture&) = delete;
  DrawCapture& operator=(const DrawCapture&) = delete;

  // What was drawn since the last take, and forgets it.
  std::string take() {
    std::fflush(stream_);
    std::string bytes(data_, size_);
    std::rewind(stream_);
    std::fflush(stream_);
    size_ = 0;
    return bytes;
  }

 private:
  FILE* stream_ = nullptr;
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// The screens and variables of one case gone, for the next.
inline void reset_screens() {
  formpad::free_screens();
  formpad::free_env_list();
}

}  // namespace fptest
