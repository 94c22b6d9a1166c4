/*
 * Takes control-file records apart into offsets and builds new records from slices of two old
 * ones. Parsing moves a cursor field by field and gives up at the first field that does not fit,
 * so the offsets of a parsed head or menu lie inside its record. The merge functions copy the
 * ranges between those offsets. Parsed menu items are views, so the record they came from must
 * outlive them.
 */
#include "tools/menumerge/scf_record.h"

namespace menumerge {

std::size_t hb_length(View record, std::size_t at) {
  for (std::size_t i = at; i < record.size(); ++i)
    if ((record[i] & 0x80) == 0) return i - at + 1;
  // 0 cannot be mistaken for a length: the shortest string, one byte with bit 7 clear, gives 1.
  return 0;
}

Bytes to_high_bit(std::string_view text) {
  // Handled apart because back() below needs at least one byte.
  if (text.empty()) return Bytes{0};
  Bytes out;
  for (const char c : text) out.push_back(static_cast<std::uint8_t>(c) | 0x80);
  // The clear bit 7 is what ends the string: "AB" becomes C1 42.
  out.back() &= 0x7F;
  return out;
}

std::string from_high_bit(View string) {
  std::string out;
  for (const std::uint8_t b : string) out += static_cast<char>(b & 0x7F);
  return out;
}

namespace {

// Moves `at` over one string; false when it runs past the end.
bool skip_string(View record, std::size_t& at) {
  const std::size_t n = hb_length(record, at);
  at += n;
  return n != 0;
}
bool skip_bytes(View record, std::size_t& at, std::size_t n) {
  // The subtraction cannot wrap: the cursor advances only over bytes that exist, so it is never
  // beyond the record's size.
  if (record.size() - at < n) return false;
  at += n;
  return true;
}

void append(Bytes& out, View bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

}  // namespace

std::optional<Head> parse_head(View record) {
  Head h;
  std::size_t at = 0;
  if (!skip_bytes(record, at, 3)) return std::nullopt;
  h.security_at = at;
  if (!skip_string(record, at)) return std::nullopt;
  h.function_at = at;
  if (!skip_bytes(record, at, 1)) return std::nullopt;
  h.description_at = at;
  if (!skip_string(record, at)) return std::nullopt;
  h.end = at;
  return h;
}

View description(View record) {
  const std::optional<Head> h = parse_head(record);
  if (!h) return {};
  return record.subspan(h->description_at, h->end - h->description_at);
}

std::optional<Menu> parse_menu(View record) {
  const std::optional<Head> h = parse_head(record);
  if (!h) return std::nullopt;
  Menu m;
  m.head = *h;
  std::size_t at = h->end;
  for (int i = 0; i < 3; ++i)
    if (!skip_string(record, at)) return std::nullopt;
  if (!skip_bytes(record, at, 1) || !skip_string(record, at) || !skip_bytes(record, at, 3)) return std::nullopt;
  for (int i = 0; i < 2; ++i)
    if (!skip_string(record, at)) return std::nullopt;
  m.items_at = at;
  // A 0 byte where an item would begin is the end of the list. Without this test hb_length would
  // take it for a string of length 1.
  while (at < record.size() && record[at] != 0) {
    const std::size_t n = hb_length(record, at);
    if (n == 0) return std::nullopt;
    m.items.push_back(record.subspan(at, n));
    at += n;
  }
  if (at >= record.size()) return std::nullopt;  // no 0 byte ends the list
  return m;
}

namespace {

// type and attributes of the update, security name, function and
// description of the old record.
bool merged_head(View update, View old, Bytes& out) {
  const std::optional<Head> o = parse_head(old);
  // Returns before anything is appended, so on failure `out` is as the caller passed it.
  if (!o) return false;
  append(out, update.first(3));
  // Security name, function and description adjoin, so one slice carries all three.
  append(out, old.subspan(o->security_at, o->end - o->security_at));
  return true;
}

}  // namespace

Bytes merge_program(View update, View old) {
  const std::optional<Head> u = parse_head(update);
  Bytes out;
  if (!u || !merged_head(update, old, out)) return Bytes(update.begin(), update.end());
  append(out, update.subspan(u->end));
  return out;
}

Bytes merge_menu(View update, const Menu& parsed, View old) {
  Bytes out;
  if (!merged_head(update, old, out)) {
    out.clear();
    append(out, update.first(parsed.head.end));
  }
  append(out, update.subspan(parsed.head.end, parsed.items_at - parsed.head.end));
  for (const View item : parsed.items) append(out, item);
  // The list is closed afresh, so bytes of the update behind its own closing 0 are not carried
  // over.
  out.push_back(0);
  return out;
}

std::optional<Bytes> with_description(View record, std::string_view text) {
  const std::optional<Head> h = parse_head(record);
  if (!h) return std::nullopt;
  Bytes out(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(h->description_at));
  append(out, to_high_bit(text));
  append(out, record.subspan(h->end));
  return out;
}

std::vector<Bytes> description_records(std::uint8_t attribute, const std::vector<Bytes>& descriptions) {
  std::vector<Bytes> records;
  Bytes first{kMenu, attribute};
  std::size_t i = 0;
  for (; i < descriptions.size() && i < kItemsPerRecord; ++i) append(first, descriptions[i]);
  // Nine descriptions stay in one record closed by 0. With ten, i reaches 10, the first record
  // ends in "C" and the second is just its two leading bytes and 00 00. With twelve, the second
  // holds two descriptions and a single 0.
  if (i < kItemsPerRecord) {
    first.push_back(0);
    records.push_back(std::move(first));
    return records;
  }
  first.push_back(kContinued);
  records.push_back(std::move(first));
  Bytes rest{kMenu, attribute};
  for (; i < descriptions.size(); ++i) append(rest, descriptions[i]);
  rest.push_back(0);
  if (descriptions.size() == kItemsPerRecord) rest.push_back(0);
  records.push_back(std::move(rest));
  return records;
}

}  // namespace menumerge
