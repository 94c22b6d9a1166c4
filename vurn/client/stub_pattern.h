// The one shape of every command stub: account the call, trace the request,
// run the engine in this process, turn the packet into the status triple
// (cif_return, which also traces the return), end the accounting. A stub is
// its signature and one call, which puts its arguments where its command's
// row says (command_table.h) and runs the command:
//
//   int cif_opvol(int dev, const char* name) noexcept { return vurn::call(Cmd::kOpvol, dev, name); }
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <type_traits>

#include "vurn/client/command_table.h"
#include "vurn/l_vurnpkt.h"

namespace vurn {

// A zeroed packet for `cmd`.
inline vurn_packet new_packet(Cmd cmd) {
  vurn_packet pk{};
  pk.pk_cmd = static_cast<std::uint32_t>(cmd);
  return pk;
}

// Runs the stub pattern on a filled packet; a null engine is a no-op command
// (status 0). Returns cif_return's result.
int run_stub(vurn_packet& pk, EngineFn engine) noexcept;

// A command that an engine makes as a step of its own (the logon's open of
// the system volume): run from its row with the stub pattern, so it is
// traced and accounted like the same command of a caller, and sets the
// status triple and its return globals. 1 or 0 as a stub returns.
int run_inner_command(vurn_packet& pk) noexcept;

// One argument of a stub, as its command's row takes it: a number (an int
// or one of the command's option enums), a name, the caller's buffer, a
// byte list or a result pointer. A place that wants another kind of
// argument than the stub passed gets 0 or null.
class StubArg {
 public:
  StubArg(int number) : number_(number) {}
  template <typename Option>
    requires std::is_enum_v<Option>
  StubArg(Option option) : number_(static_cast<std::int32_t>(option)) {}
  StubArg(const char* text) : text_(text) {}
  StubArg(char* buffer) : text_(buffer), buffer_(buffer) {}
  StubArg(const std::uint8_t* bytes) : bytes_(bytes) {}
  StubArg(int* out) : out_(out) {}

  std::int32_t number() const { return number_; }
  const char* text() const { return text_; }
  char* buffer() const { return buffer_; }
  const std::uint8_t* bytes() const { return bytes_; }
  int* out() const { return out_; }

 private:
  std::int32_t number_ = 0;
  const char* text_ = nullptr;
  char* buffer_ = nullptr;
  const std::uint8_t* bytes_ = nullptr;
  int* out_ = nullptr;
};

// Runs command `cmd` with the stub's arguments placed as its row says.
int run_mapped(Cmd cmd, std::span<const StubArg> args) noexcept;

template <typename... Args>
int call(Cmd cmd, const Args&... args) noexcept {
  const std::array<StubArg, sizeof...(Args)> mapped{StubArg(args)...};
  return run_mapped(cmd, mapped);
}

}  // namespace vurn
