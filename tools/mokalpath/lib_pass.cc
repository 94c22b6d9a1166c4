/*
 * Checks, and in fix mode repairs, that each library has one named file and one number link of the
 * same file, both agreeing with its control areas. add fills entries_ and files each index in
 * slots_ under the internal number; run settles the two fixed numbers, then sends every slot
 * through check_slot, which reports a crowded slot or hands it to resolve_duplicates and gives
 * other occupied ones to check_single. Entries are marked gone, not erased, so indices stay valid
 * during the pass and live() drops the stale ones. References into entries_ do not survive
 * add_name, which can grow the vector.
 */
#include "tools/mokalpath/lib_pass.h"


#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>


namespace mokalpath {
namespace {

// Frozen: the libraries whose numbers are fixed.
constexpr const char* kSystemLibrary = "/SYSLIB";
// free_number hands out 1 to 62 only, so no library is moved into 0 or 63 by chance.
constexpr int kSystemLibraryNumber = 0;
constexpr const char* kUserLibrary = "/USERLIB";
constexpr int kUserLibraryNumber = 63;
// A fix-mode pass is repeated while it resolves duplicates; each round
// removes a name or moves a library to an empty slot, so the rounds end.
// The bound only guards against a directory that changes under the pass.
constexpr int kMaxRounds = 256;

std::string format(const char* text, const char* value) {
  char line[160];
  std::snprintf(line, sizeof line, text, value);
  return line;
}

std::string format(const char* text, int value) {
  char line[160];
  std::snprintf(line, sizeof line, text, value);
  return line;
}

}  // namespace

LibraryPass::LibraryPass(Report& report, std::string dir, bool debug)
    : report_(report), dir_(std::move(dir)), debug_(debug), random_(std::random_device{}()) {}

void LibraryPass::add(const LibraryName& name) {
  LibEntry entry;
  const char* fault = nullptr;
  switch (read_library(report_, dir_, name, entry, fault)) {
    case LibRead::kOk:
      entries_.push_back(std::move(entry));
      // `entry` has been moved from, so the number is read from the stored copy. It fits the array
      // because library_area_fault refuses numbers from kLibraryCount up.
      slots_[static_cast<std::size_t>(entries_.back().int_number)].push_back(static_cast<int>(entries_.size() - 1));
      return;
    case LibRead::kHostError:
      report_.mark_failed();
      return;
    case LibRead::kCorrupt:
      if (report_.fix())
        manual(dir_ + "/" + name.host, fault);
      else
        error(dir_ + "/" + name.host, fault);
      return;
  }
}

void LibraryPass::run() {
  fixed_number(kSystemLibrary, kSystemLibraryNumber);
  fixed_number(kUserLibrary, kUserLibraryNumber);
  // One round is not enough: a library moved from slot 40 to slot 3 still has the link ".40.lib"
  // when slot 3 has already been passed, and the next round renames it to ".3.lib".
  for (int round = 0; round < kMaxRounds; ++round) {
    unstable_ = false;
    // Slots run upwards. take_name moves a holder aside only when its internal number is not lower
    // than that of the library wanting the name, so a holder with a higher number has its slot
    // still to come in this round.
    for (int slot = 0; slot < vurn::kLibraryCount; ++slot) check_slot(slot);
    if (!report_.fix() || !unstable_) break;
  }
  for (auto& list : slots_) list.clear();
  entries_.clear();
}

// ---- Lists ----------------------------------------------------------------

std::vector<int> LibraryPass::live(int slot) const {
  // renumber and drop_name leave old indices in the slot lists, so this filter decides what a slot
  // holds. Callers get a copy and may add or move names while they loop over it.
  std::vector<int> out;
  for (int e : slots_[static_cast<std::size_t>(slot)])
    if (!entries_[static_cast<std::size_t>(e)].gone && entries_[static_cast<std::size_t>(e)].int_number == slot)
      out.push_back(e);
  return out;
}

// -1 does not mean that the name is free on the host: a file that add() left out has no entry, so
// take_name and free_number also call lstat.
int LibraryPass::find_host(const std::string& host) const {
  for (std::size_t e = 0; e < entries_.size(); ++e)
    if (!entries_[e].gone && entries_[e].host == host) return static_cast<int>(e);
  return -1;
}

// Collects the names that must change number together: those of the file of `e` and those of its
// partner's file. It looks only in the slot that `e` has now, so renumber calls it before setting
// the new number.
std::vector<int> LibraryPass::group_of(int e) const {
  const LibEntry& first = entries_[static_cast<std::size_t>(e)];
  const LibEntry* partner = first.partner >= 0 ? &entries_[static_cast<std::size_t>(first.partner)] : nullptr;
  std::vector<int> out;
  for (int other : live(first.int_number)) {
    const LibEntry& o = entries_[static_cast<std::size_t>(other)];
    if (other == e || o.same_file(first) || other == first.partner || (partner != nullptr && o.same_file(*partner)))
      out.push_back(other);
  }
  return out;
}

// ---- Messages -----------------------------------------------------------------

void LibraryPass::error(const std::string& path, const std::string& text) {
  // Silent in fix mode, where repaired, repair_failed and manual report instead.
  if (!report_.fix()) report_.line("Integrity Error    : %s\n\n    %s\n\n", path.c_str(), text.c_str());
}

void LibraryPass::warning(const std::string& path, const std::string& text) {
  if (!report_.fix()) report_.line("Integrity Warning  : %s\n\n    %s\n\n", path.c_str(), text.c_str());
}

void LibraryPass::manual(const std::string& path, const std::string& text) {
  report_.line("Library Repair   : %s\n\n    %s\n\n    %s\n\n", path.c_str(), "** Problem requires manual repair **",
               text.c_str());
}

void LibraryPass::repaired(const std::string& path, const std::string& text) {
  report_.line("Library Repair   : %s\n\n    %s\n\n", path.c_str(), text.c_str());
}

void LibraryPass::repair_failed(const std::string& path, const std::string& text) {
  report_.line("Library Repair Error : %s\n\n    %s\n\n", path.c_str(), text.c_str());
}

// ---- The pass -------------------------------------------------------------------

void LibraryPass::fixed_number(const char* name, int wanted) {
  const std::vector<int> holders = live(wanted);
  for (int e : holders)
    if (entries_[static_cast<std::size_t>(e)].int_name == name) return;
  int found = -1;
  for (int slot = 0; slot < vurn::kLibraryCount && found < 0; ++slot) {
    if (slot == wanted) continue;
    for (int e : live(slot))
      if (entries_[static_cast<std::size_t>(e)].int_name == name) {
        found = e;
        break;
      }
  }
  if (found < 0) {
    if (!holders.empty())
      warning(path_of(holders.front()), format("Internal name/number mismatch, LIBRARY should be %s.", name));
    return;
  }
  if (!report_.fix()) {
    char text[160];
    std::snprintf(text, sizeof text, "Incorrect internal number for %s library (%d).", name,
                  entries_[static_cast<std::size_t>(found)].int_number);
    error(path_of(found), text);
    return;
  }
  // The libraries in the wanted slot make room first.
  for (int e : holders) {
    // renumber takes a whole group along: once the named file has moved, its number link, later in
    // `holders`, has moved too and must not be moved again.
    if (entries_[static_cast<std::size_t>(e)].gone || entries_[static_cast<std::size_t>(e)].int_number != wanted) continue;
    const int to = free_number();
    if (to < 0) {
      repair_failed(path_of(e), "No slots available, cannot move LIBRARY.");
      return;
    }
    renumber(e, to);
  }
  // Only the control areas change here; check_slot renames the number link afterwards, say
  // ".5.lib" to ".0.lib".
  renumber(found, wanted);
}

void LibraryPass::check_slot(int slot) {
  if (debug_) dump_slot(slot);
  const std::vector<int> list = live(slot);
  int named = -1, number = -1, named_count = 0, number_count = 0;
  for (int e : list) {
    if (entries_[static_cast<std::size_t>(e)].named()) {
      named = e;
      ++named_count;
    } else {
      number = e;
      ++number_count;
    }
  }
  if (named_count > 1 || number_count > 1) {
    if (report_.fix()) {
      if (resolve_duplicates(slot)) unstable_ = true;
      return;
    }
    error(dir_, "To many LIBRARY files using same number:");
    for (int e : list) report_.line("    %s\n", path_of(e).c_str());
    report_.line("\n");
    return;
  }
  if (!list.empty()) check_single(named, number);
}

void LibraryPass::dump_slot(int slot) {
  report_.line("\n**** LIBRARY SLOT #%d\n", slot);
  for (int e : live(slot)) {
    const LibEntry& x = entries_[static_cast<std::size_t>(e)];
    report_.line("full pathname : %s\n", path_of(e).c_str());
    report_.line("external name : %s\n", x.ext_name.c_str());
    report_.line("internal name : %s\n", x.int_name.c_str());
    report_.line("unix filetype : 0x04\n");
    report_.line("ext. number   : %d\n", x.ext_number);
    report_.line("int. number   : %d\n", x.int_number);
    report_.line("link count    : %d\n", static_cast<int>(x.nlink));
    report_.line("inode         : %d\n", static_cast<int>(x.ino));
    report_.line("size          : %d\n", static_cast<int>(x.size));
  }
}

// Fix mode, a slot holding more than one named file or number link: names
// of one file beyond one of each kind go, the names of each library are
// paired, one library keeps the slot and the others move to free numbers.
// True when something was changed.
bool LibraryPass::resolve_duplicates(int slot) {
  const std::vector<int> list = live(slot);
  // An earlier round may have left pairs that no longer hold.
  for (int e : list) entries_[static_cast<std::size_t>(e)].partner = -1;
  bool changed = false;
  std::vector<int> placed;
  auto is_placed = [&](int e) { return std::find(placed.begin(), placed.end(), e) != placed.end(); };
  // 1. One file: its consistent name (else its first) and one consistent
  // name of the other kind stay; its other names are unnecessary links.
  for (int e : list) {
    if (entries_[static_cast<std::size_t>(e)].gone || is_placed(e)) continue;
    std::vector<int> members;
    for (int o : list)
      if (!entries_[static_cast<std::size_t>(o)].gone && entries_[static_cast<std::size_t>(o)].same_file(entries_[static_cast<std::size_t>(e)]))
        members.push_back(o);
    int anchor = members.front();
    for (int m : members)
      if (entries_[static_cast<std::size_t>(m)].consistent()) {
        anchor = m;
        break;
      }
    const LibEntry& a = entries_[static_cast<std::size_t>(anchor)];
    int partner = -1;
    for (int m : members) {
      const LibEntry& x = entries_[static_cast<std::size_t>(m)];
      // With a consistent anchor only a consistent name may be partner, so a file of number 7 with
      // the hard links ".5.lib" and ".7.lib" and a fitting named file keeps the last two. If no
      // name fits, the first of the other kind stays for a later rename.
      if (m != anchor && x.named() != a.named() && (!a.consistent() || x.consistent())) {
        partner = m;
        break;
      }
    }
    for (int m : members) {
      placed.push_back(m);
      if (m == anchor || m == partner) continue;
      remove_unnecessary(m);
      changed = true;
    }
    if (partner >= 0) {
      entries_[static_cast<std::size_t>(anchor)].partner = partner;
      entries_[static_cast<std::size_t>(partner)].partner = anchor;
    }
  }
  // Names of different files pair only when the files hold equal bytes.
  for (std::size_t i = 0; i < list.size(); ++i) {
    LibEntry& x = entries_[static_cast<std::size_t>(list[i])];
    if (x.gone || x.partner >= 0) continue;
    for (std::size_t j = i + 1; j < list.size(); ++j) {
      LibEntry& y = entries_[static_cast<std::size_t>(list[j])];
      // One must be a named file and the other a number link. equal_bytes comes last because it
      // may read both files to the end.
      if (y.gone || y.partner >= 0 || y.named() == x.named() || !equal_bytes(list[i], list[j])) continue;
      x.partner = list[j];
      y.partner = list[i];
      break;
    }
  }
  // 2. The library that keeps the slot.
  const std::vector<int> left = live(slot);
  if (left.empty()) return changed;
  int keeper = -1;
  // In slots 0 and 63 the fixed name decides: "/SYSLIB" keeps slot 0 even when a consistent
  // library comes first in the list. Elsewhere the first consistent name wins, and without a match
  // the first entry.
  const char* fixed = slot == kSystemLibraryNumber ? kSystemLibrary : slot == kUserLibraryNumber ? kUserLibrary : nullptr;
  for (int e : left)
    if (keeper < 0 && (fixed != nullptr ? entries_[static_cast<std::size_t>(e)].int_name == fixed
                                        : entries_[static_cast<std::size_t>(e)].consistent()))
      keeper = e;
  if (keeper < 0) keeper = left.front();
  const std::vector<int> kept = group_of(keeper);
  // 3. Every other library moves, with its partner, to a free number.
  for (int e : left) {
    const LibEntry& x = entries_[static_cast<std::size_t>(e)];
    // A library moved a moment ago took its other names along, so their number no longer matches
    // the slot.
    if (x.gone || x.int_number != slot || std::find(kept.begin(), kept.end(), e) != kept.end()) continue;
    const int to = free_number();
    if (to < 0) {
      repair_failed(path_of(e), "No slots available, cannot move LIBRARY.");
      // `changed` stays as it was, so a directory with no free number does not by itself cause
      // another round.
      continue;
    }
    renumber(e, to);
    changed = true;
  }
  return changed;
}

// -1 stands for a missing name; check_slot makes sure there is at most one of each kind and at
// least one in all.
void LibraryPass::check_single(int named, int number) {
  if ((named < 0) != (number < 0)) {
    const int lone = named >= 0 ? named : number;
    if (!report_.fix()) {
      error(path_of(lone), "LIBRARY file does not have link.");
    } else {
      const LibEntry& x = entries_[static_cast<std::size_t>(lone)];
      // A copy, because take_name can append to entries_ and end `x`; the next lines look the
      // entry up again by index.
      const std::string want = x.named() ? number_link_name(x.int_number) : named_file_name(x.int_name);
      int made = -1;
      if (!want.empty()) {
        const Taken taken = take_name(want, lone);
        if ((taken == Taken::kFree || taken == Taken::kTakenOver) && link_entry(entries_[static_cast<std::size_t>(lone)], want))
          made = add_name(lone, want);
      }
      if (made >= 0) {
        repaired(path_of(lone), "Link created for LIBRARY file.");
        (named >= 0 ? number : named) = made;
      } else {
        repair_failed(path_of(lone), "Cannot create link for LIBRARY file.");
      }
    }
  }
  // Links first, names then: a rename never leaves a symbolic link
  // pointing at a name that went.
  if (named >= 0 && number >= 0) {
    const LibEntry& n = entries_[static_cast<std::size_t>(named)];
    const LibEntry& l = entries_[static_cast<std::size_t>(number)];
    // Different files mean a copy. Two hard links of one file must give a count of at least 2, and
    // a symbolic link adds nothing to that count.
    if (!n.same_file(l))
      check_copy(named, number);
    else if (l.symlink || n.nlink <= 1)
      check_link_count(named, number);
  }
  // Listed anew: relink_number marks the old number entry as gone and adds another index for it.
  for (int e : live(entries_[static_cast<std::size_t>(named >= 0 ? named : number)].int_number)) {
    const LibEntry& x = entries_[static_cast<std::size_t>(e)];
    if (x.consistent()) continue;
    if (x.named())
      check_named(e);
    else
      check_number(e);
  }
}

void LibraryPass::check_copy(int named, int number) {
  const LibEntry& n = entries_[static_cast<std::size_t>(named)];
  const LibEntry& l = entries_[static_cast<std::size_t>(number)];
  const std::string path = path_of(number);
  const std::string text = format("NUMBER LIBRARY is copy of NAMED LIBRARY (%s), not link.", n.host.c_str());
  if (!report_.fix()) {
    error(path, text);
    return;
  }
  // Both already share the internal number. The names are compared first, which can save reading
  // the files. Anything but an exact copy is left alone, because relink_number unlinks it.
  if (n.int_name != l.int_name || !equal_bytes(named, number)) {
    manual(path, text);
    return;
  }
  relink_number(named, number,
                {"Unable to delete NUMBER LIBRARY copy.", "Unable to create link to NUMBER LIBRARY.",
                 "NUMBER LIBRARY copy removed, link created."});
}

void LibraryPass::check_link_count(int named, int number) {
  const LibEntry& l = entries_[static_cast<std::size_t>(number)];
  // Two hard-linked names with a count below 2 contradict each other, so no repair is tried.
  if (!l.symlink) {
    if (report_.fix())
      manual(path_of(named), "Error in link count.");
    else
      error(path_of(named), "Error in link count.");
    return;
  }
  const std::string path = path_of(number);
  if (!report_.fix()) {
    error(path, "LIBRARY is SYMBOLIC LINK, not HARD LINK.");
    return;
  }
  relink_number(named, number,
                {"Unable to delete SYMBOLIC LINK of LIBRARY.", "Unable to create HARD LINK to LIBRARY.",
                 "Converted SYMBOLIC LINK to HARD LINK."});
}

// The number link becomes a hard link of the named file: its name is
// unlinked, then linked again to the named file (the library keeps its
// named file all along).
void LibraryPass::relink_number(int named, int number, const RelinkTexts& texts) {
  const std::string path = path_of(number);
  // A hard link cannot replace an existing name, so the old link goes first.
  if (!unlink_entry(entries_[static_cast<std::size_t>(number)])) {
    repair_failed(path, texts.unlink_failed);
    return;
  }
  const std::string host = entries_[static_cast<std::size_t>(number)].host;
  drop_name(number);
  // On failure the entry is already marked gone, as in the directory; the library remains under
  // its named file.
  if (!link_entry(entries_[static_cast<std::size_t>(named)], host)) {
    repair_failed(path, texts.link_failed);
    return;
  }
  (void)add_name(named, host);
  repaired(path, texts.done);
}

void LibraryPass::check_named(int named) {
  const std::string path = path_of(named);
  const std::string int_name = entries_[static_cast<std::size_t>(named)].int_name;
  if (!report_.fix()) {
    error(path, format("Unix name of LIBRARY doesn't match internal name (%s).", int_name.c_str()));
    return;
  }
  const std::string want = named_file_name(int_name);
  // An internal name without a host name form counts as used, so change_internal_name gets its
  // turn.
  const Renamed done = want.empty() ? Renamed::kNameUsed : rename_entry(named, want);
  if (done == Renamed::kDone)
    repaired(path, "Forced unix name of LIBRARY to match internal name.");
  else if (done == Renamed::kNameUsed)
    change_internal_name(named);
}

// The named file keeps its name: its internal name becomes the external one.
void LibraryPass::change_internal_name(int named) {
  const LibEntry& n = entries_[static_cast<std::size_t>(named)];
  const std::string path = path_of(named);
  // The external name must lead back to exactly this host name; otherwise the new internal name
  // would belong to another file name.
  bool used = n.ext_name.empty() || named_file_name(n.ext_name) != n.host;
  // The search covers every slot, so the new name cannot double that of another library read;
  // names of the same file are left out.
  for (const LibEntry& other : entries_)
    if (!other.gone && !other.same_file(n) && other.int_name == n.ext_name) used = true;
  if (used) {
    repair_failed(path, "Cannot rename library - name used.");
    return;
  }
  // Copied now, because the loop below overwrites n.int_name and the message needs the old one.
  const std::string old_name = n.int_name, new_name = n.ext_name;
  if (!rewrite_areas(n, n.int_number, new_name)) {
    repair_failed(path, "Error during internal library name change");
    return;
  }
  for (LibEntry& x : entries_)
    if (!x.gone && x.same_file(n)) x.int_name = new_name;
  char text[160];
  std::snprintf(text, sizeof text, "Change internal library name (%s) to match external name (%s)", old_name.c_str(),
                new_name.c_str());
  repaired(path, text);
}

void LibraryPass::check_number(int number) {
  const std::string path = path_of(number);
  const int int_number = entries_[static_cast<std::size_t>(number)].int_number;
  if (!report_.fix()) {
    error(path, format("Unix '.nn.lib' name of LIBRARY doesn't match internal number (%d).", int_number));
    return;
  }
  // Internal number 7 turns ".5.lib" into ".7.lib". If a hard link of a library numbered 9 holds
  // that name, take_name moves it aside for slot 9 to put right; one numbered 3 keeps it, and the
  // rename is refused.
  const Renamed done = rename_entry(number, number_link_name(int_number));
  if (done == Renamed::kDone)
    repaired(path, "Forced unix '.nn.lib' LIBRARY name to match internal number.");
  else if (done == Renamed::kNameUsed)
    repair_failed(path, "Cannot rename library - name used.");
}

}  // namespace mokalpath
