// The variable list: values for ${name} in screen files, taken from the
// environment once per name or from the lines of the -I file ("0", "1", ...).
#include <cstdlib>
#include <cstring>
#include <new>

#include "formpad/screen.h"

namespace formpad {
namespace {

int alt_counter = 0;  // next name for set_alt_an_env

// The new entry goes to the head, so a search finds the latest of two equal names first. Name and
// text are cut to fit their fields, and the list owns the entry until free_env_list.
env_list* add_entry(std::string_view name, std::string_view text) {
  auto* entry = new (std::nothrow) env_list{};
  if (entry == nullptr) return nullptr;
  copy_field(entry->name, name);
  copy_field(entry->text, text);
  entry->next = env_lp;
  env_lp = entry;
  return entry;
}

}  // namespace

void copy_field(char* dst, std::size_t capacity, std::string_view src) {
  // One byte is kept for the terminator, so eight characters copied into a capacity of 8 are cut
  // to seven; capacity must be at least 1.
  const std::size_t n = src.size() < capacity ? src.size() : capacity - 1;
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

bool is_identifier(std::string_view name) {
  if (name.empty()) return false;
  const auto alpha = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  };
  if (!alpha(name[0])) return false;
  for (char c : name)
    if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

bool is_action(std::string_view action) {
  if (action.empty() || action == "^") return true;
  if (action[0] == '^' || action[0] == '<' || action[0] == '>')
    return is_identifier(action.substr(1));
  return is_identifier(action);
}

// An unset variable is stored as an empty text, so null means only that no entry could be
// allocated. The pointer stays good until free_env_list, except for an overlong name, whose static
// buffer is overwritten by the next overlong name.
const char* get_an_env(std::string_view name) {
  for (env_list* e = env_lp; e != nullptr; e = e->next)
    if (name == e->name) return e->text;
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (name.size() >= sizeof env_list::name) {
    // Too long for the list: looked up each time, never cut to another name.
    static char long_value[kValueMax + 1];
    copy_field(long_value, value ? value : "");
    return long_value;
  }
  env_list* entry = add_entry(name, value ? value : "");
  return entry ? entry->text : nullptr;
}

bool set_alt_an_env(std::string_view text) {
  const std::string name = std::to_string(alt_counter++);
  return add_entry(name, text) != nullptr;
}

// Substituted values are not scanned again for "${", and line is replaced only on success.
bool env_substitute(std::string& line) {
  std::string out;
  out.reserve(line.size() < kValueMax ? line.size() : kValueMax);
  const std::size_t n = line.size();
  for (std::size_t i = 0; i < n && out.size() < kValueMax;) {
    const char c = line[i];
    if (c == '$' && i + 1 < n && line[i + 1] == '{') {
      const std::size_t close = line.find('}', i + 2);
      // Without a closing brace the whole rest of the line is taken as the name.
      const std::size_t end = close == std::string::npos ? n : close;
      const char* value = get_an_env(std::string_view(line).substr(i + 2, end - i - 2));
      if (value == nullptr) return false;
      out += value;
      i = close == std::string::npos ? n : close + 1;
    } else if (c == '\\' && i + 1 < n) {
      const char next = line[i + 1];
      // Bit 7 marks an escaped character: "\$" is stored as 0xA4, while a doubled backslash
      // becomes one plain backslash.
      out += next == '\\' ? '\\' : static_cast<char>(next | 0x80);
      i += 2;
    } else {
      out += c;  // also a backslash that ends the line
      ++i;
    }
  }
  // The loop tests the length only before each step, so a value appended near the limit can
  // overshoot it.
  if (out.size() > kValueMax) out.resize(kValueMax);
  line = std::move(out);
  return true;
}

void free_env_list() {
  while (env_lp != nullptr) {
    env_list* next = env_lp->next;
    delete env_lp;
    env_lp = next;
  }
  alt_counter = 0;
}

}  // namespace formpad
