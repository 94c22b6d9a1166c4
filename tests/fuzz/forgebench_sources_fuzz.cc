// Random bytes as a message, a help and a mask source: the three compilers
// of forgebench must keep every record within its layout's bounds and read
// nothing past the source, whatever it holds (a broken promise traps; a
// read past the input is the sanitizer's to report).
//
// Input: byte 0 the mask's language, the rest the source.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "tio/mask_records.h"
#include "tools/forgebench/help_source.h"
#include "tools/forgebench/mask_source.h"
#include "tools/forgebench/message_source.h"

namespace {

void require(bool promise) {
  if (!promise) __builtin_trap();
}

void messages(std::span<const std::uint8_t> source) {
  forgebench::MessageReader reader(source);
  for (std::size_t guard = 0;; ++guard) {
    require(guard <= source.size() + 1);  // every message takes a line at least
    const forgebench::MessageItem m = reader.next();
    if (m.kind != forgebench::MessageItem::Kind::kMessage) {
      require(m.head.size() <= forgebench::kMessageHeadShown);
      break;
    }
    require(m.record.size() <= forgebench::kMessageTextMax + 1);
    require(m.key.find(' ') == std::string::npos && m.key.find('\n') == std::string::npos);
  }
}

void help(std::span<const std::uint8_t> source) {
  forgebench::HelpReader reader(source);
  for (std::size_t guard = 0;; ++guard) {
    require(guard <= source.size() + 1);
    const forgebench::HelpItem topic = reader.next();
    if (topic.kind != forgebench::HelpItem::Kind::kTopic) break;
    require(!topic.key.empty() && topic.key.size() <= forgebench::kHelpKeyMax);
    std::string joined;
    for (std::string_view r : forgebench::help_records(topic.text)) {
      require(!r.empty() && r.size() <= static_cast<std::size_t>(tio::kHelpRecordMax));
      joined += r;
    }
    require(joined == topic.text);
  }
}

void mask(std::span<const std::uint8_t> source, int language) {
  std::size_t records = 0;
  std::size_t previous = 0;
  const bool done = forgebench::code_mask(source, language, [&](std::span<const std::uint8_t> r) {
    require(r.size() >= 2 && r.size() <= static_cast<std::size_t>(tio::kMaskRecordMax));
    require(r[0] == tio::kMaskLanguageBase + language && r[r.size() - 1] == 0);
    // Only the last record may be short of a full one by more than the
    // byte a pair left behind.
    require(records == 0 || previous + 1 >= static_cast<std::size_t>(tio::kMaskRecordMax));
    previous = r.size();
    ++records;
    return true;
  });
  require(done && records >= 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::span<const std::uint8_t> source(data + 1, size - 1);
  messages(source);
  help(source);
  mask(source, data[0] % (forgebench::mask_language_max() + 1));
  return 0;
}
