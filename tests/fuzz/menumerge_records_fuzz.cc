// Random update and installation records through the control-file merge's
// record handling: each record lies in a buffer of exactly its size, so
// nothing may be read past it; a merged program or menu record keeps the
// installation's security name, function and description and the
// update's type and attributes; description records keep their layout;
// and a record longer than a record may be is never taken for writable.
//
// Input: two records (the update's and the installation's), each a length
// byte and that many bytes; then item descriptions, each a length byte and
// that many bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tools/menumerge/scf_record.h"

namespace {

using menumerge::Bytes;
using menumerge::View;

bool take(const std::uint8_t* data, std::size_t size, std::size_t& at, Bytes& out) {
  if (at >= size) return false;
  const std::size_t n = data[at++];
  const std::size_t have = size - at < n ? size - at : n;
  out.assign(data + at, data + at + have);
  at += have;
  return true;
}

bool same(View a, View b) { return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin()); }

// The merged record's head: the update's type and attributes, the old
// record's security name, function and description.
void check_head(View merged, View update, View old) {
  const auto m = menumerge::parse_head(merged);
  const auto o = menumerge::parse_head(old);
  if (!m || !o) std::abort();
  if (!same(merged.first(3), update.first(3))) std::abort();
  if (!same(merged.subspan(m->security_at, m->end - m->security_at),
            old.subspan(o->security_at, o->end - o->security_at)))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  Bytes update, old;
  if (!take(data, size, at, update) || !take(data, size, at, old)) return 0;
  std::vector<Bytes> descriptions;
  for (Bytes d; take(data, size, at, d);)
    descriptions.push_back(menumerge::to_high_bit(std::string(d.begin(), d.end())));
  // Exact-size copies: a read past a record is caught.
  const std::vector<std::uint8_t> u(update), o(old);

  const Bytes program = menumerge::merge_program(u, o);
  if (menumerge::parse_head(u) && menumerge::parse_head(o))
    check_head(program, u, o);
  else if (!same(program, u))
    std::abort();

  if (const auto menu = menumerge::parse_menu(u)) {
    const Bytes merged = menumerge::merge_menu(u, *menu, o);
    if (menumerge::parse_head(o)) check_head(merged, u, o);
    const auto again = menumerge::parse_menu(merged);
    if (!again || again->items.size() != menu->items.size()) std::abort();
    for (const View item : menu->items)
      if (menumerge::hb_length(item, 0) != item.size()) std::abort();
  }
  if (const auto described = menumerge::with_description(u, "NEW TEXT")) {
    if (menumerge::from_high_bit(menumerge::description(*described)) != "NEW TEXT") std::abort();
  }

  const std::vector<Bytes> records = menumerge::description_records(u.empty() ? 0 : u[0], descriptions);
  const std::size_t first =
      descriptions.size() < menumerge::kItemsPerRecord ? descriptions.size() : menumerge::kItemsPerRecord;
  if (records.empty() || records.size() > 2 ||
      (records.size() == 2) != (descriptions.size() >= menumerge::kItemsPerRecord))
    std::abort();
  for (const Bytes& r : records) {
    if (r.size() < 3 || r[0] != menumerge::kMenu) std::abort();
    // Longer than a record may be: the merge refuses it before writing.
    if (r.size() > menumerge::kRecordMax && menumerge::writable(r)) std::abort();
  }
  std::size_t stored = 0;
  for (std::size_t i = 0; i < first; ++i) stored += descriptions[i].size();
  if (records[0].size() != 2 + stored + 1) std::abort();
  return 0;
}
