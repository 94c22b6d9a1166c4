/*
 * Moves the tag lines of a sort through a buffer on each side, and each object owns the descriptor
 * attached to it until it closes it or releases it. The writer gathers bytes and writes them out
 * when the buffer fills or on flush; closing it drops what is still unwritten. The reader cuts
 * lines out of its buffer and refills as needed, so a returned line is valid only until the next
 * read.
 */
#include "interp/sort/tag_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vurn/host/sys_io.h"

namespace interp::sort {

void TagWriter::attach(int fd) {
  close();
  fd_ = fd;
  used_ = 0;
}

bool TagWriter::put(std::string_view bytes) {
  while (!bytes.empty()) {
    if (used_ == buffer_.size() && !flush()) return false;
    const std::size_t take = std::min(bytes.size(), buffer_.size() - used_);
    std::memcpy(buffer_.data() + used_, bytes.data(), take);
    used_ += take;
    bytes.remove_prefix(take);
  }
  return true;
}

bool TagWriter::flush() {
  if (used_ == 0) return true;
  const bool ok = vurn::sys_write_all(fd_, buffer_.data(), used_);
  // A failed write is not retried: its bytes are dropped with the sort.
  used_ = 0;
  return ok;
}

// On success the caller owns the descriptor; on failure it is already closed, *fd is untouched and
// errno is that of the write.
bool TagWriter::release(int* fd) {
  if (!flush()) {
    const int failure = errno;
    close();
    errno = failure;
    return false;
  }
  *fd = fd_;
  fd_ = -1;
  return true;
}

void TagWriter::close() {
  if (fd_ >= 0) vurn::sys_close(fd_);
  fd_ = -1;
  used_ = 0;
}

void TagReader::attach(int fd) {
  close();
  fd_ = fd;
}

bool TagReader::rewind() {
  // Buffered bytes belong to the old file position and must go with it.
  start_ = end_ = 0;
  at_end_ = false;
  return vurn::sys_seek(fd_, 0);
}

bool TagReader::fill() {
  if (at_end_) return false;
  // Moving the unread part to the front keeps a line split across two reads in one piece.
  if (start_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (end_ == buffer_.size()) return false;
  const std::int64_t got = vurn::sys_read_some(fd_, buffer_.data() + end_, buffer_.size() - end_);
  if (got <= 0) {
    at_end_ = true;
    return false;
  }
  end_ += static_cast<std::size_t>(got);
  return true;
}

TagReader::Next TagReader::next(std::string_view* line) {
  if (fd_ < 0) return Next::kEnd;
  bool passing_long = false;
  for (;;) {
    const char* from = buffer_.data() + start_;
    const auto* newline = static_cast<const char*>(std::memchr(from, '\n', end_ - start_));
    if (newline != nullptr) {
      const std::size_t length = static_cast<std::size_t>(newline - from) + 1;
      start_ += length;
      // The line is already consumed, so the next call goes on after it: 300 bytes with the
      // newline pass, 301 give kLong.
      if (passing_long || length > static_cast<std::size_t>(kLineMax)) return Next::kLong;
      *line = std::string_view(from, length);
      return Next::kLine;
    }
    if (end_ - start_ > static_cast<std::size_t>(kLineMax)) {
      // Too long for a line: drop what is here and pass over the rest of it.
      passing_long = true;
      start_ = end_ = 0;
    }
    if (!fill()) {
      if (passing_long) return Next::kLong;
      // Nothing is left over, so the file ended on a newline or was empty.
      if (start_ == end_) return Next::kEnd;
      // A last line without its newline.
      *line = std::string_view(buffer_.data() + start_, end_ - start_);
      start_ = end_;
      return Next::kLine;
    }
  }
}

void TagReader::close() {
  if (fd_ >= 0) vurn::sys_close(fd_);
  fd_ = -1;
  start_ = end_ = 0;
  at_end_ = false;
}

}  // namespace interp::sort
