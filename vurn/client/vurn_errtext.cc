/*
 * Finds the text of an error code by scanning a header file line by line. vurn_errtext opens the
 * file and hands it to errtext_scan, which tracks whether it is inside an error block, matches the
 * code on a definition line and passes the line after it to comment_text. The small helpers split
 * lines into blank-separated words, and a code that is not found ends in the numeric fallback
 * text.
 */
#include "vurn/client/vurn_errtext.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vurn/names/path_settings.h"

namespace {

// Lines are read with a limit of 80 characters.
constexpr int kLineBytes = 81;

// Word k (0-based) of line into word; false when the line has fewer.
bool nth_word(const char* line, int k, char* word, std::size_t size) {
  const char* p = line;
  for (int i = 0;; ++i) {
    while (*p != 0 && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p == 0) return false;
    const char* start = p;
    while (*p != 0 && !std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (i == k) {
      std::size_t n = static_cast<std::size_t>(p - start);
      // A word too long for the buffer is cut, so word always ends in a zero byte; size must be at
      // least 1.
      if (n >= size) n = size - 1;
      std::memcpy(word, start, n);
      word[n] = 0;
      return true;
    }
  }
}

bool second_word_is(const char* line, const char* expected) {
  char word[kLineBytes];
  return nth_word(line, 1, word, sizeof word) && std::strcmp(word, expected) == 0;
}

// The third word as a whole decimal number.
bool third_word_number(const char* line, long* value) {
  char word[kLineBytes];
  if (!nth_word(line, 2, word, sizeof word)) return false;
  char* end = nullptr;
  errno = 0;
  *value = std::strtol(word, &end, 10);
  // Rejects an empty conversion, trailing characters such as "12x" and numbers outside the range
  // of long.
  return errno == 0 && end != word && *end == 0;
}

bool read_line(std::FILE* file, char* line) {
  for (;;) {
    if (std::fgets(line, kLineBytes, file) != nullptr) return true;
    if (errno != EINTR || !std::ferror(file)) return false;
    std::clearerr(file);
  }
}

}  // namespace

int comment_text(const char* line, char* text, std::size_t size) {
  const char* p = line;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (p[0] != '/' || p[1] != '*') return 0;
  p += 2;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  const char* end = std::strstr(p, "*/");
  if (end == nullptr) return 0;
  while (end > p && std::isspace(static_cast<unsigned char>(end[-1]))) --end;
  std::size_t n = static_cast<std::size_t>(end - p);
  if (n >= size) n = size - 1;
  std::memcpy(text, p, n);
  text[n] = 0;
  return 1;
}

int errtext_scan(std::FILE* file, char* text, std::size_t size, int code) {
  char line[kLineBytes];
  bool in_block = false;
  while (read_line(file, line)) {
    if (!in_block) {
      in_block = second_word_is(line, "START_ERRORS");
      continue;
    }
    if (second_word_is(line, "END_ERRORS")) {
      in_block = false;  // a later block may follow
      continue;
    }
    long value = 0;
    if (!third_word_number(line, &value) || value != code) continue;
    // The first definition line with this code decides: its next line is the text, and the search
    // does not go on to a later one.
    if (!read_line(file, line)) return 0;
    return comment_text(line, text, size);
  }
  return 0;
}

int vurn_errtext(int code, char* text, std::size_t size) {
  // Sizes are unsigned, so size - 1 in comment_text would wrap around for an empty buffer.
  if (size == 0) return 0;
  const std::string path = vurn::kwe_root() + "/include/l_vurnif";
  int found = 0;
  // Outside the data tree: the installed interface header.
  if (std::FILE* file = std::fopen(path.c_str(), "re")) {
    found = errtext_scan(file, text, size, code);
    std::fclose(file);
  }
  if (found == 0) std::snprintf(text, size, "VURN error %d", code);
  return found;
}
