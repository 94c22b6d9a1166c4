/*
 * Turns a library's directory and size table into a map by program number, from which the other
 * two functions derive a view that shows moves and one that ignores them.
 */
#include "tests/support/library_probe.h"

#include "tests/support/data_tree.h"
#include "vurn/format/library_format.h"

namespace testsupport {

std::map<int, StoredProgram> stored_programs(const std::string& path) {
  const FileBytes file(path);
  std::map<int, StoredProgram> programs;
  if (!file.ok()) return programs;
  for (int prog = 0; prog < vurn::kProgramsPerLibrary; ++prog) {
    const std::uint16_t entry = file.le16(static_cast<std::uint64_t>(prog) * 2);
    // A zero entry means no program: its number stays out of the map.
    if (entry == 0) continue;
    StoredProgram p;
    p.first = vurn::lib_entry_first_sector(entry);
    p.state = vurn::lib_entry_state(entry);
    p.size = file.u8(vurn::kLibSizeTable + static_cast<std::uint64_t>(prog));
    // With first sector 3 and size 2 this copies bytes 768 to 1279.
    for (std::uint64_t b = 0; b < static_cast<std::uint64_t>(p.size) * vurn::kSectorSize; ++b)
      p.bytes.push_back(static_cast<char>(file.u8(static_cast<std::uint64_t>(p.first) * vurn::kSectorSize + b)));
    programs[prog] = p;
  }
  return programs;
}

// Programs 0 and 7 starting at sectors 4 and 12 give "0@4 7@12".
std::string directory_text(const std::map<int, StoredProgram>& programs) {
  std::string text;
  for (const auto& [prog, p] : programs) {
    if (!text.empty()) text += ' ';
    text += std::to_string(prog) + "@" + std::to_string(p.first);
  }
  return text;
}

// Leaves out first sector and state, so maps taken before and after a move compare equal.
std::map<int, std::string> program_contents(const std::map<int, StoredProgram>& programs) {
  std::map<int, std::string> contents;
  for (const auto& [prog, p] : programs) contents[prog] = p.bytes;
  return contents;
}

}  // namespace testsupport
