/*
 * Keeps the key strings packed by appending a new one behind the used bytes and closing the hole
 * when one goes, so a removal shifts the offsets of other keys. Replacing a string is a removal
 * followed by an append. A span handed out by definition() points into the shared bytes, so its
 * contents hold until the next change to the store.
 */
#include "interp/term/omt_key_store.h"

#include <algorithm>

namespace interp::term {

namespace {

bool in_range(int k) { return k >= 1 && k <= OmtKeyStore::kKeys; }

}  // namespace

int OmtKeyStore::define(int k, std::span<const std::uint8_t> text) {
  if (!in_range(k)) return kKeyTooHigh;
  const auto slot = static_cast<std::size_t>(k - 1);
  // Room is checked before the old string goes, so that a definition that
  // fails leaves the key as it was.
  if (used_ - length_[slot] + text.size() > kBytes) return kFull;
  // This lowers used_, so the place to append at is read after it.
  remove(k);
  if (text.empty()) return 0;
  std::transform(text.begin(), text.end(), bytes_.begin() + used_,
                 [](std::uint8_t b) { return static_cast<std::uint8_t>(b & 0x7F); });
  offset_[slot] = used_;
  length_[slot] = static_cast<std::uint16_t>(text.size());
  used_ = static_cast<std::uint16_t>(used_ + text.size());
  return 0;
}

void OmtKeyStore::remove(int k) {
  if (!in_range(k)) return;
  const auto slot = static_cast<std::size_t>(k - 1);
  const std::uint16_t length = length_[slot];
  if (length == 0) return;
  const std::uint16_t offset = offset_[slot];
  std::copy(bytes_.begin() + offset + length, bytes_.begin() + used_, bytes_.begin() + offset);
  // Offsets behind the hole drop by its length: with strings at 0, 5 and 8, removing the one at 5
  // (3 bytes) turns offset 8 into 5.
  for (std::size_t i = 0; i < offset_.size(); ++i)
    if (length_[i] != 0 && offset_[i] > offset) offset_[i] = static_cast<std::uint16_t>(offset_[i] - length);
  used_ = static_cast<std::uint16_t>(used_ - length);
  offset_[slot] = length_[slot] = 0;
}

void OmtKeyStore::clear() {
  offset_.fill(0);
  length_.fill(0);
  used_ = 0;
}

std::span<const std::uint8_t> OmtKeyStore::definition(int k) const {
  if (!in_range(k)) return {};
  const auto slot = static_cast<std::size_t>(k - 1);
  return std::span(bytes_).subspan(offset_[slot], length_[slot]);
}

bool OmtKeyStore::consistent() const {
  if (used_ > kBytes) return false;
  std::array<bool, kBytes> covered{};
  std::size_t total = 0;
  for (std::size_t i = 0; i < offset_.size(); ++i) {
    if (length_[i] == 0) {
      if (offset_[i] != 0) return false;
      continue;
    }
    if (offset_[i] + length_[i] > used_) return false;
    for (std::size_t b = offset_[i]; b < offset_[i] + length_[i]; ++b) {
      if (covered[b]) return false;
      covered[b] = true;
    }
    total += length_[i];
  }
  // Strings inside used_ that do not overlap leave no gap exactly when their lengths add up to
  // used_.
  return total == used_;
}

}  // namespace interp::term
