/*
 * Cuts a help source into topics and a topic's text into record-sized pieces. Each next() call
 * goes on at pos_, where the call before it stopped, and stopped_ makes the end of the source or
 * an empty key final. help_records returns views into the caller's text, so that text has to
 * outlive them.
 */
#include "tools/forgebench/help_source.h"

#include "tio/mask_records.h"

namespace forgebench {

HelpItem HelpReader::next() {
  HelpItem item;
  if (stopped_) return item;
  const std::size_t n = source_.size();
  // Comment lines are passed over whole, however long.
  while (pos_ < n && source_[pos_] == '#') {
    while (pos_ < n && source_[pos_] != '\n') ++pos_;
    if (pos_ < n) ++pos_;
  }
  // Comment lines at the end of the source lead here too, so they give kEnd and not an empty key.
  if (pos_ >= n) {
    stopped_ = true;
    return item;
  }
  const std::size_t key_start = pos_;
  while (pos_ < n && source_[pos_] != '\n') ++pos_;
  const std::size_t key_length = pos_ - key_start < kHelpKeyMax ? pos_ - key_start : kHelpKeyMax;
  item.key.assign(reinterpret_cast<const char*>(source_.data() + key_start), key_length);
  if (pos_ < n) ++pos_;
  if (item.key.empty()) {
    stopped_ = true;
    item.kind = HelpItem::Kind::kEmptyKey;
    return item;
  }
  const std::size_t text_start = pos_;
  while (pos_ < n && source_[pos_] != '\f') ++pos_;
  item.text.assign(reinterpret_cast<const char*>(source_.data() + text_start), pos_ - text_start);
  // The form feed and the character after it.
  if (pos_ < n) ++pos_;
  if (pos_ < n) ++pos_;
  item.kind = HelpItem::Kind::kTopic;
  return item;
}

std::vector<std::string_view> help_records(std::string_view text) {
  std::vector<std::string_view> records;
  for (std::size_t at = 0; at < text.size(); at += tio::kHelpRecordMax)
    records.push_back(text.substr(at, tio::kHelpRecordMax));
  return records;
}

}  // namespace forgebench
