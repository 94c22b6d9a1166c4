// The terminal adapter's programmed-key store: the strings of function keys
// 1-40 that system routine -240 loads and key reading expands (keyboard.h),
// packed without gaps into 1024 bytes.
//
// Invariants, kept by every change (checked by consistent()):
//  1. used() <= 1024, and the strings of the keys that have one cover
//     exactly bytes 0 to used() - 1, none overlapping another.
//  2. A key without a string has offset 0 and length 0.
//  3. A definition that does not fit changes nothing: the key keeps the
//     string it had.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace interp::term {

class OmtKeyStore {
 public:
  static constexpr int kKeys = 40;
  static constexpr std::size_t kBytes = 1024;
  // Results of define: the codes -240 reports ('3', '4').
  static constexpr int kKeyTooHigh = '3';
  static constexpr int kFull = '4';

  // Key k (1-40) sends `text` (bit 7 removed) from now on; an empty text
  // leaves it without a string. 0, kKeyTooHigh for a key outside 1-40, or
  // kFull when the store would hold more than kBytes (nothing changes).
  int define(int k, std::span<const std::uint8_t> text);
  // Removes key k's string (omt_delete_pfk): the strings behind it move
  // down. Nothing for a key outside 1-40 or without a string.
  void remove(int k);
  // Every key loses its string.
  void clear();
  // Key k's string; empty when it has none or k is outside 1-40.
  std::span<const std::uint8_t> definition(int k) const;
  std::size_t used() const { return used_; }
  bool consistent() const;

 private:
  std::array<std::uint8_t, kBytes> bytes_{};
  std::array<std::uint16_t, kKeys> offset_{};  // slot k - 1
  std::array<std::uint16_t, kKeys> length_{};
  std::uint16_t used_ = 0;
};

}  // namespace interp::term
