// The keyboard idle lock: after the idle time-out the screen is taken over
// and the keyboard given back only for the user's password. The password is
// the idle-lock variable's value (compared without regard to case) or the
// user's hash in "etc/user_security" under the KWE root. No password is
// built into the program: where neither gives one, the lock is not taken.
#include <crypt.h>
#include <strings.h>
#include <time.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "interp/core/machine.h"
#include "interp/core/runtime.h"
#include "interp/core/services.h"
#include "interp/core/sys_io.h"
#include "interp/term/adapter_hooks.h"
#include "interp/term/field_input.h"
#include "interp/term/idle_lock.h"
#include "interp/term/output.h"
#include "interp/term/ports.h"
#include "interp/term/term_state.h"

namespace interp::term {

using core::page;

namespace {

// Installation settings: the idle-lock variable, the filler after a key of
// one character, and the salt of the default entry.
constexpr const char* kLockVariable = "KWE_LOCKPW";
constexpr char kSaltFiller = '.';
constexpr const char kDefaultSalt[] = "..";
constexpr std::size_t kOldHashChars = 10;
constexpr int kPasswordMax = 32;

struct Secret {
  enum class Kind { kNone, kPlain, kHash } kind = Kind::kNone;
  std::string text;  // the plain password upper-cased, or the stored hash
  std::string salt;  // for a traditional hash
};

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The hash field of an entry line "key:hash:seconds": a traditional hash is
// at most 10 characters; a modern one ("$id$...") is kept whole.
std::string hash_field(const char* after_key) {
  const char* end = std::strchr(after_key, ':');
  std::string h = end != nullptr ? std::string(after_key, end) : std::string(after_key);
  while (!h.empty() && (h.back() == '\n' || h.back() == '\r')) h.pop_back();
  if (!h.empty() && h[0] != '$' && h.size() > kOldHashChars) h.resize(kOldHashChars);
  return h;
}

Secret choose_secret() {
  Secret s;
  if (const char* v = std::getenv(kLockVariable); v != nullptr && *v != 0) {
    s.kind = Secret::Kind::kPlain;
    s.text = upper(v);
    return s;
  }
  const std::string path = core::g_proc.root + "/etc/user_security";
  // Outside the data tree: the installation's settings.
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return s;
  const char* logname = std::getenv("LOGNAME");
  std::string key = logname != nullptr ? logname : "";
  char line[1024];
  bool have_line = std::fgets(line, sizeof line, f) != nullptr;
  if (have_line) {
    std::string first(line);
    while (!first.empty() && (first.back() == '\n' || first.back() == '\r')) first.pop_back();
    const bool header = first == "#LOGIN" || first == "#USER" || first == "#OPERATOR";
    if (first == "#USER") key = std::to_string(core::g_machine.user);
    if (first == "#OPERATOR") key = std::to_string(core::g_machine.oper);
    if (header) have_line = std::fgets(line, sizeof line, f) != nullptr;
  }
  std::string user_hash, default_hash;
  bool user_found = false, default_found = false;
  const std::string prefix = key + ":";
  for (; have_line && !key.empty(); have_line = std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, prefix.c_str(), prefix.size()) == 0) {
      user_found = true;
      user_hash = hash_field(line + prefix.size());
      break;
    }
    if (!default_found && std::strncmp(line, "_def:", 5) == 0) {
      default_found = true;
      default_hash = hash_field(line + 5);
    }
  }
  std::fclose(f);
  if (user_found && !user_hash.empty()) {
    s.kind = Secret::Kind::kHash;
    s.text = user_hash;
    s.salt = key.size() >= 2 ? key.substr(0, 2) : std::string{key[0], kSaltFiller};
  } else if (default_found && !default_hash.empty()) {
    s.kind = Secret::Kind::kHash;
    s.text = default_hash;
    s.salt = kDefaultSalt;
  }
  return s;
}

bool matches(const Secret& s, const char* input) {
  if (s.kind == Secret::Kind::kPlain) return upper(input) == s.text;
  crypt_data data{};
  if (s.text[0] == '$') {
    const char* h = crypt_r(input, s.text.c_str(), &data);
    return h != nullptr && s.text == h;
  }
  const char* h = crypt_r(input, s.salt.c_str(), &data);
  if (h == nullptr || std::strlen(h) < 2 + kOldHashChars) return false;
  return s.text.size() == kOldHashChars && std::memcmp(h + 2, s.text.data(), kOldHashChars) == 0;
}

void pause_after_wrong_password() {
  timespec left{1, 0};
  while (::nanosleep(&left, &left) != 0 && core::g_proc.shutdown_pending == 0) {
  }
}

}  // namespace

void kbd_idle_lock() {
  out_flush();
  const Secret secret = choose_secret();
  if (secret.kind == Secret::Kind::kNone) {
    // Nobody may be locked out and nothing built in unlocks: no lock.
    g_term.idle_flag = 0;
    term_bell(1);
    return;
  }
  // Step 1: the session's state aside.
  const int port = g_term.port;
  const bool slave_print = slave_printing();
  if (slave_print) dev_slave_print_off();
  const bool emulation = core::g_settings.emulation;
  if (!port_same_fd(1, kPortMonitor + 1)) core::g_settings.emulation = false;
  termios modes{};
  const bool have_modes = core::tty_ioctl_get(port_fd(0), &modes) == 0;
  port_restore_session(0);
  const std::uint8_t char_col = page().char_col, length = page().length, status = page().status;
  const std::uint8_t can = page().can, esc = page().esc;
  const bool field_flag = g_term.field_flag;
  const std::int64_t rem = page().rem;
  omt_save_planes();
  g_term.idle_flag = 1;
  g_term.port = kPortUser;
  // Steps 2-3: the prompt until the password is given.
  char typed[kPasswordMax + 1];
  for (;;) {
    term_clear_screen(1);
    term_sequence("I");
    term_cursor(10, 10);
    term_write_string("Password: ");
    out_flush();
    (void)input_hidden(kPasswordMax, typed);
    const bool ok = matches(secret, typed);
    explicit_bzero(typed, sizeof typed);
    if (ok) break;
    pause_after_wrong_password();
  }
  // Step 4: the session back.
  g_term.idle_flag = 0;
  term_clear_screen(1);
  page().char_col = char_col;
  page().length = length;
  page().status = status;
  page().can = can;
  page().esc = esc;
  page().rem = rem;
  g_term.field_flag = field_flag;
  omt_restore_planes();
  omt_repaint();
  if (g_term.keyboard_locked) term_keyboard_lock();
  out_flush();
  if (have_modes) (void)core::tty_ioctl_set(port_fd(0), &modes);
  if (slave_print) dev_slave_print_on();
  g_term.port = port;
  core::g_settings.emulation = emulation || (g_term.model & kModelAdapter) != 0;
}

}  // namespace interp::term
