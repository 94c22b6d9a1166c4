// The two streams of a sort, each with its own 8192-byte buffer (a named
// sort's output can be read while a new work file is written): the work
// stream collects tag lines for the host sort, the output stream hands the
// sorted lines back one at a time. Both own their descriptor and go through
// the file access library's host-call wrappers.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "interp/sort/sort_line.h"

namespace interp::sort {

inline constexpr std::size_t kStreamBuffer = 8192;

class TagWriter {
 public:
  TagWriter() = default;
  TagWriter(const TagWriter&) = delete;
  TagWriter& operator=(const TagWriter&) = delete;
  ~TagWriter() { close(); }

  // Takes fd over, empty.
  void attach(int fd);
  bool is_open() const { return fd_ >= 0; }
  // Adds bytes; false (errno set) when writing out a full buffer failed.
  bool put(std::string_view bytes);
  // Writes out what is buffered; false (errno set) when that failed.
  bool flush();
  // Hands the descriptor over (buffer written out first, or dropped after a
  // failure: false, errno set, and the descriptor closed).
  bool release(int* fd);
  // Closes without writing out.
  void close();

 private:
  int fd_ = -1;
  std::size_t used_ = 0;
  std::array<char, kStreamBuffer> buffer_{};
};

class TagReader {
 public:
  TagReader() = default;
  TagReader(const TagReader&) = delete;
  TagReader& operator=(const TagReader&) = delete;
  ~TagReader() { close(); }

  enum class Next { kLine, kEnd, kLong };

  // Takes fd over, at its start.
  void attach(int fd);
  bool is_open() const { return fd_ >= 0; }
  // Back to the start of the file; false when that failed.
  bool rewind();
  // The next line, its newline included (the last line of a file may lack
  // it): kLine with *line valid until the next call; kEnd at the end or
  // after a read error; kLong for a line of more than kLineMax bytes, which
  // is passed over whole.
  Next next(std::string_view* line);
  void close();

 private:
  bool fill();
  int fd_ = -1;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool at_end_ = false;
  std::array<char, kStreamBuffer> buffer_{};
};

}  // namespace interp::sort
