/*
 * Turns screen text into coded mask records and passes each one to a sink as soon as it is
 * finished. code_mask reads the source and chooses the codes, while RecordBuilder places them and
 * decides where a record ends. Once the sink returns false, stopped_ makes later puts do nothing
 * and ends the loop.
 */
#include "tools/forgebench/mask_source.h"

#include <array>

#include "tio/mask_records.h"

namespace forgebench {
namespace {

using namespace tio;

constexpr int kRunMax = 255;  // a blank count is one byte

// One record being filled; full ones go to the sink at once.
class RecordBuilder {
 public:
  RecordBuilder(int language, const std::function<bool(std::span<const std::uint8_t>)>& sink)
      : language_byte_(static_cast<std::uint8_t>(kMaskLanguageBase + language)), sink_(sink) {
    start();
  }

  int room() const { return kMaskCodedMax - used_; }
  bool stopped() const { return stopped_; }

  void put(std::uint8_t byte) {
    if (stopped_) return;
    // used_ leaves out the language byte, hence the 1 + used_. Finishing as soon as the room is 0
    // means the next call finds a free byte.
    record_[static_cast<std::size_t>(1 + used_++)] = byte;
    if (room() == 0) finish();
  }
  // A two-byte code, moved whole to the next record when one byte is left.
  void put_pair(std::uint8_t first, std::uint8_t second) {
    if (stopped_) return;
    if (room() < 2) finish();
    put(first);
    put(second);
  }
  // Hands the record over and starts the next one.
  void finish() {
    if (stopped_) return;
    record_[static_cast<std::size_t>(1 + used_)] = 0;
    // The span points into record_, which start() clears right after, so a sink that keeps the
    // bytes has to copy them.
    if (!sink_(std::span<const std::uint8_t>(record_.data(), static_cast<std::size_t>(used_ + 2))))
      stopped_ = true;
    start();
  }

 private:
  void start() {
    record_.fill(0);
    record_[0] = language_byte_;
    used_ = 0;
  }

  std::uint8_t language_byte_;
  const std::function<bool(std::span<const std::uint8_t>)>& sink_;
  std::array<std::uint8_t, kMaskRecordMax> record_{};
  int used_ = 0;
  bool stopped_ = false;
};

}  // namespace

std::uint8_t mask_attribute_code(std::uint8_t letter) {
  switch (letter) {
    case 'N': return kAttrNormal;
    case 'P': return kAttrProtect;
    case 'R': return kAttrProtectReverse;
    case 'p': return kAttrProtectLow;
    case 'r': return kAttrProtectLowReverse;
    default: return letter;
  }
}

int mask_language_max() { return 255 - kMaskLanguageBase; }

bool code_mask(std::span<const std::uint8_t> source, int language,
               const std::function<bool(std::span<const std::uint8_t>)>& sink) {
  RecordBuilder record(language, sink);
  const std::size_t n = source.size();
  std::size_t i = 0;
  while (i < n && !record.stopped()) {
    const std::uint8_t c = source[i];
    if (c == '#') {
      while (i < n && source[i] != '\n') ++i;
      if (i < n) ++i;
      continue;
    }
    if (c == '\n') {
      record.put(kMaskNewLine);
      ++i;
      continue;
    }
    if (c == ' ') {
      int run = 0;
      while (i < n && source[i] == ' ') {
        ++run;
        ++i;
      }
      // With enough room, 300 blanks become the pairs for 255 and 45, and 256 become a pair for
      // 255 and a single blank.
      while (run > 0 && !record.stopped()) {
        if (run == 1 || record.room() == 1) {
          record.put(kMaskBlank);
          --run;
        } else {
          const int count = run < kRunMax ? run : kRunMax;
          record.put_pair(kMaskBlanks, static_cast<std::uint8_t>(count));
          run -= count;
        }
      }
      continue;
    }
    if (c == '\\') {
      if (i + 1 >= n) break;  // a backslash that ends the source codes nothing
      record.put_pair(kMaskAttribute, mask_attribute_code(source[i + 1]));
      i += 2;
      continue;
    }
    record.put(static_cast<std::uint8_t>(c | 0x80));
    ++i;
  }
  if (record.stopped()) return false;
  // If the last code filled its record exactly, this hands over one more record without codes. The
  // sink can refuse this one too, so stopped() is asked again.
  record.finish();
  return !record.stopped();
}

}  // namespace forgebench
