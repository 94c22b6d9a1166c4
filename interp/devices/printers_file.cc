/*
 * Finds a printer's settings in a text list and checks them field by field. find_printer reads the
 * file, gives each line to parse_printer_line and stops at the first usable entry with the wanted
 * number. The parser takes its fields from the front of one shared view, so the order of the
 * next_field calls is the order of the fields in the line. The views point into the line itself;
 * copy_field makes the terminated copies that outlive it.
 */
#include "interp/devices/printers_file.h"

#include <cstdio>
#include <cstring>

namespace interp::devices {
namespace {

// The set is fixed here, whatever the locale, and a byte of 0x80 or more, negative where char is
// signed, is simply no blank.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view skip_blanks(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The next field of rest (quotes removed); rest moves past it. An
// unterminated quote runs to the end of the line.
std::string_view next_field(std::string_view& rest) {
  rest = skip_blanks(rest);
  // The end of the line and a quoted empty field both give an empty result; callers cannot tell
  // them apart.
  if (rest.empty()) return {};
  std::size_t end = 0;
  std::string_view field;
  if (rest.front() == '"') {
    end = rest.find('"', 1);
    if (end == std::string_view::npos) {
      field = rest.substr(1);
      end = rest.size();
    } else {
      field = rest.substr(1, end - 1);
      // Steps over the closing quote, where the field ends even without a blank: "ab"cd gives ab,
      // and the next call gives cd.
      ++end;
    }
  } else {
    while (end < rest.size() && !blank(rest[end])) ++end;
    field = rest.substr(0, end);
  }
  rest.remove_prefix(end);
  return field;
}

// The rest of the line as one command: without its quotes only when the
// whole of it is one quoted field.
std::string_view rest_as_command(std::string_view rest) {
  rest = trim_end(skip_blanks(rest));
  // The size test keeps a lone quote from counting as both ends. With "a" "b" the inner text still
  // has quotes, so the command stays as written.
  if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"' &&
      rest.substr(1, rest.size() - 2).find('"') == std::string_view::npos)
    return rest.substr(1, rest.size() - 2);
  return rest;
}

// room leaves out the terminating NUL, so the array needs room + 1 bytes. Text that does not fit
// leaves it unchanged.
bool copy_field(char* to, std::size_t room, std::string_view from) {
  if (from.size() > room) return false;
  if (!from.empty()) std::memcpy(to, from.data(), from.size());
  to[from.size()] = 0;
  return true;
}

}  // namespace

PrinterLine parse_printer_line(std::string_view line, PrinterEntry* out) {
  if (line.size() > kPrinterLineMax) line = line.substr(0, kPrinterLineMax);
  std::string_view rest = line;
  rest = skip_blanks(rest);
  if (rest.empty() || rest.front() == '#') return PrinterLine::kSkipped;
  const std::string_view number = next_field(rest);
  // At most four digits pass, so n stays within 9999 and cannot overflow below.
  if (number.empty() || number.size() > kPrinterNumberMax) return PrinterLine::kSkipped;
  int n = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return PrinterLine::kSkipped;
    n = n * 10 + (c - '0');
  }
  const std::string_view type = next_field(rest);
  if (type.size() != 1) return PrinterLine::kSkipped;

  PrinterEntry e;
  e.number = n;
  e.type = type.front();
  switch (e.type) {
    case 'D':
    case 'd':
      if (!copy_field(e.target, kPrinterTargetMax, next_field(rest))) return PrinterLine::kSkipped;
      if (!copy_field(e.settings, kPrinterSettingsMax, next_field(rest))) return PrinterLine::kSkipped;
      break;
    case 'F':
    case 'f':
    case 'i':
      if (!copy_field(e.target, kPrinterTargetMax, rest_as_command(rest))) return PrinterLine::kSkipped;
      break;
    case 'S': {
      if (!copy_field(e.target, kPrinterTargetMax, next_field(rest))) return PrinterLine::kSkipped;
      std::string_view prompt = next_field(rest);
      if (prompt.empty()) prompt = kDefaultSpoolPrompt;
      (void)copy_field(e.prompt, kPrinterPromptMax, prompt.substr(0, kPrinterPromptMax));
      break;
    }
    default:
      return PrinterLine::kSkipped;
  }
  // An empty target is refused for every type. *out is written only after this test, so a skipped
  // line leaves it untouched.
  if (e.target[0] == 0) return PrinterLine::kSkipped;
  *out = e;
  return PrinterLine::kEntry;
}

int find_printer(const std::string& path, int n, PrinterEntry* out) {
  // Outside the data tree: the installation's printer settings.
  std::FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return 0;
  std::string line;
  int found = 0;
  // A last line without a line feed is still parsed before EOF ends the loop.
  for (int c = 0; found == 0 && c != EOF;) {
    line.clear();
    // A line longer than the limit is cut there: its rest is no line of
    // its own.
    while ((c = std::getc(file)) != EOF && c != '\n')
      if (line.size() < kPrinterLineMax) line += static_cast<char>(c);
    if (c == EOF && line.empty()) break;
    PrinterEntry e;
    if (parse_printer_line(line, &e) == PrinterLine::kEntry && e.number == n) {
      *out = e;
      found = 1;
    }
  }
  std::fclose(file);
  return found;
}

}  // namespace interp::devices
